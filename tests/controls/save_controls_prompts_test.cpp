// save_controls through the command table rebuilds the runtime's prompt pack from player 1's new
// bindings, with the game font from a generated archive in the game folder.
#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/dispatcher.h"
#include "paths/paths.h"
#include "prompt_fixtures.h"
#include "prompts/prompts.h"
#include "title_art/png_codec.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;
using testing::FontFixture;
using Pixels = std::vector<std::uint8_t>;

// Sends a setup through the command table and names the files a save touches: the pack in the
// profile folder and, once put_game_font has run, the font archive in the game folder. A test that
// expects a pack must call put_game_font before save, since a save without the game files succeeds
// but builds none.
struct Rig : testsupport::CommandRig {
    Result<Answer> save(const Json& controls) { return dispatcher.call("save_controls", {{"controls", controls}}); }
    fs::path pack() const { return paths::profile_dir() / "button-prompts.bin"; }
    // The options go on to the archive generator. With none the save accepts the font; with
    // "--size", "3=48" it refuses it.
    FontFixture put_game_font(const std::vector<std::string>& options = {}) {
        fs::create_directories(paths::game_dir() / "files");
        return testing::make_font_archive(paths::game_dir() / "files", options);
    }
};

// Decodes a library picture to the form the pack stores, so both can be compared byte for byte. A
// picture that does not decode fails the test here and gives an empty vector, which then cannot
// equal a picture cut from the pack.
Pixels library_pixels(controls::PadFamily family, const std::string& key) {
    auto image = title_art::decode_tile(prompts::library_picture(family, key));
    EXPECT_TRUE(image.has_value()) << key;
    return image ? image->pixels : Pixels{};
}

// One of the four pictures of a pack entry: 0 the game's own (tiled), 1 Xbox, 2 PlayStation, 3 keyboard.
Pixels part(const Pixels& pack, std::size_t entry, std::size_t picture) {
    // The entries follow an 8-byte mark without gaps. Entry 1, picture 2 therefore starts at 8 +
    // k_pack_entry_bytes + 2 * k_pack_picture_bytes. There is no range check, so a caller must
    // assert the pack's size first.
    auto start = pack.begin() + static_cast<std::ptrdiff_t>(8 + entry * prompts::k_pack_entry_bytes +
                                                            picture * prompts::k_pack_picture_bytes);
    return {start, start + static_cast<std::ptrdiff_t>(prompts::k_pack_picture_bytes)};
}

