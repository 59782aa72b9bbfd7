// Backups of the saves: what they hold, dedup, the keep rule, restore, undo of a deletion, and
// export and import with a table of hostile files.
#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "backups/backups.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace quarn::backups {
namespace {
namespace fs = std::filesystem;
using testsupport::put_file;
using testsupport::read_file;

// Every file under a folder with its bytes, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Keys use forward slashes on every platform, so they can be compared with literals such as
    // "savestates/c.tsstate" and handed to is_save_file. Comparing two of these maps finds added,
    // missing and altered files at once; empty folders don't appear.
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = read_file(e.path());
    return out;
}

// Counts the stored contents, not the backups: files with equal bytes share one object, so this
// number shows what a backup really added. A store that has no objects folder yet counts as 0.
std::size_t object_count(const Folders& f) {
    std::size_t n = 0;
    if (fs::exists(f.store / "objects"))
        for (const auto& e : fs::recursive_directory_iterator(f.store / "objects")) n += e.is_regular_file();
    return n;
}

// A profile with three save files and four files of the launcher's, a backup store beside it, and
// a clock that moves only when a test moves it.
struct Saves : ::testing::Test {
    // Must stay ahead of `folders`, whose initialisers call root.path(): members are initialised
    // in the order they are declared.
    testsupport::TempFolder root{"quarn-backups"};
    Folders folders{root.path() / "data" / "profile", root.path() / "data" / "backups"};
    BackupShared shared;
    std::uint64_t clock = 1'700'000'000'000;

    void SetUp() override {
        // Captures `this`, so each reading sees the clock's current value and a test sets the time
        // by assigning to `clock`.
        shared.now_ms = [this] { return clock; };
        // What the game keeps: states, and a save of its own deep in the profile.
        put_file(folders.profile / "savestates" / "a.tsstate", "state a");
        put_file(folders.profile / "savestates" / "a.json", R"({"format":1})");
        put_file(folders.profile / "nand" / "title" / "00010000" / "data" / "slot0.sav", std::string(5000, 's'));
        // What the launcher writes before each launch.
        put_file(folders.profile / "config.toml", "# generated");
        put_file(folders.profile / "nand" / "shared2" / "sys" / "SYSCONF", "SCv0");
        put_file(folders.profile / "input-maps" / "prompt-mode.txt", "auto");
        put_file(folders.profile / "render-wait.txt", "cv\n");
    }

    // Folds three outcomes into a string: the new backup's id, or empty when nothing had changed,
    // or empty with a recorded test failure when the backup went wrong. An empty return without a
    // failure therefore means that no backup was needed.
    std::string backup(std::string_view reason = "launch") {
        auto taken = take_backup(folders, shared, reason);
        EXPECT_TRUE(taken) << (taken ? "" : taken.error());
        return taken && *taken ? **taken : std::string();
    }

    // The profile without the launcher's files, which restores leave alone. Tests may change those
    // files between two calls and still compare the results.
    std::map<std::string, std::string> saves() {
        auto all = tree(folders.profile);
        std::erase_if(all, [](const auto& kv) { return !is_save_file(kv.first); });
        return all;
    }
};

// The near misses matter most: "config.toml.bak" and "input-mapsx/a" only begin like launcher
// files and must count as saves, or they would be missing from every backup. "CONFIG.TOML" shows
// that case is ignored, and "sys/other" that SYSCONF alone is left out of its folder.
TEST(SaveFiles, TheLaunchersOwnFilesAreLeftOutAndEverythingElseIsASave) {
    for (const char* save : {"savestates/a.tsstate", "savestates/a.bmp", "nand/title/00010000/data/slot0.sav",
                             "nand/shared2/sys/other", "settings/user.cfg", "config.toml.bak", "input-mapsx/a"})
        EXPECT_TRUE(is_save_file(save)) << save;
    for (const char* own :
         {"config.toml", "CONFIG.TOML", "nand/shared2/sys/SYSCONF", "render-wait.txt", ".render-wait-12-3.tmp",
          "input-map.txt", "input-map.txt.tmp-5-1", "input-maps/player-2.txt", "input-maps/prompt-mode.txt",
          "button-prompts.bin", "button-prompts.pending", ".restore-staging/0"})
        EXPECT_FALSE(is_save_file(own)) << own;
}

