// The track catalogue read from sound archives made by soundgen: which members are tracks, their
// titles, places, favourites, durations, order and names.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "soundtrack/sound_fixture.h"
#include "soundtrack/soundtrack.h"

namespace quarn::soundtrack {
namespace {

using nlohmann::json;
using soundtest::GameFolder;
using soundtest::script;
using soundtest::track;

constexpr const char* k_music = "d:\\velmora\\sounds\\music\\";
constexpr const char* k_ambience = "d:\\velmora\\sounds\\ambience\\";

// Fills the header path to the 256 characters that survive reading: 24 of k_music, 11 of
// quarn_long_ and 221 z's. The .wav added after it falls past that limit, which is why the
// expected file name is the bare stem.
std::string long_stem() { return "quarn_long_" + std::string(256 - 35, 'z'); }

// Puts accepted and rejected members side by side, so one let in by mistake shows up as an extra
// row in the list test. Scripts find a track by the path in its header, not by its member name:
// voodoo_b.rsd carries voodoo.wav, and \Music\voodoo gives it the Menus place.
json catalogue_layout() {
    std::string m = k_music, a = k_ambience;
    // Limits are tried on both sides: rates 8000 and 48000 are listed, 7999 and 48001 are not. A
    // script of 16777216 bytes still counts, giving Koala BBQ episode 13, but l4_e2 is one byte
    // larger and its episode 14 appears nowhere. A position in this array is the member's id, so
    // inserting one shifts those after it.
    json members = json::array({
        track("sound\\music\\QUARN_IDEA82_VOODOO.RSD", m + "quarn_idea82_voodoo.wav", {{"frames", 100}, {"tail", 39}}),
        track("sound\\music\\voodoo_b.rsd", m + "voodoo.wav"),
        script("sound\\zscripts\\music.p3d",
               {"\\music\\quarn_level_completed", "\\music\\quarn_idea82_voodoo", "\\Music\\voodoo"}),
        track("sound\\music\\r7999.rsd", m + "r7999.wav", {{"rate", 7999}}),
        track("sound\\music\\harbour.rsd", m + "harbour.wav"),
        track("sound\\music\\quarn_idea90_harbour.rsd", m + "quarn_idea90_harbour.wav"),
        track("sound\\music\\quarn_idea93_harbour.rsd", m + "quarn_idea93_harbour.wav"),
        track("sound\\ambience\\quarn_harbour.rsd", a + "quarn_harbour.wav"),
        script("SOUND/ZSCRIPTS/L1_E2.P3D",
               {"\\music\\quarn_idea82_voodoo", "\\music\\quarn_idea82_voodoo", "\\AMBIENCE\\quarn_wind_loop"}),
        track("sound\\music\\r48001.rsd", m + "r48001.wav", {{"rate", 48001}}),
        track("sound\\music\\quarn_high_rate.rsd", m + "quarn_high_rate.wav",
              {{"rate", 48000}, {"channels", 1}, {"frames", 3000}}),
        track("sound\\ambience\\quarn_low_rate.rsd", a + "quarn_low_rate.wav",
              {{"rate", 8000}, {"channels", 1}, {"frames", 250}}),
        track("sound\\music\\three.rsd", m + "three.wav", {{"channels", 3}}),
        track("sound\\music\\none.rsd", m + "none.wav", {{"channels", 0}}),
        script("sound\\zscripts\\l1_e3.p3d", {"\\music\\quarn_idea82_voodoo"}),
        track("sound\\music\\codec.rsd", m + "codec.wav", {{"codec", "RAD2"}}),
        track("sound\\music\\magic.rsd", m + "magic.wav", {{"magic", "RSD4"}}),
        track("sound\\music\\short.rsd", m + "short.wav", {{"truncate", 1000}}),
        track("sound\\music\\tiny.rsd", m + "tiny.wav", {{"truncate", 200}}),
        script("sound\\zscripts\\l1_e1.p3d", {"\\music\\tempmusic1", "\\music\\quarn_idea93_harbour"}),
        track("sound\\music\\tempmusic1.rsd", m + "tempmusic1.wav"),
        track("sound\\music\\quarn_test_track01.rsd", m + "quarn_test_track01.wav"),
        track("sound\\music\\Stairs.rsd", "D:/Velmora/SOUNDS/Music/Quarn_Idea_Stairs.wav"),
        script("sound\\zscripts\\l1_e4.p3d", {"\\MUSIC\\QUARN_IDEA_STAIRS"}),
        track("sound\\music\\koala.rsd", m + "quarn_idea100b_koala_bbq.wav"),
        track("sound\\music\\quarn_level_completed.rsd", m + "quarn_level_completed.wav"),
        script("sound\\zscripts\\l2_e1_extra.p3d", {"\\music\\quarn_idea100b_koala_bbq"}),
        script("sound\\zscripts\\l2_e2.p3d", {"\\music\\quarn_idea100b_koala_bbq"}),
        script("sound\\zscripts\\l2_e3.p3d", {"\\music\\quarn_idea100b_koala_bbq"}),
        script("sound\\zscripts\\l3_e1.p3d", {"\\music\\quarn_idea100b_koala_bbq"}),
        script("sound\\zscripts\\l5_e4.p3d", {"\\music\\quarn_idea100b_koala_bbq"}),
        script("sound\\zscripts\\l4_e1.p3d", {"\\music\\quarn_idea100b_koala_bbq"}, {{"pad_to", 16777216}}),
        script("sound\\zscripts\\l4_e2.p3d", {"\\music\\quarn_idea100b_koala_bbq", "\\music\\quarn_high_rate"},
               {{"pad_to", 16777217}}),
        script("sound\\zscripts\\musicx.p3d", {"\\music\\quarn_harbour"}),
        script("sound\\zscripts\\l1_e.p3d", {"\\music\\harbour"}),
        script("sound\\zscripts\\l0_e1.p3d", {"\\music\\quarn_test_track01"}),
        script("sound\\other\\l3_e3.p3d", {"\\music\\quarn_idea90_harbour"}),
        track("sound\\music\\long.rsd", m + long_stem() + ".wav"),
        track("sound\\music\\nosounds.rsd", "x\\music\\quarn_no_sounds_folder.wav"),
        track("sound\\ambience\\idea.rsd", a + "idea.wav"),
        track("sound\\ambience\\idea82.rsd", a + "quarn_idea82.wav"),
        track("sound\\ambience\\wind.rsd", a + "quarn_wind_loop.wav"),
        track("sound\\music\\sounds_file.rsd", "d:\\sounds\\music.wav"),
        track("sound\\sfx\\boom.rsd", "d:\\velmora\\sounds\\sfx\\boom.wav"),
        track("sound\\music\\plain.wav", m + "plain.wav"),
        track("sound\\music\\single.rsd", "music.wav"),
        {{"name", "sound\\banks\\bank.p3d"}, {"fill", {7, 3000}}},
    });
    json order = json::array();
    // Tests before decrementing, so the unsigned index stops after 0 without wrapping. The order
    // runs from last to first while id_of() expects positions in members, so an id taken from the
    // directory position would fail the list test.
    for (std::size_t i = members.size(); i-- > 0;) order.push_back(i);
    return {{"members", members}, {"directory_order", order}};
}

struct Row {
    std::string member;
    std::string category;
    std::string name;
    std::string role;
    std::string place;
    std::string file;
    std::optional<std::uint32_t> favourite;
    // 0 stands for the menus, a positive number for the lowest episode, and k_no_episode for a
    // track that no counted script names.
    std::uint32_t first_episode;
    double seconds;
    std::uint32_t channels;
    std::uint32_t rate;
};

// Shares one archive between the tests of the suite, so its two 16 MiB scripts are generated once.
// The tests just read it; one that changed the folder or the layout would affect those that run
// after it.
class Catalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        layout = new json(catalogue_layout());
        folder = new GameFolder(*layout);
    }
    static void TearDownTestSuite() {
        delete folder;
        delete layout;
    }
    // Turns a member name into its track id, the index in the layout's array. The match is exact,
    // including case and slashes. An unknown name throws, which GoogleTest reports as a failure,
    // so a mistyped row can't pass as some other id.
    static std::uint64_t id_of(const std::string& member) {
        const auto& members = (*layout)["members"];
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i]["name"] == member) return i;
        throw std::runtime_error("no member " + member);
    }
    static json* layout;
    static GameFolder* folder;
};
json* Catalogue::layout = nullptr;
GameFolder* Catalogue::folder = nullptr;

