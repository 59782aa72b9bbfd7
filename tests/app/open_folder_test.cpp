// open_folder through the dispatcher with a stand-in file explorer that records what it was given.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/dispatcher.h"
#include "paths/paths.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

using apptest::FreshDataHome;
using apptest::read_file;

struct Rig {
    FreshDataHome home;
    apptest::TempFolder tools;
    fs::path record = tools.path() / "record.txt";
    AppState state;
    apptest::RecordingEvents events;
    apptest::ScriptedHost host;
    Dispatcher dispatcher{state, events, host, launcher_commands()};

    // A stand-in explorer first on PATH; it notes its arguments and whether the folder existed.
    void install_explorer() {
        auto bin = tools.path() / "bin";
        apptest::put_executable(bin / "xdg-open",
                                "#!/bin/sh\n"
                                "if [ -d \"$1\" ]; then state=dir; else state=missing; fi\n"
                                "printf '%s\\n%s\\n%s' \"$#\" \"$state\" \"$1\" > '" +
                                    record.string() +
                                    ".tmp'\n"
                                    "/bin/mv '" +
                                    record.string() + ".tmp' '" + record.string() + "'\n");
        const char* old = std::getenv("PATH");
        std::string path = bin.string() + ":" + (old ? old : "/usr/bin:/bin");
        ::setenv("PATH", path.c_str(), 1);
    }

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

TEST_P(OpenFolder, StartsTheExplorerOnTheCreatedFolder) {
    Rig rig;
    rig.install_explorer();
    auto answer = rig.dispatcher.call("open_folder", Json{{"which", GetParam().which}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(std::get<Json>(*answer), Json(nullptr));
    fs::path expected = rig.home.data();
    if (*GetParam().relative) expected /= GetParam().relative;
    EXPECT_EQ(rig.recorded(), "1\ndir\n" + expected.string());
}

INSTANTIATE_TEST_SUITE_P(Which, OpenFolder,
                         ::testing::Values(FolderRow{"States", "states", "profile/savestates"},
                                           FolderRow{"Profile", "profile", "profile"},
                                           FolderRow{"Game", "game", "game/KXVP4A"}, FolderRow{"Data", "data", ""},
                                           FolderRow{"Empty", "", ""}, FolderRow{"Other", "other", ""},
                                           FolderRow{"CaseMatters", "States", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(OpenFolderFailure, NoExplorerOnPathGivesTheSystemText) {
    Rig rig;
    ::setenv("PATH", rig.tools.path().c_str(), 1);  // an empty folder: no xdg-open anywhere
    auto answer = rig.dispatcher.call("open_folder", Json{{"which", "states"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::strerror(ENOENT));
    EXPECT_TRUE(fs::is_directory(paths::states_dir())) << "the folder is created before the start is tried";
}

}  // namespace
}  // namespace quarn::app