TEST_F(Saves, ABackupHoldsTheSavesOnceAndANewOneOnlyWhenTheyChanged) {
    std::string first = backup();
    ASSERT_FALSE(first.empty());
    std::size_t stored = object_count(folders);
    EXPECT_EQ(stored, 3u) << "the saves' three files, none of the launcher's";

    EXPECT_EQ(backup(), "") << "unchanged saves take no new backup";
    EXPECT_EQ(object_count(folders), stored);

    // A new state: a backup that stores only that file's content, the rest shared.
    put_file(folders.profile / "savestates" / "b.tsstate", "state b");
    // A launcher file changing is no change of the saves.
    put_file(folders.profile / "config.toml", "# changed");
    // The clock stands still through this test, so the order of the list can't lean on different
    // times: the later backup must still come first.
    std::string second = backup();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(object_count(folders), stored + 1);
    auto listed = list_backups(folders);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, second);
    // A state is reported once under its bare name, without folder or extension, and isn't counted
    // among the other files.
    EXPECT_EQ(listed[0].states_added, std::vector<std::string>{"b"});
    EXPECT_EQ(listed[0].other_files_changed, 0u);

    // The same size and content rewritten: its time changed, so it is read again, and found equal.
    put_file(folders.profile / "savestates" / "b.tsstate", "state b");
    EXPECT_EQ(backup(), "");
    // Same size, other content, within the clock's tick: still seen.
    put_file(folders.profile / "nand" / "title" / "00010000" / "data" / "slot0.sav", std::string(5000, 't'));
    // Size and clock are both as before, and only the 5000 letters differ, so a check that relied
    // on size and a coarse time would miss the change and lose this save from the backup.
    ASSERT_FALSE(backup().empty());
    EXPECT_EQ(list_backups(folders)[0].other_files_changed, 1u);
}

TEST_F(Saves, TheKeepRuleOverAMonthKeepsTheNewestAndOnePerDayAndWeek) {
    const std::uint64_t hour = 3600000, day = 24 * hour, start = clock;
    // Four launches a day for 35 days, each after the saves changed.
    for (int i = 0; i < 35 * 4; ++i) {
        // Six hours per step makes four backups a day and 140 in all, the last one 34.75 days
        // after the first. The changed state on the next line is needed, since an unchanged
        // profile would take no backup.
        clock = start + i * 6 * hour;
        put_file(folders.profile / "savestates" / "a.tsstate", "state " + std::to_string(i));
        ASSERT_FALSE(backup().empty());
    }
    auto kept = list_backups(folders);
    std::set<std::uint64_t> days, weeks;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(kept[i - 1].taken_ms, kept[i].taken_ms);
        }
        // Days and weeks are blocks counted from the Unix epoch, not from the current time, so two
        // backups less than 24 hours apart can fall on different days. The loops below divide the
        // clock in the same way.
        days.insert(kept[i].taken_ms / day);
        weeks.insert(kept[i].taken_ms / (7 * day));
        EXPECT_LT(clock - kept[i].taken_ms, 28 * day) << "nothing older than four weeks";
    }
    // The newest 10 (two and a half days), then one for each of the other days of the week, then
    // one for each older week.
    EXPECT_EQ(kept[0].taken_ms, clock);
    // Ten backups in a row span nine gaps of 6 hours, so the tenth is 54 hours old. Finding it at
    // exactly that age shows that none of the newest ten was dropped.
    EXPECT_EQ(kept[9].taken_ms, clock - 9 * 6 * hour);
    // The clock ends on day 19710, so each of the days 19704 to 19710 must still have a backup. In
    // the same way the weeks run from 2812 to 2815.
    for (std::uint64_t d = clock / day - 6; d <= clock / day; ++d) EXPECT_TRUE(days.count(d)) << "day " << d;
    for (std::uint64_t w = clock / (7 * day) - 3; w <= clock / (7 * day); ++w)
        EXPECT_TRUE(weeks.count(w)) << "week " << w;
    // An upper bound, not the exact number: the newest ten also fill some of the days and weeks,
    // so the three groups overlap.
    EXPECT_LE(kept.size(), 10u + 7u + 4u);
    // Content of dropped backups is gone from the store: one object per kept state, plus the two
    // unchanged files.
    EXPECT_EQ(object_count(folders), kept.size() + 2);
}

