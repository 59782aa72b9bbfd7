// Tests of the resource archive readers and in-place edits against archives written by rcfgen.py.
#include "archive/archive.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "rcfgen_runner.h"
#include "platform/crypto.h"

namespace {

using nlohmann::json;
using quarn::archive::ArchiveFile;
using quarn::archive::ArchiveMember;
using quarn::archive::FileArchiveSource;
using quarn::archive::IndexEntry;
using namespace quarn::testing;
namespace fs = std::filesystem;

// The system's texts for a missing folder and a missing file, which Windows tells apart.
#ifdef _WIN32
const std::string k_no_folder = "Path not found.";
// The open-failure tests compare the reader's whole message, so these texts must match what it
// appends word for word. A path whose parent folder is absent ends in the first text, and an
// absent file in an existing folder ends in this one.
const std::string k_no_file = "File not found.";
#else
// POSIX reports one error, ENOENT, for both cases, so the two constants hold the same text here
// and the tests need no platform branches of their own.
const std::string k_no_folder = "No such file or directory";
const std::string k_no_file = "No such file or directory";
#endif

// GoogleTest gives a null test info outside a running test, so this may be called from SetUp or a
// test body but not from static initialisation.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Hashes the whole file, so equal digests before and after a call show that no byte of the archive
// changed, wherever it lies.
std::string file_digest(const fs::path& path) { return quarn::platform::sha256_hex(read_bytes(path)); }

// JSON strings have to be valid UTF-8, so a member whose name holds broken bytes can't be built
// here; those cases spell the name out under "name_hex" instead.
json member(std::string name, std::string data) { return json{{"name", std::move(name)}, {"data", std::move(data)}}; }

// The validating read of an archive file, seeking `name`.
quarn::Result<std::optional<IndexEntry>> validated(const fs::path& path, std::string_view name) {
    // The file is declared before the source that reads through it, so it is destroyed after it.
    // An open failure is passed on unchanged and would show up as the validating read's own error.
    auto file = ArchiveFile::open(path, ArchiveFile::Mode::Read);
    if (!file) return quarn::fail(file.error());
    FileArchiveSource source(*file);
    return quarn::archive::find_member_validated(source, name);
}

// Reads the file again on each call, so it sees what is on disk now, while offset and size come
// from the caller's `m`. That lets a test look at new bytes through an old listing. Nothing is
// bounds-checked: offset + size must lie within the file.
std::vector<std::uint8_t> member_bytes(const fs::path& path, const ArchiveMember& m) {
    auto all = read_bytes(path);
    return {all.begin() + static_cast<long>(m.offset), all.begin() + static_cast<long>(m.offset + m.size)};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Gives each test its own folder and writes archives into it from a JSON layout. Keys left out of
// the layout are filled in by the generator, so a case states only what it wants to differ.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { dir = fresh_test_dir("archive-" + test_name()); }
    // Calls that keep the default name write to the same a.rcf, so a loop replaces the archive on
    // each pass. Anything read from the previous pass, such as a digest or an offset, must be
    // taken again after this returns.
    fs::path make(const json& layout, const std::string& file = "a.rcf") {
        Rcfgen(dir).archive(layout, dir / file).run();
        return dir / file;
    }
    fs::path dir;
};

// The directory holds the members as 2, 0, 1 while their data lies as 0, 1, 2, so a reader that
// kept directory order would put the package first. Running both placements of the index shows
// that the order doesn't depend on where the index sits.
TEST_F(ArchiveTest, ListsMembersInDataOrderWhateverTheDirectoryOrder) {
    for (bool data_first : {false, true}) {
        SCOPED_TRACE(data_first ? "data before index" : "index before data");
        auto path = make({{"members",
                           {member("fighttrees\\Frontend.bfig", "front end"), member("scripts\\menu.txt", "menu!"),
                            member("package\\b4c85fe7.p3d", std::string(70, 'p'))}},
                          {"directory_order", {2, 0, 1}},
                          {"data_first", data_first}});
        auto before = file_digest(path);
        auto members = quarn::archive::list_archive_members(path);
        ASSERT_TRUE(members) << members.error();
        ASSERT_EQ(members->size(), 3u);
        EXPECT_EQ((*members)[0].name, "fighttrees\\Frontend.bfig");
        EXPECT_EQ((*members)[1].name, "scripts\\menu.txt");
        EXPECT_EQ((*members)[2].name, "package\\b4c85fe7.p3d");
        // Strictly increasing offsets are expected because no member here is empty; members
        // without data may share an offset, which the next test covers.
        for (std::size_t i = 1; i < members->size(); ++i) EXPECT_LT((*members)[i - 1].offset, (*members)[i].offset);
        EXPECT_EQ(member_bytes(path, (*members)[1]), bytes_of("menu!"));
        EXPECT_EQ((*members)[2].size, 70u);
        EXPECT_EQ(file_digest(path), before) << "a reader changed the file";
    }
}

// Names are matched to members by position after ordering by offset, so a tie has to keep its
// directory order. An ordering that isn't stable could swap "first" and "second" and so give each
// member the other's name.
TEST_F(ArchiveTest, EqualOffsetsTakeNamesInDirectoryOrder) {
    // Two empty members at one offset: the name table lists them in directory order.
    for (auto order : {std::vector<int>{0, 1, 2}, std::vector<int>{1, 0, 2}, std::vector<int>{2, 1, 0}}) {
        auto path = make({{"members",
                           {{{"name", "first"}, {"data", ""}, {"offset", 4096}},
                            {{"name", "second"}, {"data", ""}, {"offset", 4096}},
                            {{"name", "later"}, {"data", "x"}, {"offset", 8192}}}},
                          {"directory_order", order}});
        auto members = quarn::archive::list_archive_members(path);
        ASSERT_TRUE(members) << members.error();
        ASSERT_EQ(members->size(), 3u);
        // The generator wrote the names of the two equal-offset members in directory order.
        std::vector<std::string> expected;
        // Drops member 2, which has an offset of its own and comes last in every order. For the
        // order 2, 1, 0 this leaves "second", "first".
        for (int i : order)
            if (i != 2) expected.push_back(i == 0 ? "first" : "second");
        EXPECT_EQ((*members)[0].name, expected[0]);
        EXPECT_EQ((*members)[1].name, expected[1]);
        EXPECT_EQ((*members)[2].name, "later");
    }
}

// One malformed or borderline archive with the outcome of both readers. They are checked apart
// because they differ in wording and strictness: trailing name data, for example, passes the
// listing but fails the validating read.
struct FailureCase {
    std::string label;
    json layout;
    std::string general;    // expected error of list_archive_members, empty: success
    std::string validated;  // expected error of the validating read, empty: success
};

TEST_F(ArchiveTest, IndexChecksGiveTheirTexts) {
    // The elements are objects and not pairs that start with a string, so nlohmann::json makes an
    // array of this braced list. The cases below share it and damage one header field or table
    // each.
    const json two = {member("a\\one.bin", "11111"), member("b\\two.bin", "2222222")};
    // The stored length counts the terminating zero, so 1023 characters give a length of 1024, the
    // largest that is accepted. One character more gives 1025 and is refused; at the low end "a"
    // gives 2, the smallest accepted.
    std::string name_1023(1023, 'n');
    std::vector<FailureCase> cases = {
        {"valid", {{"members", two}}, "", ""},
        {"magic terminator differs",
         {{"members", two}, {"magic_hex", "41544720434f52452043454d454e54204c49425241525921"}},
         "Unsupported archive format.",
         "The game's default.rcf has an unsupported format."},
        {"directory size one more than count x 12",
         {{"members", two}, {"header", {{"directory_size", 25}}}},
         "Archive index is out of bounds.",
         "The game's resource archive has invalid index bounds."},
        {"count 100001",
         {{"members", two}, {"header", {{"count", 100001}, {"directory_size", 1200012}}}},
         "Archive index is out of bounds.",
         "The game's resource archive has invalid index bounds."},
        // 32-bit sums would wrap here and pass.
        {"name table past the end, wrapping",
         {{"members", two}, {"header", {{"names_offset", 4294967280u}, {"names_size", 32}}}},
         "Archive index is out of bounds.",
         "The game's resource archive has invalid index bounds."},
        {"directory past the end",
         {{"members", two}, {"header", {{"directory_offset", 4294967290u}}}},
         "Archive index is out of bounds.",
         "The game's resource archive has invalid index bounds."},
        {"name length 1",
         {{"members", {{{"name", "a"}, {"data", "x"}, {"name_len", 1}}}}},
         "Invalid member name.",
         "Invalid resource archive member name."},
        {"name length 1025",
         {{"members", {{{"name", std::string(1024, 'n')}, {"data", "x"}}}}},
         "Invalid member name.",
         "Invalid resource archive member name."},
        {"name length 2", {{"members", {member("a", "x")}}}, "", ""},
        {"name length 1024", {{"members", {member(name_1023, "x")}}}, "", ""},
        {"name entry runs past the table",
         {{"members", {{{"name", "abc"}, {"data", "x"}, {"name_len", 7}}}}},
         "Invalid member name.",
         "Invalid resource archive member name."},
        // The first entry ("a\\one.bin") is 29 bytes; 15 more are one short of the next entry's 16-byte head.
        {"fewer names than members",
         {{"members", two}, {"header", {{"names_size", 8 + 29 + 15}}}},
         "Truncated name table",
         "Truncated resource archive names table"},
        {"name table shorter than its prefix",
         {{"members", two}, {"header", {{"names_size", 4}}}},
         "Truncated name table",
         "Truncated resource archive names table"},
        {"extra names after the last member",
         {{"members", two}, {"extra_names", {"spare\\name"}}},
         "",
         "The resource archive name table has trailing data."},
        {"trailing bytes after the names",
         {{"members", two}, {"names_trailing_hex", "00"}},
         "",
         "The resource archive name table has trailing data."},
        {"non-zero terminator",
         {{"members", {{{"name", "abc"}, {"data", "x"}, {"tail_hex", "41000000"}}}}},
         "",
         "Invalid resource archive name terminator."},
        {"non-zero padding",
         {{"members", {{{"name", "abc"}, {"data", "x"}, {"tail_hex", "00000001"}}}}},
         "",
         "Invalid resource archive name terminator."},
        {"invalid UTF-8 name",
         {{"members", {{{"name_hex", "6162ff63"}, {"data", "x"}}}}},
         "",
         "invalid UTF-8 sequence of 1 bytes from index 2"},
        {"UTF-8 name with a bad continuation",
         {{"members", {{{"name_hex", "61e28228"}, {"data", "x"}}}}},
         "",
         "invalid UTF-8 sequence of 2 bytes from index 1"},
        {"truncated UTF-8 name",
         {{"members", {{{"name_hex", "61e282"}, {"data", "x"}}}}},
         "",
         "incomplete UTF-8 byte sequence from index 1"},
        {"no members, any name table",
         {{"members", json::array()}, {"names_trailing_hex", "0102030405"}},
         "",
         "The resource archive name table has trailing data."},
        {"no members, 8-byte name table", {{"members", json::array()}}, "", ""},
        {"short file",
         {{"members", two}, {"truncate", 59}},
         "Reached the end of the file.",
         "Could not read the resource archive header: Reached the end of the file."},
    };
    // Every case is handed to one generator and written by a single run(), so no archive may be
    // read before that call. Files are named by case index, which keeps labels with spaces out of
    // the paths.
    Rcfgen gen(dir);
    for (std::size_t i = 0; i < cases.size(); ++i) gen.archive(cases[i].layout, dir / (std::to_string(i) + ".rcf"));
    gen.run();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FailureCase& c = cases[i];
        SCOPED_TRACE(c.label);
        fs::path path = dir / (std::to_string(i) + ".rcf");
        auto before = file_digest(path);
        auto listed = quarn::archive::list_archive_members(path);
        // An empty expected text stands for success, so the result itself is tested and its error
        // is read just for the message when that fails.
        if (c.general.empty()) {
            EXPECT_TRUE(listed) << listed.error();
        } else {
            // error() may be read only on a failed result, so a success is turned into a word. A
            // reader that wrongly accepts the archive then fails with "success" beside the
            // expected text.
            EXPECT_EQ(listed ? std::string("success") : listed.error(), c.general);
        }
        // No case has a member called "nothing". A name that isn't found is no error for this
        // read, so the result depends on the index checks alone.
        auto strict = validated(path, "nothing");
        if (c.validated.empty()) {
            EXPECT_TRUE(strict) << strict.error();
        } else {
            EXPECT_EQ(strict ? std::string("success") : strict.error(), c.validated);
        }
        // Compared after both readers have run, on refused archives as well as good ones: an
        // archive must keep its bytes even when its index is rejected.
        EXPECT_EQ(file_digest(path), before) << "a reader changed the file";
    }
}

