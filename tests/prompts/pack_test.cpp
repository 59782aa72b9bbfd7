// The game prompts found in a fixture font, and the runtime's prompt pack built from them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "archive/archive.h"
#include "prompt_fixtures.h"
#include "prompts/prompts.h"
#include "title_art/png_codec.h"

namespace {

using namespace quarn::prompts;
using namespace quarn::testing;
namespace fs = std::filesystem;

// Exercises two stages: finding the sixteen prompt pictures inside a font, and building the
// runtime's pack file from them. Each test generates its own archive in a fresh folder, and the
// expected offsets, names and pixels come from the JSON facts written beside it. font_bytes cuts
// the font out of the archive so the search can run alone, while build_prompt_pack is given the
// whole archive's path. The failure tests also look at the folder afterwards, because a failed
// build must not damage an earlier pack or leave a pending file.
std::vector<std::uint8_t> font_bytes(const FontFixture& f) {
    auto archive = read_bytes(f.archive);
    std::size_t at = f.info["font_offset"].get<std::size_t>();
    return {archive.begin() + static_cast<std::ptrdiff_t>(at),
            archive.begin() + static_cast<std::ptrdiff_t>(at + f.info["font_size"].get<std::size_t>())};
}

TEST(FindGamePrompts, FindsAllSixteenByNameInPackOrder) {
    auto f = make_font_archive(fresh_test_dir("prompts-find"), {"--decoy"});
    auto prompts = find_game_prompts(font_bytes(f));
    ASSERT_TRUE(prompts.has_value()) << prompts.error();
    // The loop below indexes the result without a bounds check, so a wrong count has to end the
    // test here.
    ASSERT_EQ(prompts->size(), 16u);
    std::size_t font_offset = f.info["font_offset"];
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& expected = f.info["prompts"][i];
        SCOPED_TRACE(expected["name"].get<std::string>());
        EXPECT_EQ((*prompts)[i].name, expected["name"]);
        EXPECT_EQ((*prompts)[i].wii_key, expected["wii_key"]);
        // chunk_position counts from the start of the font, while the recorded chunk_offset counts
        // from the start of the archive, so the font's own offset is added before comparing.
        EXPECT_EQ(font_offset + (*prompts)[i].chunk_position, expected["chunk_offset"]);
        EXPECT_EQ((*prompts)[i].chunk_size, expected["chunk_size"]);
    }
}

TEST(FindGamePrompts, RefusesFontsItCannotTrust) {
    // A case without an error must be accepted. Each needs exactly an option and its value,
    // because the trace below reads options[0] and options[1].
    struct Case {
        std::vector<std::string> options;
        std::optional<std::string> error;
    };
    // The first two rows differ by one, 159 against 160, and so pin the exact limit between an
    // accepted and a refused gap. Messages are compared whole, so rewording one means changing it
    // here too.
    const std::vector<Case> cases = {
        {{"--gap", "3=159"}, std::nullopt},
        {{"--gap", "3=160"}, "A button prompt in the game font is not a PNG image."},
        {{"--gap", "15=400"}, "A button prompt in the game font is not a PNG image."},
        {{"--missing", "9"}, "The game font has an unexpected layout, so its button prompts cannot be changed."},
        {{"--damaged", "12"}, "A button prompt in the game font is damaged."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].options[0] + " " + cases[i].options[1]);
        // The index in the folder name keeps the cases from sharing an archive.
        auto f = make_font_archive(fresh_test_dir("prompts-refuse-" + std::to_string(i)), cases[i].options);
        auto prompts = find_game_prompts(font_bytes(f));
        if (cases[i].error) {
            ASSERT_FALSE(prompts.has_value());
            EXPECT_EQ(prompts.error(), *cases[i].error);
        } else {
            EXPECT_TRUE(prompts.has_value()) << prompts.error();
        }
    }
}