TEST_F(Saves, TheSizeLimitDropsTheOldestButNeverTheNewest) {
    // Each backup adds a new 10000-byte file, while the 5000-byte save is stored once for all of
    // them. Two backups need a little over 25000 bytes and a third would need 35000, so the limit
    // leaves two.
    shared.limit_bytes = 30000;
    for (int i = 0; i < 6; ++i) {
        clock += 1000;
        put_file(folders.profile / "big.sav", std::string(10000, static_cast<char>('a' + i)));
        ASSERT_FALSE(backup().empty());
    }
    EXPECT_LE(store_bytes(folders), 30000u);
    EXPECT_EQ(list_backups(folders).size(), 2u) << "two of 10 kB plus the 5 kB shared file";
    // No backup fits into one byte, so the rule for the newest has to win over the limit: the
    // older ones go and the one just taken stays.
    shared.limit_bytes = 1;
    put_file(folders.profile / "big.sav", "x");
    ASSERT_FALSE(backup().empty());
    EXPECT_EQ(list_backups(folders).size(), 1u);
}

TEST_F(Saves, ARestoreBringsBackTheSavesByteForByteAfterBackingUpTheCurrentOnes) {
    auto before = saves();
    // Taken while the saves equal `before`; the id is kept because the restore below takes a
    // backup of its own, after which this one is no longer the newest.
    std::string old = backup();
    // Played on: a state added, one removed, the game's own save rewritten, a new folder of saves.
    put_file(folders.profile / "savestates" / "b.tsstate", "state b");
    // A restore that only copied files back would pass with additions alone or changes alone. With
    // one file removed, one rewritten and two added, it has to recreate, overwrite and delete.
    fs::remove(folders.profile / "savestates" / "a.tsstate");
    put_file(folders.profile / "nand" / "title" / "00010000" / "data" / "slot0.sav", "later");
    put_file(folders.profile / "extra" / "new.sav", "new");
    auto after = saves();
    put_file(folders.profile / "config.toml", "# launcher's");

    // Puts the backup that the restore takes at a later time than the one being restored, so the
    // list below has a clear newest entry.
    clock += 1000;
    ASSERT_TRUE(restore_backup(folders, shared, old));
    EXPECT_EQ(saves(), before);
    EXPECT_EQ(read_file(folders.profile / "config.toml"), "# launcher's") << "the launcher's files are not saves";
    // The staging folder lies inside the profile and restore.json inside the store. Both belong to
    // a restore in progress, so neither may be left once it has succeeded.
    EXPECT_FALSE(fs::exists(folders.profile / ".restore-staging"));
    EXPECT_FALSE(fs::exists(folders.store / "restore.json"));

    // The saves replaced are a backup of their own, and restoring it brings them back.
    auto listed = list_backups(folders);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].reason, "restore");
    // The backup taken by the first restore has to be complete: going back to it must delete
    // a.tsstate again and return b.tsstate, the rewritten save and the new folder.
    ASSERT_TRUE(restore_backup(folders, shared, listed[0].id));
    EXPECT_EQ(saves(), after);

    // An id that was never given out and one that is shaped like a path get the same answer, so
    // callers have one case to handle and the text never shows which it was.
    EXPECT_EQ(restore_backup(folders, shared, "b99999999").error(), "That backup no longer exists.");
    EXPECT_EQ(restore_backup(folders, shared, "../../etc").error(), "That backup no longer exists.");
}

