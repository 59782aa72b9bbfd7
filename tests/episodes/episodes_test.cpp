// The episode catalogue, the menu start episode edit and the menu script rewrite, on menugen fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "episodes/chapters.h"
#include "episodes/direct.h"
#include "menugen_runner.h"

namespace quarn::episodes {
namespace {
namespace fs = std::filesystem;
using testing::file_bytes;
using testing::host;
using Bytes = std::vector<std::uint8_t>;

// Replaces the first occurrence of `from` (same length as `to` unless `resize`); fails the test when absent.
bool same_byte(std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }

// Works on its own copy and returns it, so the caller's script stays usable for the next mutation.
// The two patterns may differ in length, since the old bytes are erased before the new ones go in.
// A missing pattern records a failure but still returns the script unchanged.
Bytes replaced(Bytes s, std::string_view from, std::string_view to) {
    auto at = std::search(s.begin(), s.end(), from.begin(), from.end(), same_byte);
    EXPECT_NE(at, s.end()) << "pattern not in the script: " << from;
    if (at == s.end()) return s;
    // Kept as an index because the erase invalidates the iterator.
    auto pos = at - s.begin();
    s.erase(s.begin() + pos, s.begin() + pos + static_cast<std::ptrdiff_t>(from.size()));
    s.insert(s.begin() + pos, to.begin(), to.end());
    return s;
}

// Overwrites in place, so both patterns must have the same length; a longer replacement could run
// past the end. Each search starts again from the front, so the replacement must not bring the old
// pattern back, or the loop would not finish. Unlike replaced, it reports nothing when the pattern
// is absent.
Bytes replaced_all(Bytes s, std::string_view from, std::string_view to) {
    for (;;) {
        auto at = std::search(s.begin(), s.end(), from.begin(), from.end(), same_byte);
        if (at == s.end()) return s;
        auto pos = at - s.begin();
        std::copy(to.begin(), to.end(), s.begin() + pos);
    }
}

// Four bytes, highest first, as the script stores the length before a name: be(9) gives 00 00 00
// 09, which goes in front of the nine letters of TitleDone.
std::string be(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Cuts the script out of the archive at the offset and size noted when the archive was generated.
// It therefore suits edits that keep the script's place and length, as the menu edit does.
Bytes member_bytes(const fs::path& archive, const nlohmann::json& info) {
    Bytes all = file_bytes(archive);
    auto offset = info.at("script_offset").get<std::size_t>();
    auto size = info.at("script_size").get<std::size_t>();
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                 all.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// The script and info are read once, at generation. They keep describing the prepared archive
// after a test has edited the file.
struct Fixture {
    fs::path dir, archive;
    Bytes script;
    nlohmann::json info;
};

// The name selects a work folder that is emptied first, so fixtures alive at the same time need
// different names. Extra options go after the standard ones.
Fixture make_fixture(const std::string& name, const std::vector<std::string>& extra = {}) {
    Fixture f;
    f.dir = testing::menugen_work_dir(name);
    f.archive = f.dir / "default.rcf";
    std::vector<std::string> arguments{
        "--out", host(f.archive), "--script-out", host(f.dir / "script.bin"), "--info-out", host(f.dir / "info.json")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    testing::run_menugen(arguments);
    f.script = file_bytes(f.dir / "script.bin");
    f.info = testing::read_json(f.dir / "info.json");
    return f;
}

// ---- catalogue ----

TEST(Chapters, WithoutAGameTheTwentyEpisodesInOrder) {
    // The path does not exist, yet the fixed episodes are still listed; only the test levels
    // depend on an archive.
    auto chapters = list_chapters("/nonexistent/quarn/files/default.rcf");
    ASSERT_EQ(chapters.size(), 20u);
    for (std::uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(chapters[i].number, i + 1);
        // The world is the digit after the L, so L3_E1B belongs to world 3.
        EXPECT_EQ(chapters[i].world, static_cast<std::uint32_t>(chapters[i].id[1] - '0'));
        EXPECT_FALSE(chapters[i].dev);
    }
    // The number is the place in the whole list, not something read from the code: L2_E1 is fifth,
    // and L3_E1B has a number of its own, 10.
    EXPECT_EQ(chapters[4], (Chapter{"L2_E1", 5, 2, false}));
    EXPECT_EQ(chapters[9], (Chapter{"L3_E1B", 10, 3, false}));
    EXPECT_EQ(chapters[19], (Chapter{"L5_E3", 20, 5, false}));
    EXPECT_EQ(chapters_json({chapters[9]}).dump(), R"([{"id":"L3_E1B","number":10,"world":3,"dev":false}])");
}

TEST(Chapters, TestLevelsInCatalogueOrderWhateverTheArchiveOrder) {
    auto all = make_fixture("chapters-all");
    auto chapters = list_chapters(all.archive);
    // Twenty episodes plus the three test levels, which carry number 0 and world 0 and are told
    // apart by the dev flag.
    ASSERT_EQ(chapters.size(), 23u);
    EXPECT_EQ(chapters[20], (Chapter{"CombatArena01", 0, 0, true}));  // stored as "LEVELS\CombatArena01\..."
    EXPECT_EQ(chapters[21], (Chapter{"SoundTest", 0, 0, true}));
    EXPECT_EQ(chapters[22], (Chapter{"AI_pathfind", 0, 0, true}));

    // Only "levels\SoundTest2\x" is left, which names no test level.
    auto none = make_fixture("chapters-none", {"--test-levels", ""});
    EXPECT_EQ(list_chapters(none.archive).size(), 20u);
    auto one = make_fixture("chapters-one", {"--test-levels", "SoundTest"});
    auto chapters_one = list_chapters(one.archive);
    ASSERT_EQ(chapters_one.size(), 21u);
    EXPECT_EQ(chapters_one.back().id, "SoundTest");
}

TEST(Chapters, MembershipIsExact) {
    EXPECT_TRUE(is_known_episode("L3_E1A"));
    EXPECT_FALSE(is_known_episode("l1_e1"));
    EXPECT_FALSE(is_known_episode("L2_E3"));
    // Episodes and test levels are separate lists, and both lookups are case-sensitive.
    EXPECT_FALSE(is_known_episode("SoundTest"));
    EXPECT_TRUE(is_test_level("AI_pathfind"));
    EXPECT_FALSE(is_test_level("soundtest"));
}

// ---- menu start episode ----

TEST(MenuStart, WritesTheArgumentsAfterTheFirstAndLeavesTheRest) {
    auto f = make_fixture("menu-set");
    // The second run only supplies the expected scripts. Its archive goes to another name so that
    // the fixture's own archive stays as generated.
    testing::run_menugen({"--out", host(f.dir / "unused.rcf"), "--expect-menu",
                          "L3_E1A=" + host(f.dir / "menu-L3_E1A.bin"), "--expect-menu",
                          "L1_E2=" + host(f.dir / "menu-L1_E2.bin")});
    const Bytes before = file_bytes(f.archive);

    ASSERT_TRUE(set_menu_start_episode(f.archive, "L3_E1A"));
    EXPECT_EQ(member_bytes(f.archive, f.info), file_bytes(f.dir / "menu-L3_E1A.bin"));
    // Starts from the already edited script, so the edit must recognise its own earlier result and
    // not just the prepared one.
    ASSERT_TRUE(set_menu_start_episode(f.archive, "L1_E2"));
    EXPECT_EQ(member_bytes(f.archive, f.info), file_bytes(f.dir / "menu-L1_E2.bin"));

    // Setting what is there writes nothing at all: the archive keeps a time an hour back, which
    // any write would move whatever the file system's time resolution.
    fs::last_write_time(f.archive, fs::last_write_time(f.archive) - std::chrono::hours(1));
    // Read back rather than computed, since the file system may round the time it was given.
    const auto mtime = fs::last_write_time(f.archive);
    ASSERT_TRUE(set_menu_start_episode(f.archive, "L1_E2"));
    EXPECT_EQ(fs::last_write_time(f.archive), mtime);

    // L1_E1 is what the generated script holds, so setting it again must give back the whole
    // archive byte for byte.
    ASSERT_TRUE(set_menu_start_episode(f.archive, "L1_E1"));
    EXPECT_EQ(file_bytes(f.archive), before);
}

TEST(MenuStart, RefusesWhatItCannotDo) {
    auto f = make_fixture("menu-refuse");
    const Bytes before = file_bytes(f.archive);
    // A test level is refused here even though it is in the catalogue; the menu edit takes only
    // the numbered episodes.
    EXPECT_EQ(set_menu_start_episode(f.archive, "CombatArena01").error(), "Unknown episode CombatArena01.");
    EXPECT_EQ(set_menu_start_episode(f.archive, "l1_e1").error(), "Unknown episode l1_e1.");
    EXPECT_EQ(set_menu_start_episode(f.archive, "").error(), "Unknown episode .");
    EXPECT_EQ(file_bytes(f.archive), before);

    // Thirteen bytes long. The last case below cuts the script 12 bytes into its first occurrence,
    // which leaves out only the closing parenthesis. The unknown code used in the other cases is
    // written without the first space, so it also fills 13 bytes and nothing after it moves.
    const std::string_view first_menu = "( [[L1_E1]] )";
    const std::string layout =
        "The game's menu script has an unexpected layout, so the starting episode cannot be changed.";
    struct Case {
        const char* label;
        Bytes script;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"first recorded argument names another episode", replaced(f.script, "( [[L1_E3]] )", "( [[L1_E4]] )"),
         layout.c_str()},
        {"one recorded argument, the others unknown codes", replaced_all(f.script, "( [[L1_E1]] )", "([[L9_E9A]] )"),
         layout.c_str()},
        {"an unknown code is skipped, two arguments remain", replaced(f.script, "( [[L1_E1]] )", "([[L9_E9A]] )"),
         nullptr},
        {"the second argument cut by the end of the script",
         Bytes(f.script.begin(),
               std::search(f.script.begin(), f.script.end(), first_menu.begin(), first_menu.end()) + 12),
         layout.c_str()},
    };
    for (auto& c : cases) {
        auto dir = f.dir / "case";
        fs::create_directories(dir);
        testing::put_file_bytes(dir / "script.bin", c.script);
        // Builds a fresh archive around the mutated script, so the answer depends on the script
        // alone.
        testing::run_menugen({"--out", host(dir / "default.rcf"), "--script-file", host(dir / "script.bin")});
        const Bytes archive_before = file_bytes(dir / "default.rcf");
        // L2_E2 is in none of the arguments beforehand, so an accepted edit is bound to change the
        // archive, which the check for the accepted case relies on.
        auto result = set_menu_start_episode(dir / "default.rcf", "L2_E2");
        if (c.error) {
            ASSERT_FALSE(result) << c.label;
            EXPECT_EQ(result.error(), c.error) << c.label;
            EXPECT_EQ(file_bytes(dir / "default.rcf"), archive_before) << c.label;
        } else {
            EXPECT_TRUE(result) << c.label;
            EXPECT_NE(file_bytes(dir / "default.rcf"), archive_before) << c.label;
            // The unknown code is left as it was.
            auto after = file_bytes(dir / "default.rcf");
            std::string_view skipped = "([[L9_E9A]] )";
            EXPECT_NE(std::search(after.begin(), after.end(), skipped.begin(), skipped.end()), after.end());
        }
        // Every case uses the same folder, so it is cleared before the next one.
        fs::remove_all(dir);
    }
}

TEST(MenuStart, NoScriptOrNoArchive) {
#ifdef _WIN32
    const std::string missing = "Path not found.";  // Windows tells a missing folder from a missing file
#else
    const std::string missing = "No such file or directory";
#endif
    EXPECT_EQ(set_menu_start_episode("/nonexistent/default.rcf", "L1_E2").error(),
              "Could not open /nonexistent/default.rcf: " + missing);
}

// ---- the rewrite ----

TEST(Rewrite, EveryEpisodeAndTestLevelAsAssembled) {
    auto f = make_fixture("rewrite-all");
    std::vector<std::string> arguments{"--out", host(f.dir / "unused.rcf")};
    std::vector<std::string> codes(k_episode_codes.begin(), k_episode_codes.end());
    codes.insert(codes.end(), k_test_levels.begin(), k_test_levels.end());
    // One pair of arguments per code lets a single generator run write all the expected scripts.
    for (const auto& code : codes)
        arguments.insert(arguments.end(), {"--expect-direct", code + "=" + host(f.dir / ("direct-" + code))});
    testing::run_menugen(arguments);
    for (const auto& code : codes) {
        // The rewrite takes and returns bytes in memory, so no archive is touched here.
        auto rewritten = rewrite_menu_script(f.script, code);
        ASSERT_TRUE(rewritten) << code;
        EXPECT_EQ(*rewritten, file_bytes(f.dir / ("direct-" + code))) << code;
    }
}

TEST(Rewrite, LayoutsRefused) {
    auto f = make_fixture("rewrite-refused");
    // Anchors the four bytes that follow it in the pattern, so the same four bytes elsewhere in
    // the script are left alone.
    const std::string z20(20, 'Z');
    // Points eight bytes before the name. If the name were at 1000, this would be 992, and the
    // case that keeps 255 bytes from here would end the script at 1247.
    auto exit_to_level =
        std::search(f.script.begin(), f.script.end(), std::begin("ExitToLevel"), std::end("ExitToLevel") - 1) -
        f.script.begin() - 8;
    // The replacements keep the length, so each removes one landmark without shifting the others.
    // Patterns containing zero bytes are given an explicit size, such as 8 for four length bytes
    // plus Demo, because a plain literal would stop at the first zero. The last two cases keep the
    // script whole and vary only the episode.
    struct Case {
        const char* label;
        Bytes script;
        const char* episode;
    } cases[] = {
        {"no boot marker", replaced(f.script, "LoadPersistentPostBootUp", "LoadPersistentPostBootUq"), "L2_E1"},
        {"no demo entry after the boot marker",
         replaced(f.script, std::string("\0\0\0\4Demo", 8), std::string("\0\0\0\4Deno", 8)), "L2_E1"},
        {"no licence marker", replaced(f.script, "LicenseScreen", "LicenseScreem"), "L2_E1"},
        {"no title screen exit", replaced(f.script, "ExitTitleScreen", "ExitTitleScreeX"), "L2_E1"},
        {"no level exit", replaced(f.script, "ExitToLevel", "ExitToLeveX"), "L2_E1"},
        {"no level mark", replaced(f.script, "( [[L1_E3]] )", "( [[L1_E4]] )"), "L2_E1"},
        {"level exit too near the end", Bytes(f.script.begin(), f.script.begin() + exit_to_level + 255), "L2_E1"},
        {"title exit's block not followed by a string entry",
         replaced(f.script, "\x83\xA9\x36\x33" + be(9) + "TitleDone", "\xBC\x27\x35\x9D" + be(9) + "TitleDone"),
         "L2_E1"},
        {"level exit's block not followed by a name entry",
         replaced(f.script, "\xBC\x27\x35\x9D" + be(7) + "NewGame", "\x83\xA9\x36\x33" + be(7) + "NewGame"), "L2_E1"},
        {"nothing leads to the licence screen",
         replaced_all(f.script, z20 + std::string("\x11\xC0\x00\x02", 4), z20 + std::string("\x11\xC0\x00\x03", 4)),
         "L2_E1"},
        {"episode with a hyphen", f.script, "L1-E1"},
        {"empty episode", f.script, ""},
    };
    for (const auto& c : cases) EXPECT_FALSE(rewrite_menu_script(c.script, c.episode)) << c.label;
    // The untouched script is accepted, so each refusal above is its own mutation's doing.
    EXPECT_TRUE(rewrite_menu_script(f.script, "L2_E1"));
    // An empty script has none of the landmarks, so it is refused as well.
    EXPECT_FALSE(rewrite_menu_script({}, "L2_E1"));
}

// Together the cases fix the rule: the part after the last backslash must begin with a known
// prefix, underscore included, and end in .bik, in any letter case. So intro_dolby_.bik fails on
// its start, dolby.bik on the missing underscore, and a prefix that is only a folder name does not
// count.
TEST(Rewrite, BootMovieNames) {
    struct Case {
        const char* name;
        bool counts;
    } cases[] = {{"movies\\DOLBY_logo.BIK", true},
                 {"movies\\intro_dolby_.bik", false},
                 {"radical_a.bik", true},
                 {"x\\sierra_.bik", true},
                 {"x\\shadow_b.bik.bak", false},
                 {"x\\shadow_\\a.bik", false},
                 {"x\\Sierra_y.Bik", true},
                 {"dolby.bik", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_boot_movie_name(c.name), c.counts) << c.name;
}

}  // namespace
}  // namespace quarn::episodes
