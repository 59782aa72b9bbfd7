// The title logo texture group inside the front-end package: where the six tile PNGs live.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.h"

namespace quarn::title_art {

// Where one tile lives in the package (positions relative to the package's start).
struct TileSlot {
    std::uint64_t length_position = 0;  // 32-bit little-endian PNG length
    std::uint64_t data_position = 0;    // the PNG bytes
    std::uint64_t capacity = 0;         // the most PNG bytes the slot holds
    std::uint64_t length = 0;           // length of the PNG stored there now
    bool operator==(const TileSlot&) const = default;
};

struct TileRect {
    int x, y, width, height;
};

// The six tiles, in the order their image chunks appear, cover a 512 x 352 logo.
inline constexpr int k_logo_width = 512;
inline constexpr int k_logo_height = 352;
inline constexpr std::array<TileRect, 6> k_tile_layout = {{
    {0, 0, 256, 256},
    {256, 0, 256, 256},
    {0, 256, 256, 64},
    {256, 256, 256, 64},
    {0, 320, 256, 32},
    {256, 320, 256, 32},
}};

// Finds the one title logo texture group and its six tile slots.
Result<std::vector<TileSlot>> find_title_tiles(std::span<const std::uint8_t> package);

}  // namespace quarn::title_art