TEST_F(Saves, ADeletedStateComesBackByteForByteFromTheBackupTakenBeforeTheDeletion) {
    // The length is given because the data has a zero as its third byte; built from the bare
    // literal, the string would end after "BM". The picture then also tests that zeros survive the
    // store.
    put_file(folders.profile / "savestates" / "a.bmp", std::string("BM\0\x01\x02", 5));
    auto before = saves();
    ASSERT_FALSE(backup("delete").empty());
    // A state is up to three files with one stem, and all of them go. The comparison below fails
    // if restore_state brings back the .tsstate without its .json and .bmp.
    for (const char* ext : {".tsstate", ".json", ".bmp"})
        fs::remove(folders.profile / "savestates" / ("a" + std::string(ext)));
    put_file(folders.profile / "savestates" / "c.tsstate", "made since");
    ASSERT_TRUE(restore_state(folders, "a"));
    auto now = saves();
    // This state was made after the backup and isn't in `before`, so it is taken out of the map
    // before the two are compared.
    now.erase("savestates/c.tsstate");
    EXPECT_EQ(now, before);
    EXPECT_EQ(restore_state(folders, "zz").error(), "No backup holds that save state any more.");
}

// --- Export and import -------------------------------------------------------------------------

// A zip written byte by byte, sharing nothing with the launcher's reader or writer, so a file can
// say whatever a hostile one would.
struct RawEntry {
    std::string name;
    std::string data;
    // Type and permission bits as Unix keeps them, in octal: 0100644 is a regular file, and the
    // 0120777 used below is a symbolic link whose target is the entry's data.
    std::uint32_t unix_mode = 0100644;
    // The largest value means that no other size is claimed and the headers use the data's real
    // length.
    std::uint64_t declared = UINT64_MAX;  // the size the headers claim, when it is a lie
};

// Writes the low byte first, as zip fields are stored, and drops what doesn't fit: le(out, 0x0800,
// 2) appends 00 and then 08. `bytes` may be at most 8, the width of v.
void le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Writes each entry's header and data to `out` while collecting its central directory record in
// `directory`, which is appended once all entries are out. Data is stored uncompressed, so its
// bytes are in the file as given and both size fields carry the same number.
std::string raw_zip(const std::vector<RawEntry>& entries) {
    std::string out, directory;
    for (const auto& e : entries) {
        // Must be taken before the local header is written, because the directory record points
        // back to where that header starts.
        std::uint64_t offset = out.size();
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        bool big = e.declared != UINT64_MAX;
        std::uint64_t size = big ? e.declared : e.data.size();
        std::string extra;
        // A claimed size goes into a ZIP64 extra field of two 8-byte sizes, 16 bytes in all, and
        // the normal 4-byte fields are set to ffffffff to send the reader there. That is how a
        // one-byte file can claim 8 GiB, which 32 bits couldn't hold.
        if (big) {
            le(extra, 1, 2);
            le(extra, 16, 2);
            le(extra, size, 8);
            le(extra, size, 8);
        }
        std::uint32_t small = big ? 0xffffffffu : static_cast<std::uint32_t>(size);
        le(out, 0x04034b50, 4);
        le(out, 45, 2), le(out, 0x0800, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0x21, 2);
        le(out, crc, 4), le(out, small, 4), le(out, small, 4);
        le(out, e.name.size(), 2), le(out, extra.size(), 2);
        // Appends the real data whatever size was claimed, so the offsets of the entries that
        // follow stay right and the claim is the only thing wrong with the file.
        out += e.name + extra + e.data;
        le(directory, 0x02014b50, 4);
        // The high byte 3 names Unix as the system that made the entry. Readers then take the
        // upper 16 bits of the external attributes as the file mode, which is where the link case
        // puts its type.
        le(directory, 0x031e, 2), le(directory, 45, 2), le(directory, 0x0800, 2), le(directory, 0, 2),
            le(directory, 0, 2);
        le(directory, 0x21, 2), le(directory, crc, 4), le(directory, small, 4), le(directory, small, 4);
        le(directory, e.name.size(), 2), le(directory, extra.size(), 2), le(directory, 0, 2), le(directory, 0, 2);
        le(directory, 0, 2), le(directory, static_cast<std::uint64_t>(e.unix_mode) << 16, 4), le(directory, offset, 4);
        directory += e.name + extra;
    }
    std::uint64_t start = out.size();
    out += directory;
    std::uint64_t count = std::min<std::uint64_t>(entries.size(), 0xffff);
    // The end record has 16 bits for the number of entries. From 65535 on, it holds ffff, and the
    // true count goes into a ZIP64 end record with a locator that gives its position; both have to
    // come before the plain end record.
    if (entries.size() >= 0xffff) {
        std::uint64_t end64 = out.size();
        le(out, 0x06064b50, 4), le(out, 44, 8), le(out, 45, 2), le(out, 45, 2), le(out, 0, 4), le(out, 0, 4);
        le(out, entries.size(), 8), le(out, entries.size(), 8), le(out, directory.size(), 8), le(out, start, 8);
        le(out, 0x07064b50, 4), le(out, 0, 4), le(out, end64, 8), le(out, 1, 4);
        count = 0xffff;
    }
    le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2), le(out, count, 2), le(out, count, 2);
    le(out, directory.size(), 4), le(out, start, 4), le(out, 0, 2);
    return out;
}