// The largest count that is accepted, next to the 100001 refused in the table above. The last name
// proves that the listing went to the end, and the lookup with .BIN in capitals runs the
// validating read over the same full index.
TEST_F(ArchiveTest, MemberCountLimitIsInclusive) {
    auto path = make({{"generated_members", 100000}});
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 100000u);
    EXPECT_EQ(listed->back().name, "gen\\099999.bin");
    EXPECT_TRUE(validated(path, "gen\\000000.BIN").value().has_value());
}

// With no members the listing has no name to look up and ignores the table's content. The
// validating read still wants the table to end after its last name, so the same bytes make it
// fail.
TEST_F(ArchiveTest, EmptyArchiveListsNothingWhateverTheNameTable) {
    auto path = make({{"members", json::array()}, {"names_trailing_hex", "ffffffffffffffffffffffffffffffffffffffff"}});
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->empty());
    auto strict = validated(path, "package\\cdd70a8c.p3d");
    EXPECT_FALSE(strict);
}

// The listing must not lose a member over its name. Valid UTF-8 comes through byte for byte, while
// the lone byte FF becomes U+FFFD, written EF BF BD, and the "c" after it survives. The validating
// read refuses that same name.
TEST_F(ArchiveTest, NamesKeepUtf8AndReplaceInvalidBytes) {
    auto path = make({{"members",
                       {member("m\xC3\xBAsica\\\xC3\xB1"
                               "and\xC3\xBA.rsd",
                               "abc"),
                        {{"name_hex", "6162ff63"}, {"data", "x"}}}}});
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name,
              "m\xC3\xBAsica\\\xC3\xB1"
              "and\xC3\xBA.rsd");
    EXPECT_EQ((*listed)[1].name,
              "ab\xEF\xBF\xBD"
              "c");
}

