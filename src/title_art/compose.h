// The composition's pure steps, separate from files so tests and benchmarks can drive them directly.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive.h"
#include "title_art/png_codec.h"
#include "title_art/title_art.h"
#include "title_art/tiles.h"

namespace quarn::title_art {

// The embedded 189 x 43 wordmark PNG.
std::span<const std::uint8_t> wordmark_png();

inline constexpr int k_wordmark_x = 149;
inline constexpr int k_wordmark_y = 272;
inline constexpr int k_shrunk_width = 489;
inline constexpr int k_shrunk_height = 336;
inline constexpr int k_shrunk_x = 14;
inline constexpr int k_shrunk_y = -25;
inline constexpr std::array<int, 4> k_colour_ladder = {256, 192, 128, 64};

// Decodes the six tiles, shrinks the logo, lays the wordmark over it: the final 512 x 352 image.
Result<RgbaImage> compose_final_image(std::span<const std::vector<std::uint8_t>> tiles);

// The launcher logo: the smallest rectangle holding every pixel with alpha above 8.
Result<RgbaImage> crop_visible(const RgbaImage& image);

// Quantises to `colours` colours with NeuQuant (sampling factor 10) and writes an indexed PNG.
Result<std::vector<std::uint8_t>> encode_tile(const RgbaImage& pixels, int colours);

// Encodes down the colour ladder until the PNG fits `capacity`.
Result<std::vector<std::uint8_t>> encode_tile_to_fit(const RgbaImage& pixels, std::uint64_t capacity, int index);

// The front-end package's directory entry, checked against the supported releases.
Result<archive::IndexEntry> find_frontend_package(archive::ArchiveSource& source, const ReleaseFacts& facts);

// Reads the package whole from the source.
Result<std::vector<std::uint8_t>> read_package(archive::ArchiveSource& source, const archive::IndexEntry& entry);

// The PNG bytes each slot holds now.
std::vector<std::vector<std::uint8_t>> slot_pngs(std::span<const std::uint8_t> package,
                                                 std::span<const TileSlot> slots);

RgbaImage copy_rect(const RgbaImage& image, int x, int y, int width, int height);

}  // namespace quarn::title_art
