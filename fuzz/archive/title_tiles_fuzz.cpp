// Fuzz target: hostile front-end packages through find_title_tiles, and the found tiles through the decoder.
#include <cstddef>
#include <cstdint>
#include <span>

#include "title_art/png_codec.h"
#include "title_art/tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> package(data, size);
    auto slots = quarn::title_art::find_title_tiles(package);
    if (!slots) return 0;
    for (const auto& slot : *slots) {
        // Every slot must lie inside the package, as the composition writes there.
        if (slot.data_position + slot.capacity > size || slot.length > slot.capacity) __builtin_trap();
        (void)quarn::title_art::decode_tile(package.subspan(slot.data_position, slot.length));
    }
    return 0;
}