TEST(TileLayout, PlacesPairsWhereTheFormulaSaysAndRoundTrips) {
    std::vector<std::uint8_t> rgba(k_pack_picture_bytes);
    // The fixed seed gives the same bytes on every run, and varied bytes make a swapped channel or
    // a misplaced pixel show up.
    std::mt19937 random(7);
    for (auto& b : rgba) b = static_cast<std::uint8_t>(random());
    auto tiles = to_rgba8_tiles(rgba);
    ASSERT_EQ(tiles.size(), 4096u);
    EXPECT_EQ(from_rgba8_tiles(tiles), rgba);
    // Pixel (x 13, y 6): tile (1, 3) is tile number 11; inside it row 2, column 1.
    const std::uint8_t* p = &rgba[(6 * 32 + 13) * 4];
    // A tile is 4 x 4 pixels in 64 bytes: 32 bytes of alpha and red pairs, then 32 bytes of green
    // and blue pairs. Here the tile starts at 11 * 64 = 704 and the pair is 18 bytes in, so alpha
    // is at 722, red at 723, green at 754 and blue at 755.
    std::size_t at = 11 * 64 + (2 * 4 + 1) * 2;
    EXPECT_EQ(tiles[at], p[3]);
    EXPECT_EQ(tiles[at + 1], p[0]);
    EXPECT_EQ(tiles[at + 32], p[1]);
    EXPECT_EQ(tiles[at + 33], p[2]);
}

// EXPECT is used because ASSERT cannot return from a function that has a result. A failed decode
// therefore records the failure and yields an empty vector, which is not dereferenced.
std::vector<std::uint8_t> library_pixels(PadFamily family, const std::string& key) {
    auto image = quarn::title_art::decode_tile(library_picture(family, key));
    EXPECT_TRUE(image.has_value());
    return image ? image->pixels : std::vector<std::uint8_t>{};
}

// Skips the 8-byte header, then whole entries, then whole pictures. Part 0 is the game's own
// picture; parts 1, 2 and 3 are the Xbox, PlayStation and Keyboard replacements. Nothing is
// bounds-checked, so check the pack's size before calling it.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& pack, std::size_t prompt, int part) {
    auto start =
        pack.begin() + static_cast<std::ptrdiff_t>(8 + prompt * k_pack_entry_bytes + part * k_pack_picture_bytes);
    return {start, start + static_cast<std::ptrdiff_t>(k_pack_picture_bytes)};
}

TEST(BuildPromptPack, HoldsTheGamesPicturesAndOneReplacementPerFamily) {
    auto dir = fresh_test_dir("prompts-pack");
    auto f = make_font_archive(dir, {"--decoy"});
    quarn::controls::Controls layout;
    // Neither binding names a pad button, so the pad families have nothing to show for "a" and "b"
    // and must fall back to the game's picture. The other prompts keep the default map.
    layout.bindings["a"] = "Mouse:Left";
    layout.bindings["b"] = "Key:;";
    auto pack_path = dir / "button-prompts.bin";
    auto built = build_prompt_pack(f.archive, layout, pack_path);
    ASSERT_TRUE(built.has_value()) << built.error();
    auto pack = read_bytes(pack_path);
    // 8 header bytes plus 16 prompts * 4 pictures * 4096 bytes gives 262152.
    ASSERT_EQ(pack.size(), 262152u);
    EXPECT_EQ(std::string(pack.begin(), pack.begin() + 8), "ZKPRMT01");
    EXPECT_FALSE(fs::exists(dir / "button-prompts.pending"));

    for (std::size_t i = 0; i < 16; ++i) {
        const auto& prompt = f.info["prompts"][i];
        std::string key = prompt["wii_key"];
        SCOPED_TRACE(prompt["name"].get<std::string>());
        auto own = hex_bytes(prompt["rgba_hex"]);
        // Only part 0 is stored in tile order and has to be converted back; the replacements are
        // compared as plain rows of RGBA.
        EXPECT_EQ(from_rgba8_tiles(slice(pack, i, 0)), own);
        if (key == "a") {
            EXPECT_EQ(slice(pack, i, 1), own);  // "Mouse:Left" has no Xbox picture
            EXPECT_EQ(slice(pack, i, 2), own);
            EXPECT_EQ(slice(pack, i, 3), library_pixels(PadFamily::Keyboard, "Mouse_Left"));
        } else if (key == "b") {
            EXPECT_EQ(slice(pack, i, 1), own);
            EXPECT_EQ(slice(pack, i, 3), library_pixels(PadFamily::Keyboard, "Key_Semicolon"));
        } else if (key == "two") {  // the default map: North, Key:2
            EXPECT_EQ(slice(pack, i, 1), library_pixels(PadFamily::Xbox, "North"));
            EXPECT_EQ(slice(pack, i, 2), library_pixels(PadFamily::PlayStation, "North"));
            EXPECT_EQ(slice(pack, i, 3), library_pixels(PadFamily::Keyboard, "Key_2"));
        }
    }
}

