// Save state catalogue against real files: sidecar forms, thumbnails, compatibility, order, delete.
#include "savestates/savestates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace quarn::savestates {
namespace {
namespace fs = std::filesystem;

// Lays out small files in a temporary folder and runs the save state functions on them: listing,
// choosing and deleting, with sidecar decoding and the id rule tested on plain text. A state
// exists through its .tsstate file; a .json of the same stem adds time, note and compatibility
// data, and a .bmp adds the thumbnail. TempDir declares folder before path because path is
// initialised from it. A failed put marks the test as failed but does not stop it, since the
// assertion only returns from put.
struct TempDir {
    testsupport::TempFolder folder{"quarn-states"};
    fs::path path = folder.path();
    void put(const std::string& name, std::string_view bytes) const { ASSERT_TRUE(write_file(path / name, bytes)); }
};

TEST(Sidecar, Forms) {
    // An object may hold its keys in any order; absent fields keep their defaults and unknown keys
    // are skipped. An array gives format, saved_ms, dol_sha256 and note in that order and may stop
    // early, but a fifth element is refused. Numbers must be unsigned integers that fit their
    // field: 4294967295 is the largest format, while 4294967296, -1, 1.0 and "1" all make the
    // sidecar unreadable.
    struct Case {
        const char* text;
        std::optional<Sidecar> expected;  // nullopt: unreadable
    } cases[] = {
        {R"({"format":1,"saved_ms":1700000000123,"dol_sha256":"ab","note":"boss"})",
         Sidecar{1, 1700000000123, "ab", "boss"}},
        {R"({"note":"n","format":1,"extra":[1,2],"saved_ms":5})", Sidecar{1, 5, "", "n"}},
        {"{}", Sidecar{}},
        {R"([1, 99, "cd", "x"])", Sidecar{1, 99, "cd", "x"}},
        {R"([1])", Sidecar{1, 0, "", ""}},
        {R"([1, 2, "a", "b", "c"])", std::nullopt},
        {R"({"saved_ms":1,"saved_ms":2})", std::nullopt},
        // Only the record's own keys count: a repeat inside a value it does not know is not its.
        {R"({"note":"x","extra":{"a":1,"a":2}})", Sidecar{0, 0, "", "x"}},
        {R"({"note":"x","extra":[{"b":1,"b":2}],"format":1})", Sidecar{1, 0, "", "x"}},
        {R"({"format":1,"extra":{"format":2},"format":1})", std::nullopt},
        {R"({"extra":{"x":{"note":1,"note":2}}})", Sidecar{}},
        {R"({"extra":{"note":1},"note":"fine"})", Sidecar{0, 0, "", "fine"}},
        {R"({"format":"1"})", std::nullopt},
        {R"({"format":1.0})", std::nullopt},
        {R"({"format":-1})", std::nullopt},
        {R"({"format":4294967296})", std::nullopt},
        {R"({"format":4294967295})", Sidecar{4294967295u, 0, "", ""}},
        {R"({"saved_ms":18446744073709551615})", Sidecar{0, 18446744073709551615ull, "", ""}},
        {R"({"note":null})", std::nullopt},
        {R"({"dol_sha256":5})", std::nullopt},
        {R"("text")", std::nullopt},
        {R"({"format":1)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_sidecar(c.text);
        if (c.expected) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

// An id becomes the stem of a file name, so '/' and '.' must be refused: they could lead to
// another folder or change the extension. The longest accepted id has 64 characters.
TEST(StateIds, Rule) {
    EXPECT_TRUE(is_valid_state_id(std::string(64, 'a')));
    EXPECT_FALSE(is_valid_state_id(std::string(65, 'a')));
    EXPECT_TRUE(is_valid_state_id("Slot-1_b"));
    for (const char* bad : {"", "My State", "a.b", "../x", "caf\xC3\xA9", "a/b"})
        EXPECT_FALSE(is_valid_state_id(bad)) << bad;
}

TEST(ListStates, CandidatesAndDefaults) {
    TempDir dir;
    // "a" has a sidecar and a thumbnail but no state file, so it is not listed. Of the rest, "My
    // State" and the 65-character name break the id rule, and "b" fails because the extension is
    // matched by case, leaving two states.
    dir.put("a.json", R"({"format":1})");
    dir.put("a.bmp", "BMxx");
    dir.put("My State.tsstate", "s");
    dir.put("b.TSSTATE", "s");
    dir.put(std::string(65, 'l') + ".tsstate", "s");
    dir.put(std::string(64, 'k') + ".tsstate", "s");
    dir.put("empty.tsstate", "s");
    dir.put("empty.json", "{}");
    auto states = list_states(dir.path, "");
    ASSERT_EQ(states.size(), 2u);
    for (const auto& s : states) {
        EXPECT_TRUE(s.id == std::string(64, 'k') || s.id == "empty") << s.id;
        // An empty current hash rules nothing out, so the format decides here: one state has no
        // sidecar and the other has one without "format":1.
        EXPECT_FALSE(s.compatible);
        // No usable sidecar time: the state file's modification time stands in.
        auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // 600000 ms is ten minutes, which allows for coarse file times and a slow run, while a
        // time left at zero would still fail.
        EXPECT_NEAR(static_cast<double>(s.saved_ms), static_cast<double>(now), 600000.0);
        EXPECT_EQ(s.thumbnail, "");
    }
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(list_states(dir.path / "missing", "").empty());
}

TEST(ListStates, Compatibility) {
    const std::string current(64, 'c'), other(64, 'd');
    // A state is compatible when its format is 1 and the two hashes are equal or either one is
    // empty. A matching hash does not make up for format 2.
    struct Case {
        std::string sidecar;
        std::string current;
        bool compatible;
    } cases[] = {
        {R"({"format":1,"dol_sha256":")" + current + "\"}", current, true},
        {R"({"format":1,"dol_sha256":")" + other + "\"}", current, false},
        {R"({"format":1,"dol_sha256":""})", current, true},
        {R"({"format":1,"dol_sha256":")" + other + "\"}", "", true},
        {R"({"format":2,"dol_sha256":")" + current + "\"}", current, false},
        {R"({"format":1,"format":1})", "", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.put("s.tsstate", "s");
        dir.put("s.json", c.sidecar);
        auto states = list_states(dir.path, c.current);
        // This holds for the last row too: a repeated key makes the sidecar unreadable, yet the
        // state stays in the list, marked incompatible.
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].compatible, c.compatible) << c.sidecar << " / " << c.current;
    }
}

