// The record of the game's files (its text, and what it refuses) and the check of a game folder
// against it: each kind of damage alone, extra files, a folder without a record, and the
// launcher's own pending archive edits, which are put back rather than taken for damage.
#include <gtest/gtest.h>

#include <fstream>

#include "episodes/direct.h"
#include "episodes/menugen_runner.h"
#include "game_files/game_files.h"
#include "prompts/prompt_fixtures.h"
#include "prompts/prompts.h"

namespace quarn::game_files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds small game folders, lets check_game() record them, then changes them and checks again.
// The first check of a folder writes the record, and the second compares the files with it, so the
// order record_now(), change, check_game() matters: a change made earlier would be recorded as the
// right state. The record's text form is tested by itself, without a folder. The last test changes
// the archive through the launcher's own edits, which the check has to put back before it
// compares.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a caller reads or checks it.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string contents(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small game folder: system files, nested files, an empty one, and `archive` as files/default.rcf.
fs::path make_game(const std::string& name, const fs::path& archive = {}) {
    fs::path game = testing::fresh_test_dir("game-files-" + name);
    // The sizes matter: 1088 + 5000 + 300000 + 70001 + 0 = 376089 bytes, the total that the
    // progress test expects. Changing one means changing that number too.
    put(game / "sys" / "boot.bin", std::string(0x440, 'b'));
    put(game / "sys" / "main.dol", std::string(5000, 'd'));
    put(game / "files" / "sound.rcf", std::string(300000, 's'));
    put(game / "files" / "audio" / "bgm" / "title.brstm", std::string(70001, 't'));
    put(game / "files" / "empty.bin", "");
    // The archive is copied, so edits made in the game folder leave the source file alone.
    if (!archive.empty()) fs::copy_file(archive, game / "files" / "default.rcf");
    // Lies outside sys and files, so it must appear neither in the file count nor among the extra
    // files.
    put(game / ".quarn-launcher-ready", "not a game file");
    return game;
}

// The first check of a folder without a record makes one from its files.
void record_now(const fs::path& game) {
    auto first = check_game(game, nullptr);
    ASSERT_TRUE(first) << first.error();
    // Proves that the folder had no record before, so the later check compares against the files
    // as they are now.
    ASSERT_TRUE(first->record_made);
    ASSERT_TRUE(first->intact());
}

TEST(GameRecord, TextKeepsEveryNameByteAndRefusesDamage) {
    GameRecord record;
    // The names hold what a line-based text could lose: the escape sign itself, a newline, a
    // control byte, a byte that is not valid UTF-8, and spaces, which also separate the fields.
    record.files = {{"sys/main.dol", 5000, std::string(32, 'a')},
                    {"files/100%\n\x01 weird \xff name.bin", 0, digest_hex({})},
                    {"files/ü/naïve.txt", 12, digest_hex(Bytes{1, 2, 3})}};
    auto text = record_text(record);
    auto back = parse_record(text);
    ASSERT_TRUE(back) << back.error();
    // Must stop the test on a mismatch, since the loop indexes three entries.
    ASSERT_EQ(back->files.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->files[i].path, record.files[i].path);
        EXPECT_EQ(back->files[i].size, record.files[i].size);
        EXPECT_EQ(back->files[i].digest, record.files[i].digest);
    }
    EXPECT_EQ(digest_hex({}), "99aa06d3014798d86001c324468d497f") << "XXH3-128 of nothing";

    // Apart from the first two, each text is the valid record plus one bad line, so that line
    // alone must cause the refusal of the whole record.
    const std::string bad[] = {
        text.substr(0, text.size() - 1),                             // cut inside the last line
        "quarn-game-files 2 xxh3-128\n",                             // another version
        text + "zz" + std::string(30, '0') + " 1 files/a\n",         // not hex
        text + std::string(32, '0') + " -1 files/a\n",               // not a size
        text + std::string(32, '0') + " 1 files/../../x\n",          // out of the folder
        text + std::string(32, '0') + " 1 .quarn-launcher-ready\n",  // not a game file
        text + std::string(32, '0') + " 1 files/%4\n",               // broken escape
    };
    for (const auto& b : bad) EXPECT_FALSE(parse_record(b)) << b;
}