TEST(BuildPromptPack, RefusesAPromptThatIsNot32By32AndKeepsThePreviousPack) {
    auto dir = fresh_test_dir("prompts-pack-48");
    auto f = make_font_archive(dir, {"--size", "6=48"});
    auto pack_path = dir / "button-prompts.bin";
    // Three bytes stand in for an earlier pack; comparing them afterwards proves that it was
    // neither truncated nor replaced.
    write_bytes(pack_path, {1, 2, 3});
    auto built = build_prompt_pack(f.archive, {}, pack_path);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "Unexpected button prompt dimensions.");
    EXPECT_EQ(read_bytes(pack_path), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(BuildPromptPack, NamesAMissingFontAndPassesReaderErrorsOn) {
    auto dir = fresh_test_dir("prompts-pack-nofont");
    auto f = make_font_archive(dir, {"--no-font"});
    auto built = build_prompt_pack(f.archive, {}, dir / "button-prompts.bin");
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "The game font was not found.");
    auto missing = build_prompt_pack(dir / "absent.rcf", {}, dir / "button-prompts.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("Could not open ")) << missing.error();
    // Both failed builds were given this same path, so one check covers both.
    EXPECT_FALSE(fs::exists(dir / "button-prompts.bin"));
}

TEST(BuildPromptPack, ReportsAPackThatCannotBeWritten) {
    auto dir = fresh_test_dir("prompts-pack-nowrite");
    auto f = make_font_archive(dir);
    // The parent folder is missing, and the build must report that instead of creating it.
    auto built = build_prompt_pack(f.archive, {}, dir / "no-such-folder" / "button-prompts.bin");
    ASSERT_FALSE(built.has_value());
    EXPECT_TRUE(built.error().starts_with("Could not write runtime button prompts: ")) << built.error();
    // A folder in the pack's place cannot be replaced by the rename.
    fs::create_directories(dir / "taken" / "button-prompts.bin" / "inside");
    auto taken = build_prompt_pack(f.archive, {}, dir / "taken" / "button-prompts.bin");
    ASSERT_FALSE(taken.has_value());
    EXPECT_TRUE(taken.error().starts_with("Could not publish runtime button prompts: ")) << taken.error();
    // By the time the rename fails the pending file has been written, so the failure path has to
    // remove it.
    EXPECT_FALSE(fs::exists(dir / "taken" / "button-prompts.pending"));
}

#ifndef _WIN32
// MinGW makes no symbolic links. A link left under the pending name is replaced, not written through.
TEST(BuildPromptPack, ALinkUnderThePendingNameIsNotWrittenThrough) {
    auto dir = fresh_test_dir("prompts-pack-link");
    auto f = make_font_archive(dir);
    fs::create_directories(dir / "profile");
    { std::ofstream(dir / "elsewhere.txt") << "not the launcher's"; }
    fs::create_symlink(dir / "elsewhere.txt", dir / "profile" / "button-prompts.pending");
    auto built = build_prompt_pack(f.archive, {}, dir / "profile" / "button-prompts.bin");
    ASSERT_TRUE(built.has_value()) << built.error();
    std::ifstream kept(dir / "elsewhere.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not the launcher's");
    // symlink_status looks at the name itself without following it, so even a dangling link would
    // count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "profile" / "button-prompts.pending")));
    EXPECT_TRUE(fs::is_regular_file(dir / "profile" / "button-prompts.bin"));
}
#endif

TEST(RefreshPromptPack, BuildsOnlyWhenTheGameFilesArePresent) {
    auto dir = fresh_test_dir("prompts-refresh");
    auto game = dir / "game";
    auto profile = dir / "profile";
    fs::create_directories(game / "files");
    fs::create_directories(profile);
    quarn::controls::RawSetup setup;
    // Missing game files count as success with nothing built, not as an error.
    ASSERT_TRUE(refresh_prompt_pack(game, profile, setup).has_value());
    EXPECT_FALSE(fs::exists(profile / "button-prompts.bin"));
    // The fixture is always named default.rcf, so this creates files/default.rcf inside the game
    // folder.
    make_font_archive(game / "files");
    ASSERT_TRUE(refresh_prompt_pack(game, profile, setup).has_value());
    EXPECT_EQ(fs::file_size(profile / "button-prompts.bin"), 262152u);
}

}  // namespace
