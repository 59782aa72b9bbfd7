// Tests of the two files the running game watches: "render-wait.txt" and "input-maps/prompt-mode.txt".
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/render_wait.h"
#include "controls/prompt_mode.h"
#include "settings/test_folder.h"

namespace quarn {
namespace {

using testing::names_in;
using testing::put_blocking_folder;
using testing::put_file;
using testing::read_file;
using testing::TestFolder;

// Runs the writers of two small text files in a fresh folder and compares the exact text they
// leave. Both create missing parent folders, replace an earlier file and return an error text on
// failure. The tests also list the folder after writing, because a leftover temporary file would
// show up there as an extra name.
TEST(RenderWait, CreatesTheProfileFolderAndWritesTheMode) {
    TestFolder folder;
    auto profile = folder / "data" / "profile";
    auto written = settings::write_render_wait(profile, true);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, profile / "render-wait.txt");
    EXPECT_EQ(read_file(*written), "timer\n");

    ASSERT_TRUE(settings::write_render_wait(profile, false).has_value());
    EXPECT_EQ(read_file(*written), "cv\n");
    EXPECT_EQ(names_in(profile), std::set<std::string>{"render-wait.txt"});
}

TEST(RenderWait, WritersOnSeveralThreadsNeverShareATemporaryFile) {
    TestFolder folder;
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t) {
        // t is copied because the loop changes it while the threads run; failures is shared by all
        // of them, so it has to be atomic.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Neighbouring threads ask for opposite modes at the same i: at i = 0 thread 0
                // writes "timer" and thread 1 "cv". The 6 * 40 = 240 writes therefore compete with
                // different contents.
                if (!settings::write_render_wait(folder.path(), (t + i) % 2 == 0)) ++failures;
            }
        });
    }
    // The count and the file are final only once every writer has finished; destroying a thread
    // that was not joined would also end the program.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    std::string content = read_file(folder / "render-wait.txt");
    // Which write lands last is not fixed, so either mode passes, but a mixture or an empty file
    // does not.
    EXPECT_TRUE(content == "timer\n" || content == "cv\n") << content;
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"render-wait.txt"});
}

TEST(RenderWait, FailuresAreReportedAndLeaveNoTemporaryFile) {
    TestFolder folder;
    put_blocking_folder(folder / "render-wait.txt");
    auto written = settings::write_render_wait(folder.path(), true);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Could not update frame pacing: Is a directory");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"render-wait.txt"});

    put_file(folder / "blocker", "");
    // A plain file stands where a parent folder is needed, so the error is about the folder and
    // lacks the "Could not update frame pacing" prefix.
    auto no_folder = settings::write_render_wait(folder / "blocker" / "profile", true);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(), "Not a directory");
}

TEST(PromptMode, CreatesInputMapsWithParentsAndReplacesTheFile) {
    TestFolder folder;
    auto profile = folder / "data" / "profile";
    ASSERT_TRUE(controls::write_prompt_mode(profile, 0, "auto").has_value());
    EXPECT_EQ(read_file(profile / "input-maps" / "prompt-mode.txt"), "0 auto\n");
    // The largest 32-bit unsigned value; handled as a signed number it would be written as -1.
    ASSERT_TRUE(controls::write_prompt_mode(profile, 4294967295u, "playstation").has_value());
    EXPECT_EQ(read_file(profile / "input-maps" / "prompt-mode.txt"), "4294967295 playstation\n");
    EXPECT_EQ(names_in(profile / "input-maps"), std::set<std::string>{"prompt-mode.txt"});
}

TEST(PromptMode, FailuresAreReportedAndLeaveNoTemporaryFile) {
    TestFolder folder;
    put_blocking_folder(folder / "input-maps" / "prompt-mode.txt");
    auto written = controls::write_prompt_mode(folder.path(), 6, "auto");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Could not update live button prompts: " + testing::k_blocked_by_folder);
    EXPECT_EQ(names_in(folder / "input-maps"), std::set<std::string>{"prompt-mode.txt"});

    put_file(folder / "other" / "input-maps", "");
    auto no_folder = controls::write_prompt_mode(folder / "other", 6, "auto");
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(), "Not a directory");
}

}  // namespace
}  // namespace quarn