// Builds the JSON by hand, listing each entry with the size of its real data and no main program
// digest. Importing with an empty digest and the same release therefore raises no question, and a
// refusal must come from the entries.
std::string manifest(const std::string& release, const std::vector<RawEntry>& files) {
    std::string list;
    for (const auto& f : files) {
        if (!list.empty()) list += ",";
        // The digest of "state a", as the exporter would list it.
        list += R"({"path":")" + f.name.substr(6) + R"(","size":)" + std::to_string(f.data.size()) +
                R"(,"sha256":"0d31bb1c21d94d1bb5d6c2a3e4b2d6b1ea53ae9fd7c2f47e2df1aa0bba0ba2a0"})";
    }
    return R"({"format":1,"release":")" + release + R"(","main_program_sha256":"","files":[)" + list + "]}";
}

TEST_F(Saves, ExportedSavesImportOnAFreshDataFolderByteForByte) {
    auto before = saves();
    ExportOrigin origin{"KXVP4A", std::string(64, 'a'), "0.1.8"};
    fs::path file = root.path() / "carry" / "velmora saves.zip";
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(export_saves(folders, shared, origin, file));

    testsupport::TempFolder other{"quarn-backups-other"};
    Folders fresh{other.path() / "profile", other.path() / "backups"};
    BackupShared fresh_shared;
    // Not confirmed, and yet it goes through: the origin equals the one exported with, so there is
    // nothing to ask.
    auto imported = import_saves(fresh, fresh_shared, origin, file, false);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_TRUE(imported->imported);
    EXPECT_EQ(imported->files, before.size());
    // Takes the whole tree and not just the saves, so a launcher file such as config.toml carried
    // along by the export would show up as an extra entry.
    auto got = tree(fresh.profile);
    EXPECT_EQ(got, before);

    // From another release or main program: a question first, and nothing written until confirmed.
    ExportOrigin usa{"KXVE4A", std::string(64, 'a'), "0.1.8"}, other_program{"KXVP4A", std::string(64, 'b'), "0.1.8"};
    for (const auto& here : {usa, other_program}) {
        put_file(fresh.profile / "savestates" / "mine.tsstate", "mine");
        auto asked = import_saves(fresh, fresh_shared, here, file, false);
        // A question is a successful result with `imported` false, not an error. The caller shows
        // it and calls again with the last argument true.
        ASSERT_TRUE(asked) << asked.error();
        EXPECT_FALSE(asked->imported);
        EXPECT_FALSE(asked->question.empty());
        EXPECT_TRUE(fs::exists(fresh.profile / "savestates" / "mine.tsstate"));
        auto confirmed = import_saves(fresh, fresh_shared, here, file, true);
        ASSERT_TRUE(confirmed && confirmed->imported);
        // An import replaces the saves as a whole instead of merging: a state that isn't in the
        // file is gone from the profile afterwards.
        EXPECT_FALSE(fs::exists(fresh.profile / "savestates" / "mine.tsstate")) << "replaced, and kept in a backup";
    }
    EXPECT_EQ(list_backups(fresh)[1].states_added.size() + list_backups(fresh)[1].states_removed.size(), 1u);
}

