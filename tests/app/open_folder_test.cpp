// open_folder through the dispatcher with a stand-in file explorer that records what it was given.
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/dispatcher.h"
#include "paths/paths.h"
#include "platform/search_path.h"
#include "support/environment.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

using apptest::FreshDataHome;
using apptest::read_file;

// The base rig supplies the dispatcher and the data home; this adds a private tools folder, which
// stays empty until install_explorer is called.
struct Rig : testsupport::CommandRig {
    apptest::TempFolder tools;
    // Built from tools, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path record = tools.path() / "record.txt";

    // A stand-in explorer first on PATH; it notes its arguments and whether the folder existed.
    void install_explorer() {
        auto bin = tools.path() / "bin";
#ifdef _WIN32
        // copy_file does not create missing parent folders, so bin has to exist first.
        fs::create_directories(bin);
        fs::copy_file(EXPLORER_STAND_IN, bin / "explorer.exe");
        testsupport::set_env("QUARN_EXPLORER_RECORD", record.string());
#else
        apptest::put_executable(bin / "xdg-open",
                                "#!/bin/sh\n"
                                "if [ -d \"$1\" ]; then state=dir; else state=missing; fi\n"
                                "printf '%s\\n%s\\n%s' \"$#\" \"$state\" \"$1\" > '" +
                                    record.string() +
                                    ".tmp'\n"
                                    "/bin/mv '" +
                                    record.string() + ".tmp' '" + record.string() + "'\n");
#endif
        // The pointer belongs to the environment, so its text is copied into path before set_env
        // changes PATH.
        const char* old = std::getenv("PATH");
        std::string path = bin.string() + platform::k_search_path_separator + (old ? old : "/usr/bin:/bin");
        testsupport::set_env("PATH", path);
    }

    // The explorer is a separate process that may still be running when the command answers, hence
    // the polling. EXPECT is used because ASSERT cannot return from a function with a result.
    std::string recorded() {
        EXPECT_TRUE(apptest::eventually([&] { return fs::exists(record); })) << "the explorer was not started";
        return read_file(record);
    }
};

struct FolderRow {
    const char* label;
    const char* which;
    const char* relative;  // under the data folder; "" is the data folder itself
};

class OpenFolder : public ::testing::TestWithParam<FolderRow> {};

// For "states" the record must read 1, dir, then the data folder followed by profile/savestates:
// one argument, naming a folder that already existed when the explorer ran.
TEST_P(OpenFolder, StartsTheExplorerOnTheCreatedFolder) {
    Rig rig;
    rig.install_explorer();
    auto answer = rig.dispatcher.call("open_folder", Json{{"which", GetParam().which}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(std::get<Json>(*answer), Json(nullptr));
    fs::path expected = rig.home.data();
    // Appending an empty path would add a trailing separator, so the data folder itself is left as
    // it is. make_preferred gives backslashes on Windows, where the comparison is by text.
    if (*GetParam().relative) expected /= fs::path(GetParam().relative).make_preferred();
    EXPECT_EQ(rig.recorded(), "1\ndir\n" + expected.string());
}

// The last three rows pin the fallback: an empty, unknown or differently cased name opens the data
// folder instead of failing.
INSTANTIATE_TEST_SUITE_P(Which, OpenFolder,
                         ::testing::Values(FolderRow{"States", "states", "profile/savestates"},
                                           FolderRow{"Profile", "profile", "profile"},
                                           FolderRow{"Game", "game", "game/KXVP4A"}, FolderRow{"Data", "data", ""},
                                           FolderRow{"Empty", "", ""}, FolderRow{"Other", "other", ""},
                                           FolderRow{"CaseMatters", "States", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(OpenFolderFailure, NoExplorerOnPathGivesTheSystemText) {
    Rig rig;
    testsupport::set_env("PATH", rig.tools.path().string());  // an empty folder: no explorer anywhere
    auto answer = rig.dispatcher.call("open_folder", Json{{"which", "states"}});
    ASSERT_FALSE(answer);
#ifdef _WIN32
    // The C++ library drops the closing full stop of the system's text; the launcher keeps it.
    EXPECT_EQ(answer.error(), std::system_category().message(ERROR_FILE_NOT_FOUND) + ".");
#else
    EXPECT_EQ(answer.error(), std::strerror(ENOENT));
#endif
    EXPECT_TRUE(fs::is_directory(paths::states_dir())) << "the folder is created before the start is tried";
}

}  // namespace
}  // namespace quarn::app