TEST(ListStates, Thumbnails) {
    // Only the leading "BM" is checked, so those two bytes alone already count as a picture. They
    // encode to three characters and one '=', and four bytes need a second group ending in "==".
    // Other content gives an empty thumbnail and the state is still listed.
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"BM", "data:image/bmp;base64,Qk0="},
        {"BMab", "data:image/bmp;base64,Qk1hYg=="},
        {"B", ""},
        {"PNGx", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.put("s.tsstate", "s");
        dir.put("s.bmp", c.bytes);
        EXPECT_EQ(list_states(dir.path, "")[0].thumbnail, c.expected) << c.bytes;
    }
    TempDir dir;
    dir.put("s.tsstate", "s");
    // 2097151 bytes, one below 2 MiB, is the largest picture that is still embedded.
    std::string big = "BM" + std::string(2097151 - 2, '\0');
    dir.put("s.bmp", big);
    auto url = list_states(dir.path, "")[0].thumbnail;
    EXPECT_TRUE(url.starts_with("data:image/bmp;base64,Qk0A"));
    // Base64 writes four characters for every started group of three bytes: (2097151 + 2) / 3 =
    // 699051 groups, so 2796204 characters after the prefix.
    EXPECT_EQ(url.size(), std::string("data:image/bmp;base64,").size() + 4 * ((big.size() + 2) / 3));
    dir.put("s.bmp", big + "x");  // 2097152 bytes
    EXPECT_EQ(list_states(dir.path, "")[0].thumbnail, "");
}