// Row order is part of the check: category, then role, then first episode, so Voodoo in the menus
// (0) precedes Voodoo from episode 2. Names join role and place; where two in one category would
// still be equal, the later one gets a number, as in Harbour and Harbour (2). The ambience Harbour
// does not count towards that.
TEST_F(Catalogue, ListsTracksInOrderWithTheirRolesPlacesAndFavourites) {
    const std::uint32_t none = k_no_episode;
    // Mirrors long_stem(): the prefix is dropped and its 221 z's become one capital and 220 small
    // letters, 220 being 256 - 36.
    const std::string long_role = "Long " + std::string(1, 'Z') + std::string(256 - 36, 'z');
    // Durations are frames times 32 samples over the rate: 100 * 32 / 32000 is 0.1, and the
    // default 0.004 means 4 frames. The 39 tail bytes of quarn_idea82_voodoo add nothing, being
    // one short of a 40-byte stereo frame. The menu script names that track too, yet its place
    // lists just the episodes. Favourites do not follow the role: the other Voodoo has none.
    const std::vector<Row> expected = {
        {"sound\\ambience\\quarn_harbour.rsd",
         "ambience",
         "Harbour",
         "Harbour",
         "",
         "quarn_harbour.wav",
         {},
         none,
         0.004,
         2,
         32000},
        {"sound\\ambience\\idea.rsd", "ambience", "Idea", "Idea", "", "idea.wav", {}, none, 0.004, 2, 32000},
        {"sound\\ambience\\idea82.rsd",
         "ambience",
         "Idea 82",
         "Idea 82",
         "",
         "quarn_idea82.wav",
         {},
         none,
         0.004,
         2,
         32000},
        {"sound\\ambience\\quarn_low_rate.rsd",
         "ambience",
         "Low Rate",
         "Low Rate",
         "",
         "quarn_low_rate.wav",
         {},
         none,
         1.0,
         1,
         8000},
        {"sound\\ambience\\wind.rsd",
         "ambience",
         "Wind Loop · Episode 2",
         "Wind Loop",
         "Episode 2",
         "quarn_wind_loop.wav",
         {},
         2,
         0.004,
         2,
         32000},
        {"sound\\music\\quarn_idea93_harbour.rsd",
         "music",
         "Harbour · Episode 1",
         "Harbour",
         "Episode 1",
         "quarn_idea93_harbour.wav",
         {},
         1,
         0.004,
         2,
         32000},
        {"sound\\music\\harbour.rsd", "music", "Harbour", "Harbour", "", "harbour.wav", {}, none, 0.004, 2, 32000},
        {"sound\\music\\quarn_idea90_harbour.rsd",
         "music",
         "Harbour (2)",
         "Harbour",
         "",
         "quarn_idea90_harbour.wav",
         {},
         none,
         0.004,
         2,
         32000},
        {"sound\\music\\quarn_high_rate.rsd",
         "music",
         "High Rate",
         "High Rate",
         "",
         "quarn_high_rate.wav",
         {},
         none,
         2.0,
         1,
         48000},
        {"sound\\music\\koala.rsd", "music", "Koala BBQ · Episodes 5–7, 9, 13, 20", "Koala BBQ",
         "Episodes 5–7, 9, 13, 20", "quarn_idea100b_koala_bbq.wav", 10, 5, 0.004, 2, 32000},
        {"sound\\music\\quarn_level_completed.rsd", "music", "Level Completed · Menus", "Level Completed", "Menus",
         "quarn_level_completed.wav", 2, 0, 0.004, 2, 32000},
        {"sound\\music\\long.rsd", "music", long_role, long_role, "", long_stem(), {}, none, 0.004, 2, 32000},
        {"sound\\music\\nosounds.rsd",
         "music",
         "No Sounds Folder",
         "No Sounds Folder",
         "",
         "quarn_no_sounds_folder.wav",
         {},
         none,
         0.004,
         2,
         32000},
        {"sound\\music\\Stairs.rsd", "music", "Stairs · Episode 4", "Stairs", "Episode 4", "Quarn_Idea_Stairs.wav", 11,
         4, 0.004, 2, 32000},
        {"sound\\music\\tempmusic1.rsd", "music", "Temp Music 1 · Episode 1", "Temp Music 1", "Episode 1",
         "tempmusic1.wav", 6, 1, 0.004, 2, 32000},
        {"sound\\music\\quarn_test_track01.rsd", "music", "Test Track 01", "Test Track 01", "",
         "quarn_test_track01.wav", 7, none, 0.004, 2, 32000},
        {"sound\\music\\voodoo_b.rsd",
         "music",
         "Voodoo · Menus",
         "Voodoo",
         "Menus",
         "voodoo.wav",
         {},
         0,
         0.004,
         2,
         32000},
        {"sound\\music\\QUARN_IDEA82_VOODOO.RSD", "music", "Voodoo · Episodes 2–3", "Voodoo", "Episodes 2–3",
         "quarn_idea82_voodoo.wav", 9, 2, 0.1, 2, 32000},
    };
    auto tracks = read_catalogue(folder->game());
    ASSERT_TRUE(tracks) << tracks.error();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(tracks->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = expected[i];
        const auto& t = (*tracks)[i];
        SCOPED_TRACE(e.member);
        EXPECT_EQ(t.id, id_of(e.member));
        EXPECT_EQ(t.category, e.category);
        EXPECT_EQ(t.name, e.name);
        EXPECT_EQ(t.role, e.role);
        EXPECT_EQ(t.place, e.place);
        EXPECT_EQ(t.file, e.file);
        EXPECT_EQ(t.favourite, e.favourite);
        EXPECT_EQ(t.first_episode, e.first_episode);
        EXPECT_DOUBLE_EQ(t.seconds, e.seconds);
        EXPECT_EQ(t.channels, e.channels);
        EXPECT_EQ(t.rate, e.rate);
    }
}

