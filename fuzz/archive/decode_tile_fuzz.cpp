// Fuzz target: hostile PNG bytes through the title logo tile decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "title_art/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = quarn::title_art::decode_tile(std::span<const std::uint8_t>(data, size));
    if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) __builtin_trap();
    return 0;
}
