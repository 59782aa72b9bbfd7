// PNG decoding of title logo tiles and encoding of RGBA and indexed pictures, on libpng.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace quarn::title_art {

// 8-bit RGBA, straight (not premultiplied) alpha, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4
    bool operator==(const RgbaImage&) const = default;
};

// Decodes any PNG to RGBA: 16-bit samples reduced to 8, palettes and low depths expanded, alpha added.
Result<RgbaImage> decode_tile(std::span<const std::uint8_t> png);

// An 8-bit RGBA PNG: non-interlaced, adaptive filtering, deflate level 9.
Result<std::vector<std::uint8_t>> encode_rgba_png(const RgbaImage& image);

// An 8-bit indexed PNG with the same settings; `palette` gives each index's RGBA (alpha goes to tRNS).
Result<std::vector<std::uint8_t>> encode_indexed_png(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> indices,
                                                     std::span<const std::array<std::uint8_t, 4>> palette);

}  // namespace quarn::title_art