// A plain nlohmann::json object iterates its keys alphabetically, so the order expected here needs
// tracks_json() to build an ordered one.
TEST_F(Catalogue, JsonKeepsTheFieldOrderAndNullForNoFavourite) {
    auto tracks = read_catalogue(folder->game());
    ASSERT_TRUE(tracks) << tracks.error();
    auto j = tracks_json(*tracks);
    ASSERT_EQ(j.size(), tracks->size());
    std::vector<std::string> keys;
    for (auto& [k, v] : j[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "category", "name", "role", "place", "file", "favourite",
                                              "first_episode", "seconds", "channels", "rate"}));
    EXPECT_TRUE(j[0]["favourite"].is_null());
    // k_no_episode goes out as a plain number, unlike the missing favourite, so a reader of the
    // JSON has to treat 4294967295 as no episode.
    EXPECT_EQ(j[0]["first_episode"], 4294967295u);
    auto koala = std::find_if(j.begin(), j.end(), [](const auto& t) { return t["role"] == "Koala BBQ"; });
    ASSERT_NE(koala, j.end());
    EXPECT_EQ((*koala)["favourite"], 10);
    EXPECT_EQ((*koala)["name"], "Koala BBQ · Episodes 5–7, 9, 13, 20");
}

// The quarn prefix goes, then an idea word with its digits and letter, in either case, unless
// nothing would be left: quarn_idea82 keeps Idea 82. ideas_end stays whole because ideas is a
// different word. Digits are set apart in track01 but not in ab12. tempmusic is split in two and
// bbq is put in capitals. A prefix followed by nothing but separators comes back unchanged.
TEST(CatalogueRules, RolesFromStems) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quarn_idea82_voodoo", "Voodoo"},
        {"quarn_idea100b_koala_bbq", "Koala BBQ"},
        {"quarn_test_track01", "Test Track 01"},
        {"tempmusic1", "Temp Music 1"},
        {"quarn_level_completed_2", "Level Completed 2"},
        {"quarn_idea_stairs", "Stairs"},
        {"quarn_idea82", "Idea 82"},
        {"idea", "Idea"},
        {"Quarn", "Quarn"},
        {"quarn__  _", "quarn__  _"},
        {"IDEA7B_x", "X"},
        {"ideas_end", "Ideas End"},
        {"ab12", "Ab12"},
        {"abc-1x", "Abc- 1 X"},
        {"TEMPMUSIC bbq", "Temp Music BBQ"},
        {"", ""},
    };
    for (const auto& [stem, role] : cases) EXPECT_EQ(role_from_stem(stem), role) << stem;
}

