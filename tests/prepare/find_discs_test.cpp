// The search for disc images in a home folder made for it: images at several depths, a split image,
// another game, a link loop, a link out of the folder, an unreadable folder, a named pipe and a
// 4 GiB sparse file that is no disc.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "disc/inspect/inspect.h"

namespace quarn::disc {
namespace {

namespace fs = std::filesystem;
const fs::path k_fixtures = PREPARE_FIXTURES;

class ReleaseTable : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("QUARN_TEST_RELEASES", (k_fixtures / "releases.json").string().c_str(), 1); }
};
[[maybe_unused]] auto* const g_table = ::testing::AddGlobalTestEnvironment(new ReleaseTable);

// Bytes this process has read so far, by the kernel's count.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

void place(const fs::path& image, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_hard_link(image, at);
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
    auto search = find_discs({downloads, games, downloads});
    const std::uint64_t read = bytes_read() - before;
    ::chmod((downloads / "locked").c_str(), 0700);

    std::set<std::string> found;
    for (const auto& info : search.found) found.insert(fs::path(info.path).lexically_relative(home).generic_string());
    std::set<std::string> expected{"Downloads/Velmora.iso", "Downloads/usa/Velmora (USA).iso",
                                   "Games/wii/pal/Velmora.wbfs", "Downloads/split/pal.part0.iso"};
    if (::geteuid() == 0) expected.insert("Downloads/locked/Velmora.iso");  // nothing is unreadable to root
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(search.complete);
    EXPECT_LT(read, 64u << 20) << "only headers are read, never a whole file";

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

}  // namespace
}  // namespace quarn::disc
