// Fuzzes the undo record reader: whatever it accepts, the writer gives back the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "episodes/direct.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto record = quarn::episodes::parse_direct_record(bytes);
    if (!record) return 0;
    if (record->script.size() != record->script_length_field) std::abort();
    const std::size_t room = (size - 16 - record->script.size()) / 16;
    if (record->movies.size() > room) std::abort();
    // Written back, the entries read are the record's own bytes, up to where they stop.
    auto again = quarn::episodes::direct_record_bytes(record->script, record->movies);
    const std::size_t head = 12 + record->script.size();
    if (!std::equal(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(head), bytes.begin())) std::abort();
    if (!std::equal(again.begin() + static_cast<std::ptrdiff_t>(head) + 4, again.end(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(head) + 4))
        std::abort();
    return 0;
}