TEST_F(Saves, HostileImportsAreRefusedWithNothingWritten) {
    RawEntry state{"saves/savestates/a.tsstate", "state a"};
    std::vector<RawEntry> many;
    // Far above the limit of 4096 files, but tiny: each holds one byte, so it is the number of
    // entries and not their size that gets the file refused.
    for (int i = 0; i < 10000; ++i) many.push_back({"saves/s/" + std::to_string(i) + ".sav", "x"});
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::string release = "KXVP4A";
        const char* refusal;
    };
    std::vector<Case> cases = {
        {"parent folder", {{"saves/../../evil.sav", "x"}}, "KXVP4A", "outside the saves"},
        {"parent at the root", {{"../evil.sav", "x"}}, "KXVP4A", "outside the saves"},
        {"absolute", {{"/tmp/evil.sav", "x"}}, "KXVP4A", "outside the saves"},
        {"drive", {{"C:/evil.sav", "x"}}, "KXVP4A", "outside the saves"},
        {"backslashes", {{"saves\\..\\..\\evil.sav", "x"}}, "KXVP4A", "outside the saves"},
        {"link", {{"saves/savestates/a.tsstate", "/etc/passwd", 0120777}}, "KXVP4A", "link"},
        {"ten thousand entries", many, "KXVP4A", "more than 4096 files"},
        {"declared 8 GiB", {{"saves/big.sav", "x", 0100644, 8ull << 30}}, "KXVP4A", "larger than a save file can be"},
        {"a launcher file", {{"saves/config.toml", "x"}}, "KXVP4A", "not a save file"},
        {"outside the saves folder", {{"evil.exe", "x"}}, "KXVP4A", "outside the saves"},
        {"twice", {state, state}, "KXVP4A", "twice"},
        {"content unlike its manifest", {{"saves/savestates/a.tsstate", "changed"}}, "KXVP4A", "damaged"},
    };
    put_file(folders.profile / "savestates" / "mine.tsstate", "mine");
    // The whole profile, launcher files included, because an import that wrote to config.toml must
    // be noticed too.
    auto before = tree(folders.profile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = c.entries;
        // The manifest is made from the same entries, so it lists each of them with a matching
        // size. In the damaged case "changed" has 7 bytes, as listed, and only the digest is left
        // to tell.
        entries.insert(entries.begin(), RawEntry{k_export_manifest, manifest(c.release, c.entries)});
        fs::path file = root.path() / "hostile.zip";
        put_file(file, raw_zip(entries));
        // Confirmed from the start, so a question can't be what stops the import, and a player's
        // consent must not let such a file through.
        auto got = import_saves(folders, shared, {"KXVP4A", "", "0.1.8"}, file, true);
        ASSERT_FALSE(got) << "imported";
        // Looks for a piece of the message, so that a file refused for some other reason than the
        // one its case is about still fails the test.
        EXPECT_NE(got.error().find(c.refusal), std::string::npos) << got.error();
        EXPECT_EQ(tree(folders.profile), before);
        // The profile is two folders below the root, so "../../evil.sav" seen from there is
        // exactly this path. It lies outside the tree compared above and needs a check of its own.
        EXPECT_FALSE(fs::exists(root.path() / "evil.sav"));
    }
    // The other release is a question, not an import, unless the player confirms.
    fs::path usa = root.path() / "usa.zip";
    // A valid archive with no saves in it: the release is all that differs, so the question can
    // come from nothing else, and it has to name that release.
    put_file(usa, raw_zip({{k_export_manifest, manifest("KXVE4A", {})}}));
    auto asked = import_saves(folders, shared, {"KXVP4A", "", "0.1.8"}, usa, false);
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->imported);
    EXPECT_NE(asked->question.find("KXVE4A"), std::string::npos);
    EXPECT_EQ(tree(folders.profile), before);
    // Not a zip, or a zip without a manifest.
    put_file(usa, "not a zip at all");
    EXPECT_FALSE(import_saves(folders, shared, {"KXVP4A", "", "0.1.8"}, usa, true));
    // The entry itself is acceptable, so what is refused here is the absence of a manifest, even
    // though the import was confirmed.
    put_file(usa, raw_zip({state}));
    EXPECT_NE(import_saves(folders, shared, {"KXVP4A", "", "0.1.8"}, usa, true).error().find("no velmora-saves.json"),
              std::string::npos);
    EXPECT_EQ(tree(folders.profile), before);
}

}  // namespace
}  // namespace quarn::backups