// Numbers are sorted and repeats dropped, and 0 for the menus gives way once an episode is
// present. Neighbours join into a range, even just two of them: {7, 1, 2, 3, 4, 4} becomes 1–4 and
// 7, while {1, 3, 5} stays a list.
TEST(CatalogueRules, PlacesFromScriptNumbers) {
    struct Case {
        std::vector<std::uint32_t> scripts;
        std::string place;
        std::uint32_t first;
    };
    const std::vector<Case> cases = {
        {{0}, "Menus", 0},
        {{0, 0}, "Menus", 0},
        {{0, 3, 2}, "Episodes 2–3", 2},
        {{3}, "Episode 3", 3},
        {{7, 1, 2, 3, 4, 4}, "Episodes 1–4, 7", 1},
        {{1, 3, 5}, "Episodes 1, 3, 5", 1},
        {{20, 19}, "Episodes 19–20", 19},
    };
    for (const auto& c : cases) {
        auto usage = usage_from_scripts(c.scripts);
        EXPECT_EQ(usage.place, c.place);
        EXPECT_EQ(usage.first_episode, c.first);
    }
}

// For a name with the numbers a and b the result is (a - 1) * 4 + b: l5_e4 gives 16 + 4 = 20, and
// l2_e3_b gives 4 + 3 = 7, its suffix ignored. l1_e0 therefore yields 0, the same as music.p3d. An
// a of 0, a missing number, another extension or another folder gives no number.
TEST(CatalogueRules, ScriptNumbersFromMemberNames) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"sound\\zscripts\\music.p3d", 0},
        {"Sound/ZScripts/MUSIC.P3D", 0},
        {"sound\\zscripts\\l1_e1.p3d", 1},
        {"sound\\zscripts\\l5_e4.p3d", 20},
        {"sound\\zscripts\\l2_e3_b.p3d", 7},
        {"sound\\zscripts\\l1_e0.p3d", 0},
        {"sound\\zscripts\\l0_e3.p3d", std::nullopt},
        {"sound\\zscripts\\music2.p3d", std::nullopt},
        {"sound\\zscripts\\l1_e.p3d", std::nullopt},
        {"sound\\zscripts\\la_e1.p3d", std::nullopt},
        {"sound\\zscripts\\l1_e1.p3x", std::nullopt},
        {"sound\\scripts\\l1_e1.p3d", std::nullopt},
        {"sound\\zscripts\\.p3d", std::nullopt},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(script_number(name), number) << name;
}

