// Walks the front-end package's chunks to the title logo tiles; every read is bounds-checked.
#include "title_art/tiles.h"

#include "texts/texts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::title_art {
namespace {

constexpr std::uint32_t k_texture_group_id = 0x00019005;
constexpr std::uint32_t k_image_id = 0x00019001;
constexpr std::uint32_t k_image_data_id = 0x00019002;
constexpr std::uint64_t k_group_header_size = 58;
constexpr std::uint64_t k_group_total_size = 56886;
constexpr std::uint64_t k_image_header_size = 61;
constexpr std::string_view k_group_name = "FE_Title_Logo.tga";
constexpr std::size_t k_name_window = 256;  // the name must lie in the group's first bytes

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    // Reads a little-endian value, widened to 64 bits so that callers can add offsets and sizes
    // without 32-bit wraparound. The bounds test subtracts only after checking `at`, so it cannot
    // underflow.
    Result<std::uint64_t> u32(std::uint64_t at) const {
        if (at > m_bytes.size() || m_bytes.size() - at < 4) return fail(texts::tr("Truncated title texture data"));
        const std::uint8_t* p = &m_bytes[at];
        return std::uint64_t{p[0]} | (std::uint64_t{p[1]} << 8) | (std::uint64_t{p[2]} << 16) |
               (std::uint64_t{p[3]} << 24);
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

// The caller must have checked that `total` bytes from `p` lie inside the package, since the view
// is built without a further check.
bool has_group_name(std::span<const std::uint8_t> package, std::uint64_t p, std::uint64_t total) {
    const std::uint64_t window = std::min<std::uint64_t>(total, k_name_window);
    if (window < k_group_name.size()) return false;
    std::string_view chunk(reinterpret_cast<const char*>(package.data() + p), window);
    return chunk.find(k_group_name) != std::string_view::npos;
}

}  // namespace

Result<std::vector<TileSlot>> find_title_tiles(std::span<const std::uint8_t> package) {
    const Reader r(package);
    const std::uint64_t size = package.size();

    std::optional<std::uint64_t> group;
    // Tries every byte offset, with no assumption about alignment. The id alone can turn up in
    // unrelated data, so a match also needs a plausible size and the name. The scan continues
    // after a hit so that a second group is reported as an error.
    for (std::uint64_t p = 0; p + 4 <= size; ++p) {
        const std::uint32_t id = std::uint32_t{package[p]} | (std::uint32_t{package[p + 1]} << 8) |
                                 (std::uint32_t{package[p + 2]} << 16) | (std::uint32_t{package[p + 3]} << 24);
        if (id != k_texture_group_id) continue;
        TRY_ASSIGN(std::uint64_t total, r.u32(p + 8));
        if (total <= 16 || total > size - p) continue;
        if (!has_group_name(package, p, total)) continue;
        if (group) return fail(texts::tr("The frontend package has more than one title logo group."));
        group = p;
    }
    if (!group) return fail(texts::tr("The frontend package has no FE_Title_Logo texture group."));

    const std::uint64_t g = *group;
    TRY_ASSIGN(std::uint64_t group_header, r.u32(g + 4));
    TRY_ASSIGN(std::uint64_t group_total, r.u32(g + 8));
    if (group_header != k_group_header_size || group_total != k_group_total_size || g + k_group_total_size > size)
        return fail(texts::tr("Unexpected title logo texture-group layout."));

    const std::uint64_t end = g + k_group_total_size;
    std::vector<TileSlot> slots;
    for (std::uint64_t c = g + k_group_header_size; c < end;) {
        TRY_ASSIGN(std::uint64_t id, r.u32(c));
        TRY_ASSIGN(std::uint64_t header, r.u32(c + 4));
        TRY_ASSIGN(std::uint64_t total, r.u32(c + 8));
        // Each child starts with its id, header size and total size, 12 bytes in all. Requiring
        // total >= header >= 12 also guarantees that `c` advances and the loop ends.
        if (header < 12 || total < header || c + total > end)
            return fail(texts::tr("Invalid child in the title logo texture group."));
        if (id == k_image_id) {
            if (header != k_image_header_size || slots.size() == 6)
                return fail(texts::tr("Unexpected number or layout of title logo textures."));
            // The data chunk starts right after the 61-byte image header: its id is at 61, its
            // total size at 69, the PNG length at 73 and the PNG itself at 77.
            TRY_ASSIGN(std::uint64_t data_id, r.u32(c + 61));
            if (data_id != k_image_data_id) return fail(texts::tr("A title logo image chunk is missing."));
            TRY_ASSIGN(std::uint64_t d, r.u32(c + 69));
            // 16 bytes of the data chunk precede the PNG: three 4-byte header fields and the
            // length. The chunk must also end within its parent.
            if (d < 16 || c + 61 + d > c + total)
                return fail(texts::tr("Invalid PNG extent in the title logo package."));
            TRY_ASSIGN(std::uint64_t length, r.u32(c + 73));
            if (77 + length > 61 + d) return fail(texts::tr("Truncated original title logo PNG."));
            // The third value is the room for a PNG, the fourth the length in use. With d = 1016
            // the room is 1000 bytes, and the check above has ensured that the length is no
            // larger.
            slots.push_back(TileSlot{c + 73, c + 77, d - 16, length});
        }
        c += total;
    }
    // More than six was refused inside the loop, so only a shortfall is caught here. Slots keep
    // the order of the chunks in the package.
    if (slots.size() != 6) return fail("Expected six title logo tiles, found " + std::to_string(slots.size()) + ".");
    return slots;
}

}  // namespace quarn::title_art
