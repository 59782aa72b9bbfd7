// Direct start and its undo on menugen archives: byte-exact round trips, the record, damage, and stops part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "episodes/chapters.h"
#include "episodes/direct.h"
#include "menugen_runner.h"
#include "platform/process.h"

namespace quarn::episodes {
namespace {
namespace fs = std::filesystem;
using testing::file_bytes;
using testing::host;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view k_damaged = "The record of the starting-episode edit is damaged.";

std::uint32_t le32_at(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}

class Direct : public ::testing::Test {
protected:
    void make(const std::vector<std::string>& extra = {}) {
        auto name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        dir = testing::menugen_work_dir("direct-" + name);
        archive = dir / "default.rcf";
        std::vector<std::string> arguments{"--out",           host(archive),
                                           "--script-out",    host(dir / "script.bin"),
                                           "--info-out",      host(dir / "info.json"),
                                           "--expect-direct", "SoundTest=" + host(dir / "direct-SoundTest"),
                                           "--expect-direct", "L3_E1A=" + host(dir / "direct-L3_E1A"),
                                           "--expect-menu",   "L4_E2=" + host(dir / "menu-L4_E2")};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        testing::run_menugen(arguments);
        prepared = file_bytes(archive);
        script = file_bytes(dir / "script.bin");
        info = testing::read_json(dir / "info.json");
        for (const auto& m : info["boot_movies"]) movies.push_back(m["offset"].get<std::size_t>());
    }
    Bytes script_in_archive(std::size_t size) const {
        auto all = file_bytes(archive);
        auto offset = info["script_offset"].get<std::size_t>();
        return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                     all.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    // The record of the prepared archive, as the layout describes it.
    Bytes prepared_record() const {
        Bytes r{'Z', 'K', 'D', 'I', 'R', 'E', 'C', 'T'};
        auto be = [&](std::uint64_t v, int n) {
            for (int s = (n - 1) * 8; s >= 0; s -= 8) r.push_back(static_cast<std::uint8_t>(v >> s));
        };
        be(script.size(), 4);
        r.insert(r.end(), script.begin(), script.end());
        be(movies.size(), 4);
        for (auto offset : movies) {
            be(offset, 8);
            be(le32_at(prepared, offset + 8), 4);
            be(le32_at(prepared, offset + 16), 4);
        }
        return r;
    }
    fs::path record() const { return direct_record_path(archive); }
    // Runs the episode step in another process, which stops itself at `point`.
    int run_stopped(const std::string& point, const std::string& episode) {
        platform::ProcessOptions options;
        options.program = STOP_HELPER;
        options.arguments = {archive.string()};
        if (!episode.empty()) options.arguments.push_back(episode);
        options.environment_changes = {
            {"QUARN_TEST_DIRECT_STOP_AT", point.empty() ? std::nullopt : std::optional<std::string>(point)}};
        auto helper = platform::Process::spawn(options);
        if (!helper) return -1;
        auto status = helper->wait();
        return status && status->signal == 0 ? status->code : -1;
    }

    fs::path dir, archive;
    Bytes prepared, script;
    nlohmann::json info;
    std::vector<std::size_t> movies;
};

TEST_F(Direct, DirectStartThenPlainLaunchRestoresThePreparedFile) {
    make();
    ASSERT_TRUE(prepare_episode_start(archive, "SoundTest", false, false, false));  // test levels always go direct
    auto expected = file_bytes(dir / "direct-SoundTest");
    EXPECT_EQ(script_in_archive(expected.size()), expected);
    auto after = file_bytes(archive);
    for (auto offset : movies) {
        EXPECT_EQ(le32_at(after, offset + 8), 1u);
        EXPECT_EQ(le32_at(after, offset + 16), 1u);
    }
    EXPECT_EQ(file_bytes(record()), prepared_record());
    // Only the script, its directory size and the three movies' counts changed.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < after.size(); ++i) differing += after[i] != prepared[i];
    EXPECT_LT(differing, info["script_slot"].get<std::size_t>() + 4 + 3 * 8);

    ASSERT_TRUE(prepare_episode_start(archive, std::nullopt, std::nullopt, false, true));
    EXPECT_EQ(file_bytes(archive), prepared);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Direct, TwoDirectStartsLeaveOneRecordOfThePreparedArchive) {
    make();
    ASSERT_TRUE(prepare_episode_start(archive, "SoundTest", true, false, false));
    ASSERT_TRUE(prepare_episode_start(archive, "L3_E1A", std::nullopt, false, true));
    auto expected = file_bytes(dir / "direct-L3_E1A");
    EXPECT_EQ(script_in_archive(expected.size()), expected);
    EXPECT_EQ(file_bytes(record()), prepared_record());
    ASSERT_TRUE(undo_direct_start(archive));
    EXPECT_EQ(file_bytes(archive), prepared);
}

TEST_F(Direct, MenuModeAndSaveStates) {
    make();
    // Skip menus off (by the argument, then by the setting): through the menus, no record.
    ASSERT_TRUE(prepare_episode_start(archive, "L4_E2", false, false, true));
    EXPECT_EQ(script_in_archive(script.size()), file_bytes(dir / "menu-L4_E2"));
    EXPECT_FALSE(fs::exists(record()));
    ASSERT_TRUE(prepare_episode_start(archive, "L4_E2", std::nullopt, false, false));
    EXPECT_FALSE(fs::exists(record()));
    // A save state drops the episode: the archive is as prepared, menus back at the first episode.
    ASSERT_TRUE(prepare_episode_start(archive, "L3_E1A", true, true, true));
    EXPECT_EQ(file_bytes(archive), prepared);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Direct, SlotExactlyFilledIsWrittenOneByteShortIsRefused) {
    make();
    const auto needed = info["direct_lengths"]["SoundTest"].get<std::size_t>();
    make({"--script-slot", std::to_string(needed - 1)});
    auto result = apply_direct_start(archive, "SoundTest");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The edited menu script does not fit in the archive.");
    EXPECT_EQ(file_bytes(archive), prepared);
    EXPECT_FALSE(fs::exists(record()));

    make({"--script-slot", std::to_string(needed)});
    ASSERT_TRUE(apply_direct_start(archive, "SoundTest"));
    auto expected = file_bytes(dir / "direct-SoundTest");
    EXPECT_EQ(script_in_archive(expected.size()), expected);
    ASSERT_TRUE(undo_direct_start(archive));
    EXPECT_EQ(file_bytes(archive), prepared);
}

TEST_F(Direct, RefusalsLeaveEverythingAsItWas) {
    make();
    EXPECT_EQ(apply_direct_start(archive, "l1_e1").error(), "Unknown episode l1_e1.");
    EXPECT_EQ(apply_direct_start(archive, "SOUNDTEST").error(), "Unknown episode SOUNDTEST.");
    EXPECT_EQ(file_bytes(archive), prepared);
    EXPECT_FALSE(fs::exists(record()));

    auto broken = script;
    std::string_view boot = "LoadPersistentPostBootUp";
    auto at = std::search(broken.begin(), broken.end(), boot.begin(), boot.end());
    ASSERT_NE(at, broken.end());
    *at = 'l';
    testing::put_file_bytes(dir / "broken.bin", broken);
    testing::run_menugen({"--out", host(archive), "--script-file", host(dir / "broken.bin")});
    auto before = file_bytes(archive);
    EXPECT_EQ(apply_direct_start(archive, "L2_E1").error(),
              "The game's menu script has an unexpected layout, so it cannot start straight in an episode.");
    EXPECT_EQ(file_bytes(archive), before);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Direct, NoRecordNothingToUndoWithoutOpeningTheArchive) {
    EXPECT_TRUE(undo_direct_start("/nonexistent/quarn/default.rcf"));
}

// Records cut inside each field, and records that are not ours.
TEST_F(Direct, DamagedRecords) {
    make();
    ASSERT_TRUE(apply_direct_start(archive, "L3_E1A"));
    const Bytes edited = file_bytes(archive);
    const Bytes whole = file_bytes(record());
    const std::size_t movies_start = 16 + script.size();

    // Cut before the movie list is complete: nothing written, the message, the record kept.
    std::vector<std::size_t> head_cuts;
    for (std::size_t n = 0; n < movies_start; n += (n < 20 || n + 20 > movies_start) ? 1 : 97) head_cuts.push_back(n);
    for (std::size_t cut : head_cuts) {
        Bytes torn(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        testing::put_file_bytes(record(), torn);
        auto result = undo_direct_start(archive);
        ASSERT_FALSE(result) << "cut at " << cut;
        EXPECT_EQ(result.error(), k_damaged) << "cut at " << cut;
        EXPECT_EQ(file_bytes(archive), edited) << "cut at " << cut;
        EXPECT_EQ(file_bytes(record()), torn) << "cut at " << cut;
    }
    Bytes other = whole;
    other[7] = 'X';  // ZKDIRECX
    testing::put_file_bytes(record(), other);
    EXPECT_EQ(undo_direct_start(archive).error(), k_damaged);
    EXPECT_EQ(file_bytes(archive), edited);

    // Cut inside the movie list: the script and the whole entries before the cut are put back.
    for (std::size_t cut = movies_start + 16; cut < whole.size(); ++cut) {
        testing::put_file_bytes(archive, edited);
        Bytes torn(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        testing::put_file_bytes(record(), torn);
        auto result = undo_direct_start(archive);
        ASSERT_FALSE(result) << "cut at " << cut;
        EXPECT_EQ(result.error(), k_damaged);
        const std::size_t whole_entries = (cut - movies_start) / 16;
        auto now = file_bytes(archive);
        EXPECT_EQ(script_in_archive(script.size()), script) << "cut at " << cut;
        for (std::size_t i = 0; i < movies.size(); ++i) {
            const std::uint32_t expect = i < whole_entries ? le32_at(prepared, movies[i] + 8) : 1u;
            EXPECT_EQ(le32_at(now, movies[i] + 8), expect) << "cut at " << cut << ", movie " << i;
            EXPECT_EQ(le32_at(now, movies[i] + 16), i < whole_entries ? le32_at(prepared, movies[i] + 16) : 1u);
        }
        EXPECT_TRUE(fs::exists(record()));
    }

    // The whole record puts everything back and goes away.
    testing::put_file_bytes(archive, edited);
    testing::put_file_bytes(record(), whole);
    ASSERT_TRUE(undo_direct_start(archive));
    EXPECT_EQ(file_bytes(archive), prepared);
    EXPECT_FALSE(fs::exists(record()));
}

// What may sit under the record's name besides a record: nothing of ours under another kind of
// entry, so it is no record; a file too large to be one stands for changed bytes all the same.
// None of them holds the launch up or changes the archive.
TEST_F(Direct, AnEntryThatIsNoRecordIsPassedOverAndAnOversizedOneRefused) {
    make();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string error;  // empty: nothing to undo
    };
    std::vector<Case> cases{
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, ""},
        {"a sparse 3 GB file",
         [](const fs::path& p) {
             testing::put_file_bytes(p, {});
             fs::resize_file(p, 3ull << 30);
         },
         std::string(k_damaged) + " File too large."},
    };
#ifndef _WIN32
    // MinGW's runtime makes neither named pipes nor symbolic links.
    cases.push_back({"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""});
    cases.push_back({"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, ""});
#endif
    for (const auto& c : cases) {
        fs::remove_all(record());
        c.plant(record());
        auto undone = undo_direct_start(archive);
        if (c.error.empty()) {
            EXPECT_TRUE(undone) << c.name << ": " << undone.error();
        } else {
            ASSERT_FALSE(undone) << c.name;
            EXPECT_EQ(undone.error(), c.error) << c.name;
        }
        EXPECT_EQ(file_bytes(archive), prepared) << c.name;
    }
    fs::remove_all(record());
}

TEST_F(Direct, RecordParserReadsWhatTheWriterWrites) {
    std::vector<BootMovieEntry> list{{0x1'0000'0004ULL, 7, 9}, {64, 0xFFFFFFFFu, 0}};
    Bytes s{1, 2, 3};
    auto bytes = direct_record_bytes(s, list);
    auto parsed = parse_direct_record(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(Bytes(parsed->script.begin(), parsed->script.end()), s);
    EXPECT_EQ(parsed->movies, list);
    EXPECT_FALSE(parsed->cut);
    // A count far beyond what is there is read as a cut list, not trusted for memory.
    bytes[12 + 3] = 0xFF, bytes[12 + 4] = 0xFF, bytes[12 + 5] = 0xFF, bytes[12 + 6] = 0xFF;
    parsed = parse_direct_record(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->cut);
    EXPECT_EQ(parsed->movies, list);
}

// The launcher killed at each point of a direct start (and of the undo of one); the next plain
// launch gives back the prepared bytes exactly.
TEST_F(Direct, StoppedPartWayTheNextLaunchRestoresThePreparedArchive) {
    make();
    for (const char* point : {"after-record", "after-script", "after-movie"}) {
        ASSERT_EQ(run_stopped(point, "SoundTest"), 86) << point;
        EXPECT_EQ(file_bytes(record()), prepared_record()) << point;
        // Stopped before the first archive write, the archive is still as prepared.
        EXPECT_EQ(file_bytes(archive) == prepared, std::string_view(point) == "after-record") << point;
        ASSERT_TRUE(prepare_episode_start(archive, std::nullopt, std::nullopt, false, true)) << point;
        EXPECT_EQ(file_bytes(archive), prepared) << point;
        EXPECT_FALSE(fs::exists(record())) << point;
    }
    // Stopped inside the undo: the record stays, and the undo runs again whole.
    ASSERT_EQ(run_stopped("", "L3_E1A"), 0);
    ASSERT_EQ(run_stopped("undo-after-script", ""), 86);
    EXPECT_TRUE(fs::exists(record()));
    ASSERT_EQ(run_stopped("", ""), 0);
    EXPECT_EQ(file_bytes(archive), prepared);
    EXPECT_FALSE(fs::exists(record()));

    // Stopped before the edit, then a direct start right away: still one record of the prepared file.
    ASSERT_EQ(run_stopped("after-script", "L3_E1A"), 86);
    ASSERT_EQ(run_stopped("", "SoundTest"), 0);
    EXPECT_EQ(file_bytes(record()), prepared_record());
    ASSERT_EQ(run_stopped("", ""), 0);
    EXPECT_EQ(file_bytes(archive), prepared);
}

// A launcher killed while writing the record leaves at most a torn temporary file beside it,
// never a torn record: the next direct starts work.
TEST_F(Direct, TornTemporaryRecordIsHarmless) {
    make();
    auto whole = [&] {
        EXPECT_TRUE(apply_direct_start(archive, "SoundTest"));
        auto bytes = file_bytes(record());
        EXPECT_TRUE(undo_direct_start(archive));
        return bytes;
    }();
    auto temp = record();
    temp += ".tmp";
    testing::put_file_bytes(temp, Bytes(whole.begin(), whole.begin() + 21));
    ASSERT_TRUE(prepare_episode_start(archive, "L3_E1A", true, false, true));
    EXPECT_EQ(file_bytes(record()), prepared_record());
    EXPECT_FALSE(fs::exists(temp));
    ASSERT_TRUE(prepare_episode_start(archive, std::nullopt, std::nullopt, false, true));
    EXPECT_EQ(file_bytes(archive), prepared);
}

// The temporary record's name is fixed; a link planted under it must not take the record. (Linux
// only: MinGW's C++ library cannot make symbolic links.)
#ifndef _WIN32
TEST_F(Direct, ALinkPlantedUnderTheTemporaryRecordIsNotFollowed) {
    make();
    fs::path victim = dir / "victim";
    testing::put_file_bytes(victim, Bytes{'k', 'e', 'e', 'p'});
    auto temp = record();
    temp += ".tmp";
    fs::create_symlink(victim, temp);
    ASSERT_TRUE(prepare_episode_start(archive, "SoundTest", false, false, false));
    EXPECT_EQ(file_bytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(file_bytes(record()), prepared_record());
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(record())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}
#endif

}  // namespace
}  // namespace quarn::episodes