TEST(CatalogueArchive, AnArchiveWithoutTracksGivesAnEmptyList) {
    GameFolder folder(json{{"members", json::array({{{"name", "sound\\banks\\a.p3d"}, {"fill", {1, 500}}},
                                                    script("sound\\zscripts\\music.p3d", {"\\music\\x"})})}});
    auto tracks = read_catalogue(folder.game());
    ASSERT_TRUE(tracks) << tracks.error();
    EXPECT_TRUE(tracks->empty());
}

TEST(CatalogueArchive, AMissingArchiveIsTheArchiveReadersError) {
    testsupport::TempFolder root("quarn-soundtest");
    auto tracks = read_catalogue(root.path());
    ASSERT_FALSE(tracks);
#ifdef _WIN32
    const std::string missing = "Path not found.";  // Windows tells a missing folder from a missing file
#else
    const std::string missing = "No such file or directory";
#endif
    // The archive reader's text is passed on unchanged with the full path, so a change of wording
    // there breaks this check too.
    EXPECT_EQ(tracks.error(), "Could not open " + (root.path() / "files" / "sound.rcf").string() + ": " + missing);
}

TEST(CatalogueArchive, ATrackRunningPastTheEndOfTheFileEndsTheRead) {
    // The last member in the file claims 5000 bytes but only 100 follow it.
    auto cut = track("sound\\music\\cut.rsd", std::string(k_music) + "cut.wav", {{"truncate", 100}});
    // Overrides the size after track() has built the member, so the declared length and the bytes
    // present disagree. Unlike short.rsd and tiny.rsd in the shared layout, which are merely left
    // out, a read that hits the end of the file fails the whole catalogue, and a.rsd is not
    // returned either.
    cut["size"] = 5000;
    GameFolder folder(
        json{{"members", json::array({track("sound\\music\\a.rsd", std::string(k_music) + "a.wav"), cut})}});
    auto tracks = read_catalogue(folder.game());
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.error(), "Reached the end of the file.");
}

}  // namespace
}  // namespace quarn::soundtrack
