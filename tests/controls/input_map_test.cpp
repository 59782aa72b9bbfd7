// Tests of the input map text and of the map files written for a setup.
#include "controls/input_map.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "settings/test_folder.h"

namespace quarn::controls {
namespace {

using Json = nlohmann::ordered_json;
using testing::names_in;
using testing::put_blocking_folder;
using testing::put_file;
using testing::read_file;
using testing::TestFolder;

// Opens each map text compared below. Tests that look at the first binding skip exactly this many
// characters.
const std::string k_comment =
    "# Written by Quarn Launcher from the Controls page. Edit the launcher settings instead.\n";

// What a layout without bindings produces. There is no `pointer=` line, because that option is
// left out when unset, whereas the others are written even at their defaults.
const std::string k_default_text = k_comment +
                                   "nunchuk_stick=left\n"
                                   "gyro_invert_x=false\n"
                                   "gyro_invert_y=false\n"
                                   "motion=false\n"
                                   "motion_target=both\n"
                                   "motion_sensitivity=1.00\n"
                                   "motion_invert_x=false\n"
                                   "motion_invert_y=false\n";

// Takes a setup through the same reading step as stored settings. A refused setup is recorded as a
// failure and replaced by an empty one, so the caller always has a value to go on with.
RawSetup setup_from(const char* json) {
    auto setup = read_setup(Json::parse(json));
    EXPECT_TRUE(setup.has_value()) << json;
    return setup.value_or(RawSetup{});
}

TEST(InputMapText, BindingsFollowTheKeyTableOrderThenTheOptions) {
    Controls layout;
    // The bindings are listed out of order on purpose: the text must come out as a, minus, z,
    // recenter, stick_up. An empty binding keeps its line as `minus=`, which differs from a key
    // that is not in the list at all.
    layout.bindings = {
        {"stick_up", "Key:I"}, {"a", "South,Key:q"}, {"minus", ""}, {"recenter", "Mouse:X2"}, {"z", "RightTrigger"}};
    layout.pointer = "stick";
    layout.nunchuk_stick = "right";
    layout.gyro_invert_x = true;
    layout.motion = true;
    layout.motion_target = "remote";
    layout.motion_sensitivity = 2.5;
    layout.motion_invert_y = true;
    // Every option is given its line whether changed or not, flags become words and the
    // sensitivity gets two decimals, so 2.5 reads 2.50.
    EXPECT_EQ(input_map_text(layout), k_comment +
                                          "a=South,Key:q\n"
                                          "minus=\n"
                                          "z=RightTrigger\n"
                                          "recenter=Mouse:X2\n"
                                          "stick_up=Key:I\n"
                                          "pointer=stick\n"
                                          "nunchuk_stick=right\n"
                                          "gyro_invert_x=true\n"
                                          "gyro_invert_y=false\n"
                                          "motion=true\n"
                                          "motion_target=remote\n"
                                          "motion_sensitivity=2.50\n"
                                          "motion_invert_x=false\n"
                                          "motion_invert_y=true\n");
}

TEST(WriteInputMaps, NullSetupWritesOnlyTheCommentAndOptionLines) {
    TestFolder folder;
    auto profile = folder / "data" / "profile";
    // Neither `data` nor `profile` has been made yet, so the call must create the whole chain of
    // folders as well as `input-maps`.
    auto written = write_input_maps(profile, setup_from("null"), 6, "auto");
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, profile / "input-map.txt");
    // Player one's layout is written twice, here and as controller-0.txt, and the two must agree.
    EXPECT_EQ(read_file(profile / "input-map.txt"), k_default_text);
    EXPECT_EQ(read_file(profile / "input-maps" / "controller-0.txt"), k_default_text);
    // The number and the mode word passed to the call, on one line.
    EXPECT_EQ(read_file(profile / "input-maps" / "prompt-mode.txt"), "6 auto\n");
    // The exact sets of names also show that no temporary file stays behind.
    EXPECT_EQ(names_in(profile / "input-maps"), (std::set<std::string>{"controller-0.txt", "prompt-mode.txt"}));
    EXPECT_EQ(names_in(profile), (std::set<std::string>{"input-map.txt", "input-maps"}));
}

TEST(WriteInputMaps, TheSetupIsNormalisedBeforeWriting) {
    TestFolder folder;
    RawSetup setup;
    // For `a`, letter case and spaces are tidied, the second South goes as a duplicate and `jump`
    // as unknown, leaving `South,Key:q`. For `b` nothing valid remains, so its line vanishes,
    // while the blank `minus` stays as an empty binding.
    setup.pads["0"].bindings = {{"a", "south, key : q ,South,jump"}, {"b", "jump"}, {"minus", "   "}};
    // This value is not kept, and the result is the same as an unset pointer: no line.
    setup.pads["0"].pointer = "Gyro";
    // Sensitivity is held between 0.10 and 4.00, so 10 is written as 4.00 and the 0 of pad 1 as
    // 0.10.
    setup.pads["0"].motion_sensitivity = 10;
    setup.pads["1"].motion_sensitivity = 0;
    // This pad is dropped during normalising, so no controller-7.txt may appear.
    setup.pads["7"] = Controls{};
    ASSERT_TRUE(write_input_maps(folder.path(), setup, 2, "xbox").has_value());
    std::string player_one = read_file(folder / "input-map.txt");
    EXPECT_EQ(player_one, read_file(folder / "input-maps" / "controller-0.txt"));
    // `nunchuk_stick` directly after `minus=` proves that no `b=` line stands between them.
    EXPECT_TRUE(player_one.starts_with(k_comment + "a=South,Key:q\nminus=\nnunchuk_stick=left\n")) << player_one;
    EXPECT_EQ(player_one.find("pointer="), std::string::npos);
    EXPECT_NE(player_one.find("\nmotion_sensitivity=4.00\n"), std::string::npos);
    EXPECT_NE(read_file(folder / "input-maps" / "controller-1.txt").find("\nmotion_sensitivity=0.10\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "input-maps" / "controller-7.txt"));
}

TEST(WriteInputMaps, FilesOfSlotsThatNoLongerExistAreRemoved) {
    TestFolder folder;
    auto maps = folder / "input-maps";
    ASSERT_TRUE(write_input_maps(folder.path(), setup_from(R"({"active": "1", "pads": {"0": {}, "1": {}}})"), 6, "auto")
                    .has_value());
    EXPECT_TRUE(std::filesystem::exists(maps / "controller-1.txt"));
    // Three leftovers to tell apart. The first has the exact controller-N.txt form and no pad in
    // the next setup, so it goes. The other two merely contain such a name, with something before
    // or after it, and must survive.
    put_file(maps / "controller-3.txt", "stale");
    put_file(maps / "my-controller-1.txt", "not ours");
    put_file(maps / "controller-1.txt.bak", "not ours");

    ASSERT_TRUE(write_input_maps(folder.path(), setup_from(R"({"pads": {"0": {}}})"), 6, "auto").has_value());
    // controller-1.txt, written by the first call, is gone too, since the second setup has pad 0
    // alone.
    EXPECT_EQ(names_in(maps), (std::set<std::string>{"controller-0.txt", "controller-1.txt.bak", "my-controller-1.txt",
                                                     "prompt-mode.txt"}));
}

// The running game rereads the map files while the player edits: a kept player's file is replaced,
// never missing for a moment.
TEST(WriteInputMaps, AKeptPlayersFileIsNeverMissingWhileTheMapsAreRewritten) {
    TestFolder folder;
    auto kept = folder / "input-maps" / "controller-0.txt";
    RawSetup setup = setup_from(R"({"pads": {"0": {}, "1": {}}})");
    ASSERT_TRUE(write_input_maps(folder.path(), setup, 6, "auto").has_value());
    // Shared between the two threads, hence atomic: `done` stops the reader and `missing` counts
    // the moments when the file was not there.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    // Looks for the file without pause while the main thread rewrites it, so deleting it before
    // writing the new one could be seen as a gap.
    std::thread reader([&] {
        while (!done.load())
            if (!std::filesystem::exists(kept)) ++missing;
    });
    for (int i = 0; i < 300; ++i) {
        // A fresh leftover in each round gives the clean-up something to remove every time, beside
        // the rewriting of the kept files.
        put_file(folder / "input-maps" / "controller-3.txt", "stale");
        ASSERT_TRUE(write_input_maps(folder.path(), setup, 6, "auto").has_value());
    }
    // Must precede the join, since the reader loops until it sees this flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "input-maps" / "controller-3.txt"));
}

TEST(WriteInputMaps, WithoutPadZeroPlayerOneGetsTheDefaultLayout) {
    TestFolder folder;
    RawSetup setup = setup_from(R"({"active": "2", "pads": {"2": {"bindings": {"a": "East"}}}})");
    ASSERT_TRUE(write_input_maps(folder.path(), setup, 6, "auto").has_value());
    // Pad 2 is the active one, yet its layout does not move to player one. input-map.txt falls
    // back to the defaults and no controller-0.txt is made.
    EXPECT_EQ(read_file(folder / "input-map.txt"), k_default_text);
    // Skips the comment and takes the seven characters of `a=East` with its line break.
    EXPECT_EQ(read_file(folder / "input-maps" / "controller-2.txt").substr(k_comment.size(), 7), "a=East\n");
    EXPECT_EQ(names_in(folder / "input-maps"), (std::set<std::string>{"controller-2.txt", "prompt-mode.txt"}));
}

TEST(WriteInputMaps, FolderFailuresReportTheSystemTextAlone) {
    TestFolder folder;
    // A plain file stands where a parent folder is needed, so the profile folder cannot be
    // created. The error is the bare system text, without the "Could not ..." opening of the write
    // failures.
    put_file(folder / "blocker", "");
    auto no_profile = write_input_maps(folder / "blocker" / "profile", default_setup(), 6, "auto");
    ASSERT_FALSE(no_profile.has_value());
    EXPECT_EQ(no_profile.error(), "Not a directory");

    // Now the profile folder exists and `input-maps` itself is the plain file, which reaches the
    // second folder step.
    put_file(folder / "profile" / "input-maps", "");
    auto no_maps = write_input_maps(folder / "profile", default_setup(), 6, "auto");
    ASSERT_FALSE(no_maps.has_value());
    EXPECT_EQ(no_maps.error(), "Not a directory");
}

TEST(WriteInputMaps, APromptModeFailureEndsBeforeAnyMapIsWritten) {
    TestFolder folder;
    // A folder at the file's own path makes the write fail while the folder around it stays
    // usable.
    put_blocking_folder(folder / "input-maps" / "prompt-mode.txt");
    auto written = write_input_maps(folder.path(), default_setup(), 6, "auto");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Could not update live button prompts: " + testing::k_blocked_by_folder);
    // The one name left is the blocking folder. The prompt file is therefore written before the
    // controller files and input-map.txt, and its failure ends the call.
    EXPECT_EQ(names_in(folder / "input-maps"), std::set<std::string>{"prompt-mode.txt"});
    EXPECT_FALSE(std::filesystem::exists(folder / "input-map.txt"));
}

TEST(WriteInputMaps, MapWriteFailuresKeepWhatWasWrittenAndLeaveNoTemporaryFile) {
    TestFolder folder;
    put_blocking_folder(folder / "input-maps" / "controller-1.txt");
    auto written = write_input_maps(folder.path(), setup_from(R"({"pads": {"0": {}, "1": {}}})"), 6, "auto");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Could not write the controller mapping: " + testing::k_blocked_by_folder);
    // Pad 0 was written before pad 1 failed and is kept; controller-1.txt in this set is the
    // blocking folder. input-map.txt comes after the controller files, so it was not reached.
    EXPECT_EQ(names_in(folder / "input-maps"),
              (std::set<std::string>{"controller-0.txt", "controller-1.txt", "prompt-mode.txt"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "input-map.txt"));

    TestFolder other;
    // Blocks the last step instead, so the controller file is already complete when the call
    // reports its error.
    put_blocking_folder(other / "input-map.txt");
    auto player_one = write_input_maps(other.path(), default_setup(), 6, "auto");
    ASSERT_FALSE(player_one.has_value());
    EXPECT_EQ(player_one.error(), "Could not write the controller mapping: " + testing::k_blocked_by_folder);
    EXPECT_EQ(read_file(other / "input-maps" / "controller-0.txt"), k_default_text);
    EXPECT_EQ(names_in(other.path()), (std::set<std::string>{"input-map.txt", "input-maps"}));
}

}  // namespace
}  // namespace quarn::controls