TEST(CheckGame, NamesEachKindOfDamageAndListsExtraFilesWithoutTouchingThem) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> damaged, missing, extra;
    };
    const Case cases[] = {
        {"flipped",
         [](const fs::path& g) {
             // Opening for both in and out keeps the existing contents; out alone would empty the
             // file. One byte changes and the size stays 300000, so only the digest can reveal it.
             std::fstream f(g / "files" / "sound.rcf", std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(123456);
             f.put('X');
         },
         {"files/sound.rcf"},
         {},
         {}},
        {"truncated",
         [](const fs::path& g) { fs::resize_file(g / "files" / "audio" / "bgm" / "title.brstm", 70000); },
         {"files/audio/bgm/title.brstm"},
         {},
         {}},
        {"deleted", [](const fs::path& g) { fs::remove(g / "sys" / "main.dol"); }, {}, {"sys/main.dol"}, {}},
        {"deleted-empty",
         [](const fs::path& g) { fs::remove(g / "files" / "empty.bin"); },
         {},
         {"files/empty.bin"},
         {}},
        {"folder-instead",
         [](const fs::path& g) {
             // Something still exists under the recorded name, but a folder is no file, so the
             // entry counts as missing and not as damaged.
             fs::remove(g / "files" / "empty.bin");
             fs::create_directory(g / "files" / "empty.bin");
         },
         {},
         {"files/empty.bin"},
         {}},
        {"extra",
         [](const fs::path& g) {
             put(g / "files" / "mods" / "mine.txt", "mine");
             put(g / "sys" / "notes.txt", "mine");
         },
         {},
         {},
         {"files/mods/mine.txt", "sys/notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own folder, so damage from one cannot show up in the next.
        fs::path game = make_game(c.name);
        record_now(game);
        c.damage(game);
        std::vector<std::uint64_t> seen;
        auto check = check_game(game, [&](std::uint64_t done, std::uint64_t total, const std::string&) {
            EXPECT_LE(done, total);
            seen.push_back(done);
        });
        ASSERT_TRUE(check) << check.error();
        // The record from the first check must be used again; making a new one would accept the
        // damage as correct.
        EXPECT_FALSE(check->record_made);
        EXPECT_EQ(check->files, 5u);
        EXPECT_EQ(check->damaged, c.damaged);
        EXPECT_EQ(check->missing, c.missing);
        EXPECT_EQ(check->extra, c.extra);
        ASSERT_FALSE(seen.empty());
        // Holds for missing and shortened files too: with sys/main.dol deleted, its 5000 bytes
        // still count towards the final 376089.
        EXPECT_EQ(seen.back(), 376089u) << "the last report covers every recorded byte";
        for (const auto& extra : c.extra) EXPECT_EQ(contents(game / record_path_to_fs(extra)), "mine");
    }
}

TEST(CheckGame, ADamagedRecordIsAnErrorNotAVerdict) {
    fs::path game = make_game("bad-record");
    record_now(game);
    // The header line is followed by a line that is no entry. The check must return an error here,
    // neither replacing the record nor reporting the game's files as damaged.
    put(game / std::string(k_record_name), "quarn-game-files 1 xxh3-128\nnonsense\n");
    auto check = check_game(game, nullptr);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "The record of the game's files is damaged.");
}

TEST(CheckGame, PendingArchiveEditsAreUndoneNotReported) {
    // A direct start leaves the menu script rewritten and its undo record beside the archive.
    fs::path menus = testing::menugen_work_dir("game-files-menus");
    testing::run_menugen({"--out", testing::host(menus / "default.rcf")});
    fs::path game = make_game("direct", menus / "default.rcf");
    // Recorded before the direct start, so the record describes the prepared archive and only an
    // undone edit can match it.
    record_now(game);
    const std::string prepared = contents(game / "files" / "default.rcf");
    ASSERT_TRUE(episodes::apply_direct_start(game / "files" / "default.rcf", "L3_E1A"));
    // Without a real change to the archive, the intact result below would prove nothing.
    ASSERT_NE(contents(game / "files" / "default.rcf"), prepared);
    auto check = check_game(game, nullptr);
    ASSERT_TRUE(check) << check.error();
    EXPECT_TRUE(check->intact());
    // The undo record lay inside files, so an empty list shows that it went away with the edit.
    // The front() call runs only when the expectation fails, hence never on an empty list.
    EXPECT_TRUE(check->extra.empty()) << check->extra.front();
    EXPECT_EQ(contents(game / "files" / "default.rcf"), prepared);

    // The prompt fallback leaves pictures in the game font and its record beside the archive.
    fs::path fonts = testing::fresh_test_dir("game-files-font");
    auto font = testing::make_font_archive(fonts);
    game = make_game("prompts", font.archive);
    record_now(game);
    auto replaced = prompts::patch_archive_prompts(game / "files" / "default.rcf", prompts::PadFamily::Xbox, {});
    ASSERT_TRUE(replaced) << replaced.error();
    // At least one picture must have been replaced, or the check would have no edit to put back.
    ASSERT_GT(*replaced, 0);
    check = check_game(game, nullptr);
    ASSERT_TRUE(check) << check.error();
    EXPECT_TRUE(check->intact());
    EXPECT_TRUE(check->extra.empty()) << check->extra.front();
}

}  // namespace
}  // namespace quarn::game_files
