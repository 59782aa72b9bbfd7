// NeuQuant colour quantisation (Dekker's self-organising network) on RGBA pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn::title_art {

class NeuQuant {
public:
    // Learns a palette of `colours` entries (4 to 256) from RGBA pixels; a sampling factor of 1 looks
    // at every pixel, 10 at one in ten (faster, nearly as good).
    NeuQuant(std::span<const std::uint8_t> rgba, int colours, int sample_factor);

    const std::vector<std::array<std::uint8_t, 4>>& palette() const { return m_palette; }

    // The palette index nearest to a colour (L1 distance over the four channels).
    std::uint8_t index_of(const std::uint8_t* rgba) const;

private:
    std::vector<std::array<std::uint8_t, 4>> m_palette;
    // Palette indices sorted by green, and where each green value starts in that order, for the search.
    std::vector<int> m_by_green;
    std::array<int, 256> m_green_start{};
};

}  // namespace quarn::title_art