TEST_F(ArchiveTest, OpenFailureNamesThePath) {
    // The folder is never created, so the open fails on the folder and not on the file. Its
    // accented name also checks that the path reaches the message in the form path::string()
    // gives.
    fs::path missing = dir / "m\xC3\xBAsica" / "nope.rcf";
    auto listed = quarn::archive::list_archive_members(missing);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "Could not open " + missing.string() + ": " + k_no_folder);
}

// Only A to Z and a to z are folded. In UTF-8, É and é are C3 89 and C3 A9, which differ by 0x20
// just as ASCII letters do, so a comparison that ignored that bit in every byte would wrongly call
// them equal.
TEST_F(ArchiveTest, LookupIsAsciiCaseInsensitiveOnly) {
    EXPECT_TRUE(quarn::archive::member_names_equal("Package\\CDD70A8C.P3D", "package\\cdd70a8c.p3d"));
    EXPECT_FALSE(quarn::archive::member_names_equal("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"));  // É vs é
    EXPECT_FALSE(quarn::archive::member_names_equal("a/b", "a\\b"));
    EXPECT_FALSE(quarn::archive::member_names_equal("ab", "abc"));
    EXPECT_FALSE(quarn::archive::member_names_equal("[", "{"));  // differ by 0x20 but are not letters

    // Two names that differ only in case, with data in the order DUP.bin, dup.BIN but directory
    // entries the other way round. First and last match therefore depend on which order a lookup
    // follows, and the hashes 1 and 2 tell the entries apart.
    auto path = make({{"members",
                       {{{"name", "DUP.bin"}, {"data", "first"}, {"hash", 1}},
                        {{"name", "dup.BIN"}, {"data", "second"}, {"hash", 2}},
                        {{"name", "other"}, {"data", "x"}, {"hash", 3}}}},
                      {"directory_order", {1, 2, 0}}});
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    // find_member walks the list it is given and stops at the first match. The returned pointer is
    // into that list, so `listed` must stay alive and unchanged while `found` is in use.
    const ArchiveMember* found = quarn::archive::find_member(*listed, "dup.bin");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(member_bytes(path, *found), bytes_of("first"));  // first in offset order
    EXPECT_EQ(quarn::archive::find_member(*listed, "missing"), nullptr);

    // Offset order makes dup.BIN the last match, hence hash 2 and the 6 bytes of "second". The
    // last match in directory order would have been DUP.bin with hash 1.
    auto strict = validated(path, "Dup.Bin");
    ASSERT_TRUE(strict) << strict.error();
    ASSERT_TRUE(strict->has_value());
    EXPECT_EQ((*strict)->name_hash, 2u);  // the validating read keeps the last match
    EXPECT_EQ((*strict)->size, 6u);
    // A missing name is a successful read with an empty optional, so callers have to test both
    // levels before using the entry.
    auto absent = validated(path, "missing");
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(absent->has_value());
}

