// Tests of finding the title logo tiles in front-end packages written by rcfgen.py.
#include "title_art/tiles.h"

#include <gtest/gtest.h>

#include "title_art_fixtures.h"

namespace {

using namespace quarn::testing;
using quarn::title_art::find_title_tiles;
using quarn::title_art::TileSlot;

// Overwrites four bytes in place, lowest byte first: 0x00019005 becomes 05 90 01 00. The vector
// does not grow, so at + 4 must not pass its end.
void put_le32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Turns either outcome into one string, so tests can compare accepted and refused packages in the
// same way.
std::string error_of(const std::vector<std::uint8_t>& package) {
    auto found = find_title_tiles(package);
    return found ? std::string("success") : found.error();
}

TEST(FindTitleTiles, FindsTheSixSlotsInLayoutOrder) {
    auto package = read_bytes(title_fixtures() / "pal.p3d");
    auto info = read_json(title_fixtures() / "pal.json");
    // Pins the fixture's size, so a changed generator shows up here and not as puzzling offsets
    // further down.
    ASSERT_EQ(package.size(), 1632026u);
    auto slots = find_title_tiles(package);
    ASSERT_TRUE(slots) << slots.error();
    ASSERT_EQ(slots->size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const TileSlot& s = (*slots)[i];
        EXPECT_EQ(s.capacity, info["capacities"][i].get<std::uint64_t>());
        EXPECT_EQ(s.length, info["tile_lengths"][i].get<std::uint64_t>());
        // The PNG's 32-bit length field sits directly before its bytes.
        EXPECT_EQ(s.data_position, s.length_position + 4);
        auto tile = read_bytes(title_fixtures() / "pal-tiles" / ("tile-" + std::to_string(i) + ".png"));
        // Compares only as many bytes as the tile has; whatever follows it in the slot is not
        // looked at.
        EXPECT_TRUE(std::equal(tile.begin(), tile.end(), package.begin() + static_cast<long>(s.data_position)));
    }
}

TEST(FindTitleTiles, PngFillingItsWholeSlotIsAccepted) {
    auto package = read_bytes(title_fixtures() / "exact.p3d");
    auto info = read_json(title_fixtures() / "exact.json");
    auto slots = find_title_tiles(package);
    ASSERT_TRUE(slots) << slots.error();
    // Slot 4 is the limit case, where length equals capacity.
    EXPECT_EQ((*slots)[4].length, (*slots)[4].capacity);
    EXPECT_EQ((*slots)[4].length, info["tile_lengths"][4].get<std::uint64_t>());
    // The next image chunk starts right after the PNG: no padding.
    EXPECT_EQ(package[(*slots)[4].data_position + (*slots)[4].length], 0x01);  // low byte of 0x00019001
}

// Too few and too many images fail with different texts: five tiles are reported by count, while a
// seventh is reported as a layout problem.
TEST(FindTitleTiles, GroupCountsAndImageCounts) {
    struct Case {
        const char* fixture;
        std::string error;
    } cases[] = {
        {"duplicate.p3d", "The frontend package has more than one title logo group."},
        {"five.p3d", "Expected six title logo tiles, found 5."},
        {"seven.p3d", "Unexpected number or layout of title logo textures."},
        {"nogroup.p3d", "The frontend package has no FE_Title_Logo texture group."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(error_of(read_bytes(title_fixtures() / c.fixture)), c.error);
    }
}

// Each case overwrites one 32-bit field of a good package. A chunk starts with its ID, then its
// header size at +4 and its total size at +8, header and children included. The group's header is
// 58 bytes and its total 56886, so 57 and 56887 are each wrong by just one.
TEST(FindTitleTiles, DamagedChunksGiveTheirTexts) {
    const auto package = read_bytes(title_fixtures() / "pal.p3d");
    const auto info = read_json(title_fixtures() / "pal.json");
    const std::size_t g = info["group_offset"].get<std::size_t>();
    const std::size_t image0 = g + 58;  // the first child is tile 0's image chunk
    // An image chunk is a 61-byte header, then a data chunk with 16 bytes before the PNG slot,
    // then the slot. Relative to the image, the data chunk's ID is at 61, its total size at 69 and
    // the PNG length at 73.
    const std::uint32_t image0_total = 61 + 16 + info["capacities"][0].get<std::uint32_t>();
    // Children lie back to back, so the next image begins where this one's total size ends.
    const std::size_t image1 = image0 + image0_total;

    struct Case {
        const char* label;
        std::size_t at;
        std::uint32_t value;
        std::string error;
    } cases[] = {
        {"group header size", g + 4, 57, "Unexpected title logo texture-group layout."},
        {"group total size", g + 8, 56887, "Unexpected title logo texture-group layout."},
        {"child header below 12", image0 + 4, 11, "Invalid child in the title logo texture group."},
        {"child total below its header", image0 + 8, 60, "Invalid child in the title logo texture group."},
        {"child past the group", image0 + 8, 56886, "Invalid child in the title logo texture group."},
        {"image header size", image1 + 4, 62, "Unexpected number or layout of title logo textures."},
        {"image data chunk ID", image1 + 61, 0x00019003, "A title logo image chunk is missing."},
        {"image data below 16", image1 + 69, 15, "Invalid PNG extent in the title logo package."},
        {"image data past its image", image1 + 69, image0_total, "Invalid PNG extent in the title logo package."},
        {"PNG longer than its slot", image0 + 73, info["capacities"][0].get<std::uint32_t>() + 1,
         "Truncated original title logo PNG."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case, so that damage does not add up and hide which check
        // answered.
        auto damaged = package;
        put_le32(damaged, c.at, c.value);
        EXPECT_EQ(error_of(damaged), c.error);
    }

    // A PNG exactly as long as its capacity passes; one byte more was refused above.
    auto full = package;
    // Moves only the length field; together with the refused case this fixes the limit at exactly
    // the capacity.
    put_le32(full, image0 + 73, info["capacities"][0].get<std::uint32_t>());
    EXPECT_EQ(error_of(full), "success");

    // A group ID in the last bytes has no room for its total size.
    auto tail = package;
    // The ID takes four of the last six bytes, leaving two, while the total size would only start
    // eight bytes after the ID.
    put_le32(tail, tail.size() - 6, 0x00019005);
    EXPECT_EQ(error_of(tail), "Truncated title texture data");

    // A second copy whose total size claims more than the package holds is not a group.
    auto cut = std::vector<std::uint8_t>(package.begin(), package.begin() + static_cast<long>(g + 56886));
    // The 100 copied bytes still claim a total of 56886. If they counted as a group, the answer
    // would be the text for more than one group.
    cut.insert(cut.end(), package.begin() + static_cast<long>(g), package.begin() + static_cast<long>(g + 100));
    EXPECT_EQ(error_of(cut), "success");
}

TEST(FindTitleTiles, HostileSmallInputsFailCleanly) {
    // Nothing at all, part of an ID, a whole group ID with nothing after it, and 300 bytes in
    // which the ID never occurs. Only failure is required, not a certain text.
    std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {0x05}, {0x05, 0x90, 0x01, 0x00}, std::vector<std::uint8_t>(300, 0x05)};
    for (const auto& input : inputs) EXPECT_FALSE(find_title_tiles(input));
}

}  // namespace