TEST(SaveControlsPromptPack, ANewBindingChangesOnlyThePicturesOfItsPrompts) {
    Rig rig;
    FontFixture font = rig.put_game_font();
    // Taken before the first save, so the comparison at the end covers the three saves together.
    const auto archive_before = testing::read_bytes(font.archive);

    // Null stores the default setup, which makes this pack the baseline with the default bindings.
    ASSERT_TRUE(rig.save(nullptr).has_value());
    const Pixels before = testing::read_bytes(rig.pack());
    // The 8 bytes of the mark and 262144 bytes of entries.
    ASSERT_EQ(before.size(), 262152u);
    EXPECT_EQ(std::string(before.begin(), before.begin() + 8), "ZKPRMT01");

    // One pad button and one key in the same binding: West decides pictures 1 and 2, the key
    // decides picture 3. The other prompts must keep what their defaults gave them.
    auto saved = rig.save(Json::parse(R"({"pads":{"0":{"bindings":{"a":"West,Key:;"}}}})"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const Pixels after = testing::read_bytes(rig.pack());
    ASSERT_EQ(after.size(), 262152u);
    EXPECT_EQ(std::string(after.begin(), after.begin() + 8), "ZKPRMT01");
    EXPECT_FALSE(fs::exists(paths::profile_dir() / "button-prompts.pending"));

    // Counts the entries that reach the second half of the loop. Without it the test would also
    // pass if no prompt had the key "a".
    int rebound = 0;
    for (std::size_t i = 0; i < prompts::k_game_prompt_count; ++i) {
        // The fixture lists its prompts in the order of the pack's entries, so one index serves
        // both.
        const auto& prompt = font.info["prompts"][i];
        SCOPED_TRACE(prompt["name"].get<std::string>());
        EXPECT_EQ(part(after, i, 0), part(before, i, 0)) << "the game's own picture stays";
        if (prompt["wii_key"] != "a") {
            for (std::size_t p = 1; p < 4; ++p) EXPECT_EQ(part(after, i, p), part(before, i, p));
            continue;
        }
        ++rebound;
        // The default "South,Key:Space,Mouse:Left" gave way to "West,Key:;".
        EXPECT_EQ(part(before, i, 1), library_pixels(controls::PadFamily::Xbox, "South"));
        EXPECT_EQ(part(after, i, 1), library_pixels(controls::PadFamily::Xbox, "West"));
        EXPECT_EQ(part(after, i, 2), library_pixels(controls::PadFamily::PlayStation, "West"));
        EXPECT_EQ(part(before, i, 3), library_pixels(controls::PadFamily::Keyboard, "Key_Space"));
        // The binding spells the key as ";" while the library files its picture under
        // Key_Semicolon.
        EXPECT_EQ(part(after, i, 3), library_pixels(controls::PadFamily::Keyboard, "Key_Semicolon"));
    }
    EXPECT_EQ(rebound, 2) << "both sizes of the a prompt";
    // Only another player's change: player 1's pack stays as it was.
    ASSERT_TRUE(rig.save(Json::parse(R"({"pads":{"0":{"bindings":{"a":"West,Key:;"}},"1":{"bindings":{"a":"East"}}}})"))
                    .has_value());
    // Compared with the second pack, not the first: pad 0 still has West and the semicolon key in
    // this save, and pad 1's East must leave no trace in the pack.
    EXPECT_EQ(testing::read_bytes(rig.pack()), after);
    EXPECT_EQ(testing::read_bytes(font.archive), archive_before) << "saving never edits the game's archive";
}

// Missing game files are no error for the save: it succeeds and writes its map, and neither a pack
// nor a pending file appears.
TEST(SaveControlsPromptPack, WithoutTheGameFilesNoPackIsBuilt) {
    Rig rig;
    auto saved = rig.save(Json::parse(R"({"pads":{"0":{"bindings":{"a":"West"}}}})"));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_TRUE(fs::exists(paths::profile_dir() / "input-maps" / "controller-0.txt"));
    EXPECT_FALSE(fs::exists(rig.pack()));
    EXPECT_FALSE(fs::exists(paths::profile_dir() / "button-prompts.pending"));
}

// The page hears why the pack could not follow; the setup and its maps are saved all the same, and
// the pack the runtime reads stays whole.
TEST(SaveControlsPromptPack, AFontThePackCannotUseIsReportedAndTheSetupKept) {
    Rig rig;
    // Here the archive exists but its prompt sizes are refused. That fails the call, unlike an
    // archive that is not there.
    rig.put_game_font({"--size", "3=48"});
    // No save has run yet in this test, so the folder for the planted pack has to be made first.
    fs::create_directories(paths::profile_dir());
    // Three bytes take the place of an earlier pack. If the failing save emptied or replaced the
    // file, the last comparison would show it.
    testing::write_bytes(rig.pack(), {1, 2, 3});
    auto saved = rig.save(Json::parse(R"({"pads":{"0":{"bindings":{"a":"West"}}}})"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Unexpected button prompt dimensions.");
    // The settings in memory and the map on disk both hold West although the call answered with an
    // error. An error from save_controls therefore does not mean that nothing was stored.
    EXPECT_EQ(rig.state.settings_copy().controls.pads.at("0").bindings.at("a"), "West");
    EXPECT_NE(apptest::read_file(paths::profile_dir() / "input-maps" / "controller-0.txt").find("a=West\n"),
              std::string::npos);
    EXPECT_EQ(testing::read_bytes(rig.pack()), (Pixels{1, 2, 3}));
}

}  // namespace
}  // namespace quarn::app