TEST_F(ArchiveTest, LocateIndexEntryFindsTheDirectoryPosition) {
    auto path = make(
        {{"members", {member("a", "aaaa"), member("b", "bbbb"), member("c", "cccc")}}, {"directory_order", {2, 0, 1}}});
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    auto file = ArchiveFile::open(path, ArchiveFile::Mode::Read);
    ASSERT_TRUE(file) << file.error();
    // Directory order is c, a, b and the index starts right after the 60-byte header.
    const std::uint64_t expected[] = {60 + 12, 60 + 24, 60};
    // The listing runs a, b, c by offset, while their entries are 12 bytes each in the order c, a,
    // b. So a is looked for at 72, b at 84 and c at 60, counted from the start of the file.
    for (std::size_t i = 0; i < 3; ++i) {
        auto position = quarn::archive::locate_index_entry(*file, (*listed)[i].offset);
        ASSERT_TRUE(position) << position.error();
        EXPECT_EQ(*position, expected[i]) << (*listed)[i].name;
    }
    // The offset has to match exactly. One byte further still lies inside the first member's data,
    // and yet no entry is found.
    auto missing = quarn::archive::locate_index_entry(*file, (*listed)[0].offset + 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The menu script is missing from the archive index.");
}

// Adds an archive with three members whose middle one can grow, and keeps the listing taken before
// any edit. Tests use that listing both as input to the edits and as the old state to compare
// with.
class ReplaceTest : public ArchiveTest {
protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        // Slots of 32 bytes each (the generator aligns to 16); the script is the middle member.
        path = make({{"members",
                      {{{"name", "before"}, {"fill", {0x41, 32}}},
                       {{"name", "scripts\\menu.txt"}, {"fill", {0x42, 20}}},
                       {{"name", "after"}, {"fill", {0x43, 32}}}}},
                     {"directory_order", {2, 1, 0}}});
        auto listed = quarn::archive::list_archive_members(path);
        ASSERT_TRUE(listed) << listed.error();
        // This is a copy from before the edit: after a replacement its sizes are out of date, so
        // tests list the archive again to see the new ones.
        members = *listed;
        // The script has 20 bytes in a slot of 32, the distance to the next member, which leaves
        // 12 spare. The limits 32 and 33 below rest on this, and a fatal failure in SetUp keeps
        // the test body from running.
        ASSERT_EQ(members[2].offset - members[1].offset, 32u);
    }
    // The file is open only within this call, so a test that reads the archive back afterwards
    // doesn't compete with a writable handle.
    quarn::Status replace(std::size_t length, std::uint8_t fill) {
        auto file = ArchiveFile::open(path, ArchiveFile::Mode::ReadWrite);
        if (!file) return quarn::fail(file.error());
        std::vector<std::uint8_t> bytes(length, fill);
        return quarn::archive::replace_member(*file, members, members[1], bytes);
    }
    fs::path path;
    std::vector<ArchiveMember> members;
};

