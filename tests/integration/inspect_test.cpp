// Disc inspection through `call inspect_iso` and `call pick_iso` with a scripted file dialog.
#include "integration/headless.h"

namespace quarn::integ {
namespace {

// Sends disc images through inspect_iso and pick_iso and compares the replies, which must agree
// for the same file. discs() lists the images with the answers they should get, expected_info()
// turns a row into the full record, and expect_info() compares it with a Run. For pick_iso a test
// writes the answers into a text file named by QUARN_TEST_FILE_DIALOG, and the launcher takes them
// in place of a real dialog. The release names here have to match the fixture table that Launcher
// sets by default.
const std::string k_releases = "PAL (KXVP4A) or USA (KXVE4A)";

struct Disc {
    const char* name;
    fs::path file;
    const char* game_id;
    const char* title;
    const char* format;
    bool is_wii;
    bool supported;
    std::string message;
};

std::string not_velmora(const std::string& id) {
    return "This is not Velmora (disc ID " + id + "). This build supports " + k_releases + ".";
}

// The rows show what decides an answer. Support follows the disc ID and not the title:
// full-title.iso has an invalid title and is still supported. Case counts, so kxvp4a is not
// Velmora, while KXVJ4A is recognised as another region. The format is the file extension in upper
// case, so mixed.Wbfs gives WBFS and a file without an extension gives an empty text.
std::vector<Disc> discs() {
    fs::path prep = prepare_fixtures(), own = own_fixtures() / "inspect";
    return {
        {"pal", prep / "pal.iso", "KXVP4A", "Velmora", "ISO", true, true, "PAL release. Ready to prepare."},
        {"usa", prep / "usa.iso", "KXVE4A", "Velmora", "ISO", true, true, "USA release. Ready to prepare."},
        {"rvz", prep / "pal.rvz", "KXVP4A", "Velmora", "RVZ", true, true, "PAL release. Ready to prepare."},
        {"other_wii_game", prep / "other.iso", "RZZE01", "Another game", "ISO", true, false, not_velmora("RZZE01")},
        {"gamecube", own / "gamecube.iso", "GALE01", "Another Game", "ISO", false, false, not_velmora("GALE01")},
        {"other_region", own / "japan.iso", "KXVJ4A", "Velmora", "ISO", true, false,
         "This is a different region/version of the game (KXVJ4A). This build supports " + k_releases + "."},
        {"lower_case_id", own / "lower.iso", "kxvp4a", "Velmora", "ISO", true, false, not_velmora("kxvp4a")},
        {"mixed_case_extension", own / "mixed.Wbfs", "KXVP4A", "Velmora", "WBFS", true, true,
         "PAL release. Ready to prepare."},
        {"no_extension", own / "noextension", "KXVE4A", "Velmora", "", true, true, "USA release. Ready to prepare."},
        {"title_without_terminator", own / "full-title.iso", "KXVP4A", "[invalid]", "ISO", true, true,
         "PAL release. Ready to prepare."},
        {"title_of_spaces", own / "space-title.iso", "KXVP4A", "", "ISO", true, true, "PAL release. Ready to prepare."},
        {"id_not_utf8", own / "bad-id.iso", "[invalid]", "Velmora", "ISO", true, false, not_velmora("[invalid]")},
    };
}

Json expected_info(const Disc& d) {
    // The size is that of the image file on disk, so for the RVZ row it is the size of the RVZ
    // file itself. The order of the keys matters, as expect_info() compares it.
    return Json{{"path", d.file.string()},  {"game_id", d.game_id},          {"title", d.title},
                {"format", d.format},       {"size", fs::file_size(d.file)}, {"is_wii", d.is_wii},
                {"supported", d.supported}, {"message", d.message}};
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// A failed ASSERT leaves only this function, so the caller's loop goes on with the next disc.
void expect_info(const Run& run, const Disc& d, const char* how) {
    ASSERT_EQ(run.code, 0) << how << " " << d.name << ": " << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    auto info = run.result();
    // Ordered comparison: the keys must come in the record's own order.
    EXPECT_EQ(keys(info), keys(expected_info(d))) << how << " " << d.name;
    EXPECT_EQ(info, expected_info(d)) << how << " " << d.name;
}

TEST(HeadlessInspect, EachDiscThroughInspectAndThroughTheDialog) {
    Launcher launcher;
    fs::path dialog = launcher.scratch() / "dialog.txt";
    launcher.env.set("QUARN_TEST_FILE_DIALOG", dialog.string());
    for (const auto& d : discs()) {
        SCOPED_TRACE(d.name);
        expect_info(launcher.call("inspect_iso", R"({"path":)" + json_text(d.file.string()) + "}"), d, "inspect_iso");
        // Replaces the previous answer, so pick_iso finds just this disc's path.
        put_file(dialog, d.file.string() + "\n");
        expect_info(launcher.call("pick_iso"), d, "pick_iso");
    }
    // Inspection only reads: nothing was prepared or saved.
    EXPECT_FALSE(fs::exists(launcher.data() / "settings.json"));
    EXPECT_FALSE(fs::exists(launcher.data() / "game"));
}

TEST(HeadlessInspect, UnreadableImagesFailWithTheReadersText) {
    Launcher launcher;
    fs::path dialog = launcher.scratch() / "dialog.txt";
    launcher.env.set("QUARN_TEST_FILE_DIALOG", dialog.string());
    // This file exists but holds only sixteen equal bytes, so the loop covers both an image that
    // cannot be opened and one that is no disc.
    put_file(launcher.scratch() / "not-a-disc.iso", std::string(16, '\x5a'));
    for (const fs::path& file : {launcher.scratch() / "missing.iso", launcher.scratch() / "not-a-disc.iso"}) {
        SCOPED_TRACE(file.string());
        const std::string prefix = "Could not read this disc image: ";
        auto inspected = launcher.call("inspect_iso", R"({"path":)" + json_text(file.string()) + "}");
        EXPECT_EQ(inspected.code, 1);
        EXPECT_EQ(inspected.out, "");
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(inspected.err.rfind(prefix, 0), 0u) << inspected.err;
        // The extra 1 stands for the final newline, so at least one character must follow the
        // prefix.
        EXPECT_GT(inspected.err.size(), prefix.size() + 1) << "the reader's own description follows";
        // The first newline is also the last character, so the message is exactly one line.
        EXPECT_EQ(inspected.err.find('\n'), inspected.err.size() - 1);

        put_file(dialog, file.string() + "\n");
        auto picked = launcher.call("pick_iso");
        EXPECT_EQ(picked.code, 1);
        EXPECT_EQ(picked.err, inspected.err);
    }
}

TEST(HeadlessInspect, CancelledDialogAnswersNullAndEachCallTakesOneAnswer) {
    Launcher launcher;
    fs::path dialog = launcher.scratch() / "dialog.txt";
    launcher.env.set("QUARN_TEST_FILE_DIALOG", dialog.string());
    fs::path pal = prepare_fixtures() / "pal.iso";
    // Two answers for two calls: the first may use up only "cancel", or the second would not find
    // the path.
    put_file(dialog, "cancel\n" + pal.string() + "\n");
    auto cancelled = launcher.call("pick_iso");
    ASSERT_EQ(cancelled.code, 0) << cancelled.err;
    // A cancelled dialog is a success with a null result, not an error.
    EXPECT_EQ(cancelled.out, "null\n");
    auto picked = launcher.call("pick_iso");
    ASSERT_EQ(picked.code, 0) << picked.err;
    EXPECT_EQ(picked.result()["path"], pal.string());
    EXPECT_EQ(picked.result()["supported"], true);
}

// The release names in every message come from the table in use, not from fixed text.
TEST(HeadlessInspect, MessagesFollowTheReleaseTableInUse) {
    Launcher launcher;
    auto table = Json::parse(read_file(prepare_fixtures() / "releases.json"));
    // Row 1 of the fixture table is the USA release, so this depends on the order of
    // releases.json.
    Json usa_only = Json::array({table.at(1)});
    // A name that differs from the fixture's shows that the message reads the region from this
    // table.
    usa_only[0]["region"] = "North America";
    put_file(launcher.scratch() / "releases.json", usa_only.dump());
    // Replaces the path set by Launcher's constructor. Each call is a new process, so the calls
    // below all read the reduced table.
    launcher.env.set("QUARN_TEST_RELEASES", (launcher.scratch() / "releases.json").string());
    const std::string releases = "North America (KXVE4A)";

    auto inspect = [&](const fs::path& file) {
        auto run = launcher.call("inspect_iso", R"({"path":)" + json_text(file.string()) + "}");
        EXPECT_EQ(run.code, 0) << run.err;
        return run.code == 0 ? run.result() : Json();
    };
    auto usa = inspect(prepare_fixtures() / "usa.iso");
    EXPECT_EQ(usa["supported"], true);
    EXPECT_EQ(usa["message"], "North America release. Ready to prepare.");
    auto pal = inspect(prepare_fixtures() / "pal.iso");
    // This disc is supported under the full table. With only KXVE4A listed it gets the answer for
    // another region, just as KXVJ4A does in discs().
    EXPECT_EQ(pal["supported"], false);
    EXPECT_EQ(pal["message"],
              "This is a different region/version of the game (KXVP4A). This build supports " + releases + ".");
    auto gamecube = inspect(own_fixtures() / "inspect" / "gamecube.iso");
    EXPECT_EQ(gamecube["message"], "This is not Velmora (disc ID GALE01). This build supports " + releases + ".");

    // Preparation refuses the disc the table no longer lists, naming the same releases.
    auto refused =
        launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.iso").string()) + "}");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "This disc is not " + releases + ".\n");
}

}  // namespace
}  // namespace quarn::integ