TEST(ListStates, NewestFirstAndStableForEqualTimes) {
    TempDir dir;
    for (const char* id : {"old", "tie1", "new", "tie2", "tie3"}) dir.put(std::string(id) + ".tsstate", "s");
    dir.put("old.json", R"({"saved_ms":100,"note":"o"})");
    dir.put("new.json", R"({"saved_ms":300})");
    for (const char* id : {"tie1", "tie2", "tie3"}) dir.put(std::string(id) + ".json", R"({"saved_ms":200})");
    // Equal times keep the folder's own listing order.
    std::vector<std::string> listing_ties;
    // Directory order is unspecified, so the test reads it from the folder instead of assuming
    // one. Sorting must then leave the three ties in that order between "new" at 300 and "old" at
    // 100.
    for (const auto& e : fs::directory_iterator(dir.path))
        if (e.path().extension() == ".tsstate" && e.path().stem().string().starts_with("tie"))
            listing_ties.push_back(e.path().stem().string());
    auto states = list_states(dir.path, "");
    std::vector<std::string> ids;
    for (const auto& s : states) ids.push_back(s.id);
    std::vector<std::string> expected{"new"};
    expected.insert(expected.end(), listing_ties.begin(), listing_ties.end());
    expected.push_back("old");
    EXPECT_EQ(ids, expected);
    // The dump is compared as text, so key order matters as well. "old" is incompatible because
    // its sidecar gives no format.
    EXPECT_EQ(states_json({states.back()}).dump(),
              R"([{"id":"old","saved_ms":100,"note":"o","compatible":false,"thumbnail":""}])");
}

TEST(DeleteState, RemovesTheGroup) {
    TempDir dir;
    dir.put("s.tsstate", "s");
    dir.put("s.json", "{}");
    dir.put("s.bmp", "BM");
    dir.put("t.tsstate", "t");
    ASSERT_TRUE(delete_state(dir.path, "s"));
    EXPECT_FALSE(fs::exists(dir.path / "s.tsstate"));
    EXPECT_FALSE(fs::exists(dir.path / "s.json"));
    EXPECT_FALSE(fs::exists(dir.path / "s.bmp"));
    EXPECT_TRUE(fs::exists(dir.path / "t.tsstate"));
    // Deleting a valid id that has no files succeeds, whereas an id that breaks the rule is an
    // error.
    EXPECT_TRUE(delete_state(dir.path, "nothing"));
    EXPECT_EQ(delete_state(dir.path, "My State").error(), "Unknown save state.");
    EXPECT_EQ(delete_state(dir.path, std::string(65, 'a')).error(), "Unknown save state.");
}

TEST(DeleteState, StopsAtTheFirstFailureWithThePath) {
    TempDir dir;
    dir.put("s.tsstate", "s");
    // A non-empty folder where the sidecar should be cannot be removed as a file.
    fs::create_directories(dir.path / "s.json" / "inside");
    dir.put("s.bmp", "BM");
    // Files go in the order state, sidecar, thumbnail. With the state file gone first, an
    // interrupted delete no longer appears in the list even if its companions remain.
    auto r = delete_state(dir.path, "s");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Could not delete " + (dir.path / "s.json").string() + ": ")) << r.error();
    EXPECT_FALSE(fs::exists(dir.path / "s.tsstate"));  // already deleted stays deleted
    EXPECT_TRUE(fs::exists(dir.path / "s.bmp"));       // not reached
}

TEST(ChooseState, ForALaunch) {
    TempDir dir;
    dir.put("s1.tsstate", "s");
    EXPECT_EQ(choose_state(dir.path, "s1").value(), dir.path / "s1.tsstate");
    // A missing state and a malformed id give the same message. "../s1" shows that the id is not
    // simply joined to the folder.
    for (const char* id : {"s2", "../s1", "", "s 1"})
        EXPECT_EQ(choose_state(dir.path, id).error(), "That save state no longer exists.") << id;
}

}  // namespace
}  // namespace quarn::savestates
