// The search for disc images in a home folder made for it: images at several depths, a split image,
// another game, and (on Linux) a link loop, a link out of the folder, an unreadable folder, a named
// pipe and a 4 GiB sparse file that is no disc. Then the places the search starts from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "disc/inspect/inspect.h"
#include "platform/disc_places.h"
#include "support/environment.h"
#include "support/release_table.h"

namespace quarn::disc {
namespace {

namespace fs = std::filesystem;
const fs::path k_fixtures = PREPARE_FIXTURES;

[[maybe_unused]] auto* const g_table =
    ::testing::AddGlobalTestEnvironment(new testsupport::NamedReleaseTable(k_fixtures / "releases.json"));

#ifndef _WIN32
// Bytes this process has read so far, by the kernel's count.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}
#endif

void place(const fs::path& image, const fs::path& at) {
    fs::create_directories(at.parent_path());
#ifdef _WIN32
    // Wine will not delete a second name of a file, so the fixture is copied there.
    fs::copy_file(image, at);
#else
    fs::create_hard_link(image, at);
#endif
}

TEST(FindDiscs, ListsSupportedImagesWithinTheBoundsOnlyAndEachSplitImageOnce) {
    fs::path home = fs::path(::testing::TempDir()) / "find-discs-home";
    fs::remove_all(home);
    fs::path downloads = home / "Downloads", games = home / "Games", outside = home / "elsewhere";
    place(k_fixtures / "pal.iso", downloads / "Velmora.iso");
    place(k_fixtures / "usa.iso", downloads / "usa" / "Velmora (USA).iso");
    place(k_fixtures / "pal.wbfs", games / "wii" / "pal" / "Velmora.wbfs");
    place(k_fixtures / "pal.iso", games / "wii" / "pal" / "too-deep" / "Velmora.iso");
    place(k_fixtures / "other.iso", downloads / "Another game.iso");
    for (int i = 0; i < 3; ++i) {
        std::string part = "pal.part" + std::to_string(i) + ".iso";
        place(k_fixtures / "clean" / "split" / part, downloads / "split" / part);
    }
#ifndef _WIN32
    // What only Linux's test build can make: links (MinGW's library makes none under Wine), a
    // folder its owner cannot read, a named pipe, and a sparse file with a kernel count of the
    // bytes read.
    place(k_fixtures / "pal.iso", outside / "Velmora.iso");
    fs::create_directory_symlink(downloads, downloads / "loop");
    fs::create_symlink(outside / "Velmora.iso", downloads / "linked-out.iso");
    place(k_fixtures / "pal.iso", downloads / "locked" / "Velmora.iso");
    ::chmod((downloads / "locked").c_str(), 0);
    ASSERT_EQ(::mkfifo((downloads / "pipe.iso").c_str(), 0600), 0);
    {
        std::ofstream huge(downloads / "huge.iso", std::ios::binary);
        huge.seekp(std::streamoff(4) << 30);
        huge.put('x');
    }
    const std::uint64_t before = bytes_read();
#endif
    // A file named like an image that holds no disc is not listed.
    std::ofstream(downloads / "notes.iso", std::ios::binary) << std::string(100000, 'n');

    auto search = find_discs({downloads, games, downloads});
#ifndef _WIN32
    const std::uint64_t read = bytes_read() - before;
    ::chmod((downloads / "locked").c_str(), 0700);
    EXPECT_LT(read, 64u << 20) << "only headers are read, never a whole file";
#endif

    std::set<std::string> found;
    for (const auto& info : search.found) found.insert(fs::path(info.path).lexically_relative(home).generic_string());
    std::set<std::string> expected{"Downloads/Velmora.iso", "Downloads/usa/Velmora (USA).iso",
                                   "Games/wii/pal/Velmora.wbfs", "Downloads/split/pal.part0.iso"};
#ifndef _WIN32
    if (::geteuid() == 0) expected.insert("Downloads/locked/Velmora.iso");  // nothing is unreadable to root
#endif
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(search.complete);

    auto json = disc_search_json(search);
    ASSERT_FALSE(json["discs"].empty());
    for (const auto& disc : json["discs"]) {
        EXPECT_TRUE(disc["supported"].get<bool>());
        EXPECT_TRUE(disc["region"] == "PAL" || disc["region"] == "USA") << disc;
        EXPECT_GT(disc["size"].get<std::uint64_t>(), 0u);
    }
    fs::remove_all(home);
}

TEST(FindDiscs, StopsWhenItsTimeRunsOut) {
    fs::path home = fs::path(::testing::TempDir()) / "find-discs-time";
    fs::remove_all(home);
    place(k_fixtures / "pal.iso", home / "Velmora.iso");
    auto search = find_discs({home}, DiscSearchLimits{3, std::chrono::milliseconds(0)});
    EXPECT_FALSE(search.complete);
    EXPECT_TRUE(search.found.empty());
    fs::remove_all(home);
}

// The places come from the player's own folders; an image in one of them is found from there.
#ifndef _WIN32
TEST(DiscPlaces, AreTheHomesNamedFoldersThatExistThenItsGamesFolder) {
    fs::path home = fs::path(::testing::TempDir()) / "disc-places-home";
    fs::remove_all(home);
    // A localised Downloads from user-dirs.dirs, Desktop by its plain name, no Documents at all.
    const std::string localised = "T\u00e9l\u00e9chargements";
    fs::path downloads = home / localised, desktop = home / "Desktop", games = home / "Games";
    for (const fs::path& folder : {downloads, desktop, games, home / "Downloads", home / ".config"})
        fs::create_directories(folder);
    std::ofstream(home / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/"
                                                       << localised << "\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    testsupport::set_env("HOME", home);
    testsupport::unset_env("XDG_CONFIG_HOME");
    testsupport::set_env("USER", "quarn-test-nobody-mounts-here");  // nothing under /media or /run/media
    place(k_fixtures / "pal.iso", games / "Velmora.iso");

    auto places = platform::disc_places();
    EXPECT_EQ(places, (std::vector<fs::path>{downloads, desktop, games}));
    auto search = find_discs(places);
    ASSERT_EQ(search.found.size(), 1u);
    EXPECT_EQ(fs::path(search.found[0].path), games / "Velmora.iso");
    fs::remove_all(home);
}
#else
// Windows names the folders itself (known folders, removable drives); the profile's Games folder is
// the one a test can make, and it is found through the profile the system reports.
TEST(DiscPlaces, HoldTheKnownFoldersAndTheProfilesGamesFolder) {
    const char* profile = std::getenv("USERPROFILE");
    ASSERT_TRUE(profile && *profile);
    fs::path games = fs::path(profile) / "Games";
    ASSERT_FALSE(fs::exists(games)) << "the test would take over a Games folder it did not make";
    struct RemovedAtTheEnd {
        fs::path folder;
        ~RemovedAtTheEnd() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } made{games};
    place(k_fixtures / "pal.iso", games / "Velmora.iso");

    auto places = platform::disc_places();
    std::set<fs::path> unique(places.begin(), places.end());
    EXPECT_EQ(unique.size(), places.size()) << "each place once";
    for (const fs::path& folder : places) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(std::any_of(places.begin(), places.end(), [&](const fs::path& p) { return p == games; }));
    std::error_code ec;
    EXPECT_TRUE(std::any_of(places.begin(), places.end(), [&](const fs::path& p) {
        return fs::equivalent(p, fs::path(profile) / "Documents", ec);
    })) << "the Documents known folder";

    auto search = find_discs(places);
    EXPECT_TRUE(std::any_of(search.found.begin(), search.found.end(),
                            [&](const IsoInfo& info) { return fs::path(info.path) == games / "Velmora.iso"; }));
}
#endif

}  // namespace
}  // namespace quarn::disc