// The limit is the slot and not the old size: 32 bytes replace 20, and the neighbour that starts
// right behind them must keep its content.
TEST_F(ReplaceTest, ExactlyFillingTheSlotIsWritten) {
    auto before = read_bytes(path);
    ASSERT_TRUE(replace(32, 0x5A));
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)[1].size, 32u);
    EXPECT_EQ((*listed)[1].offset, members[1].offset);
    EXPECT_EQ(member_bytes(path, (*listed)[1]), std::vector<std::uint8_t>(32, 0x5A));
    EXPECT_EQ(member_bytes(path, (*listed)[2]), std::vector<std::uint8_t>(32, 0x43));
    // Only the slot and the size field changed.
    auto after = read_bytes(path);
    ASSERT_EQ(after.size(), before.size());
    std::size_t entry = 60 + 12;  // directory order after, menu, before
    // The script's entry is the second, at 60 + 12 = 72, and its size field takes the last 4 of
    // the 12 bytes, 80 to 83. Each byte outside that field and the 32-byte slot must be as before,
    // which also covers the name table and the entry's other fields.
    for (std::size_t i = 0; i < after.size(); ++i) {
        bool in_slot = i >= members[1].offset && i < members[1].offset + 32;
        bool in_size = i >= entry + 8 && i < entry + 12;
        if (!in_slot && !in_size) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

// 33 bytes would run one byte into the next member. The check has to come before the first write,
// since a refusal halfway would leave a damaged archive.
TEST_F(ReplaceTest, OneByteTooLongIsRefusedAndChangesNothing) {
    auto before = file_digest(path);
    auto result = replace(33, 0x5A);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The edited menu script does not fit in the archive.");
    EXPECT_EQ(file_digest(path), before);
}

TEST_F(ReplaceTest, ShorterContentIsZeroFilledAndSizeUpdated) {
    ASSERT_TRUE(replace(5, 0x5A));
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)[1].size, 5u);
    auto all = read_bytes(path);
    // Covers the 20 bytes the script had before: 5 new ones, then 15 that must be zero so that no
    // remains of the old text follow the new.
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(all[members[1].offset + i], i < 5 ? 0x5A : 0x00) << "byte " << i;
}

