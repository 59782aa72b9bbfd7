// The soundtrack's commands through the real binary's headless `call`: readiness, arguments, the
// scripted folder picker and its cancel.
#include <gtest/gtest.h>

#include "disc/releases/releases.h"
#include "platform/files.h"
#include "soundtrack/sound_fixture.h"
#include "soundtrack/soundtrack.h"
#include "support/files.h"
#include "support/launcher.h"
#include "support/prepared_game.h"

namespace quarn::soundtrack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the launcher as a separate process for each command and checks its exit code, standard
// output and standard error. Launcher owns a temporary root holding the data folder and the file
// that scripts the folder picker, and call passes both to the process through environment
// variables. A test that needs a game calls prepare first; without it the commands report an
// unprepared game. Answers for the picker must be written before the call that will ask for them.
struct Launcher {
    testsupport::TempFolder root{"quarn-soundcli"};
    fs::path dialog() const { return root.path() / "dialog.txt"; }
    fs::path game() const { return root.path() / "data" / "io.quarn.launcher" / "game" / "KXVP4A"; }

    Launcher() { testsupport::put_file(dialog(), ""); }

    // A game that passes the readiness test of the installed release table, with `layout` as its sound archive.
    void prepare(const json& layout) {
        // Uses the hash from the release table, since the readiness test compares against that
        // entry.
        testsupport::put_prepared_game(game(), "program", disc::find_release("KXVP4A")->dol_sha256);
        fs::create_directories(game() / "files");
        soundtest::sound_archive(root.path(), layout, game() / "files" / "sound.rcf");
    }

    // Byte for byte: get_track_wav writes a WAV file to standard output.
    testsupport::LauncherRun call(const std::string& command, const std::string& args) {
        return testsupport::run_launcher(
            {"call", command, args},
            {{"XDG_DATA_HOME", path_string(root.path() / "data")}, {"QUARN_TEST_FILE_DIALOG", path_string(dialog())}},
            testsupport::Output::Bytes);
    }
};

// Lines of text as the launcher prints them: Windows ends each with \r\n.
std::string lines(std::string text) {
#ifdef _WIN32
    // After the insertion the line feed sits at at + 1, so the search goes on from at + 2;
    // starting any earlier would find the same one again without end.
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
#endif
    return text;
}

TEST(SoundtrackCommands, UnpreparedGameAndBadArguments) {
    Launcher l;
    testsupport::put_file(l.dialog(), (l.root.path() / "out-folder").string() + "\n");
    // No game is prepared, yet wrong arguments give their own message, which shows that they are
    // checked before the game. A missing id is also told apart from an id of the wrong type.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"list_soundtrack", "{}", "Prepare your game first. The soundtrack is read from your disc files.\n"},
        {"get_track_wav", R"({"id": 0})", "Prepare your game first.\n"},
        {"export_tracks", R"({"ids": [0]})", "Prepare your game first.\n"},
        {"get_track_wav", R"({"id": "0"})",
         "invalid args `id` for command `get_track_wav`: expected an unsigned integer\n"},
        {"get_track_wav", R"({"id": -1})",
         "invalid args `id` for command `get_track_wav`: expected an unsigned integer\n"},
        {"get_track_wav", "{}", "command get_track_wav missing required key id\n"},
        {"export_tracks", R"({"ids": [1, 2.5]})",
         "invalid args `ids` for command `export_tracks`: expected an unsigned integer\n"},
        {"export_tracks", R"({"ids": 3})",
         "invalid args `ids` for command `export_tracks`: expected an array of unsigned integers\n"},
    };
    for (const auto& [command, args, error] : cases) {
        auto run = l.call(command, args);
        EXPECT_EQ(run.code, 1) << command << " " << args;
        EXPECT_EQ(run.err, lines(error)) << command << " " << args;
    }
    // The folder picker was never asked.
    EXPECT_EQ(testsupport::read_file(l.dialog()), (l.root.path() / "out-folder").string() + "\n");
}

TEST(SoundtrackCommands, ListPlayAndExportThroughTheScriptedPicker) {
    Launcher l;
    // Track 1 is long enough that its WAV holds a line feed byte (checked below), which an output
    // written as text would change.
    l.prepare(json{{"members", json::array({soundtest::track("sound\\music\\a.rsd", "d:\\sounds\\music\\a.wav"),
                                            soundtest::track("sound\\music\\b.rsd", "d:\\sounds\\music\\b.wav",
                                                             {{"frames", 64}})})}});
    auto list = l.call("list_soundtrack", "{}");
    ASSERT_EQ(list.code, 0) << list.err;
    auto tracks = json::parse(list.out);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["name"], "A");

    auto wav = l.call("get_track_wav", R"({"id": 1})");
    ASSERT_EQ(wav.code, 0) << wav.err;
    EXPECT_EQ(wav.out.substr(0, 4), "RIFF");
    // Track 1 was made with 64 frames, so the size is the 44-byte WAV header plus 8192 bytes of
    // sound, 8236 in all.
    EXPECT_EQ(wav.out.size(), 44u + 64 * 32 * 2 * 2);
    // Decodes the same track inside the test process, which gives the bytes the command's output
    // has to match.
    auto decoded = decode_track(l.game(), 1);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_NE(std::find(decoded->begin(), decoded->end(), '\n'), decoded->end());
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two blocks of
    // binary data.
    EXPECT_TRUE(wav.out == std::string(decoded->begin(), decoded->end())) << "the WAV is written byte for byte";

    // Cancelling is not an error: the command ends with code 0, prints null and reports nothing.
    testsupport::put_file(l.dialog(), "cancel\n");
    auto cancelled = l.call("export_tracks", R"({"ids": [0, 1]})");
    EXPECT_EQ(cancelled.code, 0) << cancelled.err;
    EXPECT_EQ(cancelled.out, lines("null\n"));
    EXPECT_EQ(cancelled.err, "");

    // The folder does not exist yet and its name goes beyond ASCII, so the export has to create it
    // and keep the name intact.
    fs::path folder = l.root.path() / path_from_text("Ausgabe ♪");
    testsupport::put_file(l.dialog(), path_string(folder) + "\n");
    // Id 7 matches no track in the two-track archive. It is skipped without an error, so the
    // result and the progress total are both 2.
    auto exported = l.call("export_tracks", R"({"ids": [1, 0, 7]})");
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, lines("2\n"));
    // Progress goes to standard error, which leaves only the result on standard output. The last
    // event has done equal to total and an empty file name.
    EXPECT_NE(exported.err.find(R"({"event":"export-progress","payload":{"done":2,"total":2,"file":""}})"),
              std::string::npos)
        << exported.err;
    EXPECT_TRUE(fs::exists(folder / "Velmora Soundtrack" / "Music" / "a.wav"));
    EXPECT_TRUE(fs::exists(folder / "Velmora Soundtrack" / "Music" / "b.wav"));
}

}  // namespace
}  // namespace quarn::soundtrack
