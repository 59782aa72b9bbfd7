// Tests of the complete save: the three files it writes and what survives each failure.
#include <gtest/gtest.h>

#include "platform/files.h"

#include "settings/settings.h"
#include "settings/test_folder.h"

namespace quarn::settings {
namespace {

using testing::names_in;
using testing::put_blocking_folder;
using testing::put_file;
using testing::read_file;
using testing::TestFolder;

// Checks what a save leaves on disk and in memory when it succeeds and when each step fails. The
// steps run in a fixed order: serialise the settings, create the profile folder, write
// render-wait.txt, the settings file and prompt-mode.txt, and only then replace the current
// record. The failure tests mostly block one step by putting a folder where a file must go, or a
// file where a folder must go. file_text gives the expected contents of the settings file, with a
// marker text if the settings cannot be serialised.
std::string file_text(const Settings& settings) { return settings_file_text(settings).value_or("<unwritable>"); }

// folder must stay declared before paths, which is built from it. SetUp writes only the settings
// file, so a save has to create the profile folder itself, and every field set in next differs
// from the defaults so that a change can be seen.
struct SaveFixture : ::testing::Test {
    TestFolder folder;
    SettingsPaths paths{folder / "settings.json", folder / "profile"};
    Settings current = default_settings();
    Settings next = [] {
        Settings s = default_settings();
        s.frame_pacing = false;
        s.input_mode = 2;
        s.button_prompts = "xbox";
        s.iso_path = "/discs/velmora.iso";
        return s;
    }();

    void SetUp() override { put_file(paths.settings_file, file_text(current)); }
};

TEST_F(SaveFixture, WritesAllThreeFilesThenReplacesTheRecord) {
    ASSERT_TRUE(apply_settings(current, next, paths).has_value());
    EXPECT_EQ(current, next);
    EXPECT_EQ(read_file(paths.settings_file), file_text(next));
    // Frame pacing off is written as "cv" and on as "timer"; the prompt file holds the input mode
    // and the prompt choice on one line.
    EXPECT_EQ(read_file(paths.profile_dir / "render-wait.txt"), "cv\n");
    EXPECT_EQ(read_file(paths.profile_dir / "input-maps" / "prompt-mode.txt"), "2 xbox\n");
    // Comparing the complete set of names also catches temporary files left behind by a save.
    EXPECT_EQ(names_in(paths.profile_dir), (std::set<std::string>{"input-maps", "render-wait.txt"}));
    EXPECT_EQ(names_in(paths.profile_dir / "input-maps"), std::set<std::string>{"prompt-mode.txt"});
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"profile", "settings.json"}));

    // Toggling back rewrites the live files at once.
    Settings again = next;
    again.frame_pacing = true;
    again.input_mode = 6;
    again.button_prompts = "auto";
    ASSERT_TRUE(apply_settings(current, again, paths).has_value());
    EXPECT_EQ(read_file(paths.profile_dir / "render-wait.txt"), "timer\n");
    EXPECT_EQ(read_file(paths.profile_dir / "input-maps" / "prompt-mode.txt"), "6 auto\n");
}

TEST_F(SaveFixture, ARecordThatCannotBeSerialisedChangesNothing) {
    // The byte 0xff cannot occur in UTF-8, so serialising fails. That happens before any file is
    // touched, which is why not even the profile folder may exist afterwards.
    next.iso_path = "/discs/\xff.iso";
    Settings before = current;
    auto saved = apply_settings(current, next, paths);
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().find("UTF-8"), std::string::npos) << saved.error();
    EXPECT_EQ(current, before);
    EXPECT_EQ(read_file(paths.settings_file), file_text(before));
    EXPECT_FALSE(std::filesystem::exists(paths.profile_dir));
}

TEST_F(SaveFixture, ProfileFolderThatCannotBeCreatedChangesNothing) {
    put_file(folder / "blocker", "a file where a folder must go");
    // The parent is a plain file, so the profile folder cannot be created beneath it.
    paths.profile_dir = folder / "blocker" / "profile";
    Settings before = current;
    auto saved = apply_settings(current, next, paths);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Not a directory");
    EXPECT_EQ(current, before);
    EXPECT_EQ(read_file(paths.settings_file), file_text(before));
}

TEST_F(SaveFixture, RenderWaitThatCannotBeReplacedChangesNothing) {
    put_blocking_folder(paths.profile_dir / "render-wait.txt");
    Settings before = current;
    auto saved = apply_settings(current, next, paths);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Could not update frame pacing: Is a directory");
    EXPECT_EQ(current, before);
    EXPECT_EQ(read_file(paths.settings_file), file_text(before));
    // Frame pacing is written before the prompt folder is made, so a failure here must leave no
    // input-maps.
    EXPECT_FALSE(std::filesystem::exists(paths.profile_dir / "input-maps"));
    EXPECT_EQ(names_in(paths.profile_dir), std::set<std::string>{"render-wait.txt"});
}

TEST_F(SaveFixture, SettingsFileThatCannotBeWrittenPutsTheOldFramePacingBack) {
    // SetUp has already put a file here, and it must go before a folder can take its name.
    std::filesystem::remove(paths.settings_file);
    put_blocking_folder(paths.settings_file);
    Settings before = current;
    ASSERT_TRUE(before.frame_pacing);
    auto saved = apply_settings(current, next, paths);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(),
              "Could not save the settings to " + path_text(paths.settings_file) + ": " + testing::k_blocked_by_folder);
    EXPECT_EQ(current, before);
    // render-wait.txt already held the new "cv" when the settings file failed, so the old value is
    // written back. The file did not exist before this save; it is restored to the old setting,
    // not deleted.
    EXPECT_EQ(read_file(paths.profile_dir / "render-wait.txt"), "timer\n");
    EXPECT_FALSE(std::filesystem::exists(paths.profile_dir / "input-maps"));
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"profile", "settings.json"}));
}

TEST_F(SaveFixture, PromptModeThatCannotBeWrittenKeepsTheSavedFileButNotTheRecord) {
    put_blocking_folder(paths.profile_dir / "input-maps" / "prompt-mode.txt");
    Settings before = current;
    auto saved = apply_settings(current, next, paths);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Could not update live button prompts: " + testing::k_blocked_by_folder);
    EXPECT_EQ(current, before);
    // The prompt file comes last, so nothing is rolled back: both earlier files keep the new
    // values while the record in memory keeps the old ones.
    EXPECT_EQ(read_file(paths.settings_file), file_text(next));
    EXPECT_EQ(read_file(paths.profile_dir / "render-wait.txt"), "cv\n");
}

TEST_F(SaveFixture, PromptFolderThatCannotBeCreatedReportsTheSystemTextAlone) {
    put_file(paths.profile_dir / "input-maps", "a file where a folder must go");
    Settings before = current;
    auto saved = apply_settings(current, next, paths);
    ASSERT_FALSE(saved.has_value());
    // A folder that cannot be made gives the bare system text, without the prefix that a failed
    // write of prompt-mode.txt gets.
    EXPECT_EQ(saved.error(), "Not a directory");
    EXPECT_EQ(current, before);
    EXPECT_EQ(read_file(paths.settings_file), file_text(next));
}

}  // namespace
}  // namespace quarn::settings