// The slot's end is the next member's offset, and the last member has none, so 100 bytes may
// replace 32. The index lies before the data in this archive, so the longer content overwrites
// nothing.
TEST_F(ReplaceTest, LastMemberHasAnUnboundedSlot) {
    auto file = ArchiveFile::open(path, ArchiveFile::Mode::ReadWrite);
    ASSERT_TRUE(file) << file.error();
    std::vector<std::uint8_t> bytes(100, 0x77);
    ASSERT_TRUE(quarn::archive::replace_member(*file, members, members[2], bytes));
    auto listed = quarn::archive::list_archive_members(path);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)[2].size, 100u);
    EXPECT_EQ(member_bytes(path, (*listed)[2]), bytes);
}

TEST_F(ReplaceTest, PatchWritesTheChangedRuns) {
    // Old and new content are the same length, and the changes form three runs: byte 0, bytes 7
    // and 8 together, and byte 19. They cover the first and last byte and a run longer than one.
    std::vector<std::uint8_t> old_bytes(20, 0x42), new_bytes = old_bytes;
    new_bytes[0] = 1;
    new_bytes[7] = 2;
    new_bytes[8] = 3;
    new_bytes[19] = 4;
    ASSERT_TRUE(quarn::archive::patch_member(path, members[1], old_bytes, new_bytes));
    // The old listing is still right for reading back, because a patch leaves the member's offset
    // and size as they were.
    EXPECT_EQ(member_bytes(path, members[1]), new_bytes);
    EXPECT_EQ(member_bytes(path, members[2]), std::vector<std::uint8_t>(32, 0x43));
}

// The two contents are compared before the archive is opened, so equal ones succeed even on a path
// that doesn't exist. One changed byte makes the open necessary, and its failure must not create
// the file.
TEST_F(ReplaceTest, PatchWithoutChangesOpensNoFile) {
    std::vector<std::uint8_t> same(20, 0x42);
    // A path that cannot be opened shows that nothing was opened.
    EXPECT_TRUE(quarn::archive::patch_member(dir / "absent.rcf", members[1], same, same));
    auto changed = same;
    changed[3] = 0;
    auto result = quarn::archive::patch_member(dir / "absent.rcf", members[1], same, changed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not open the game's resource archive: " + k_no_file);
    EXPECT_FALSE(fs::exists(dir / "absent.rcf"));
}

}  // namespace
