// The soundtrack's commands through the real binary's headless `call`: readiness, arguments, the
// scripted folder picker and its cancel.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "disc/releases.h"
#include "soundtrack/sound_fixture.h"
#include "support/files.h"

namespace quarn::soundtrack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

struct Launcher {
    testsupport::TempFolder root{"quarn-soundcli"};
    fs::path dialog() const { return root.path() / "dialog.txt"; }
    fs::path game() const { return root.path() / "data" / "io.quarn.launcher" / "game" / "KXVP4A"; }

    Launcher() { testsupport::put_file(dialog(), ""); }

    // A game that passes the readiness test of the installed release table, with `layout` as its sound archive.
    void prepare(const json& layout) {
        testsupport::put_file(game() / "sys" / "main.dol", "program");
        testsupport::put_file(game() / ".quarn-launcher-ready", disc::find_release("KXVP4A")->dol_sha256);
        fs::create_directories(game() / "files");
        soundtest::sound_archive(root.path(), layout, game() / "files" / "sound.rcf");
    }

    Run call(const std::string& command, const std::string& args) {
        const char* bin = std::getenv("QUARN_BINARY_DIR");
        fs::path launcher = fs::path(bin ? bin : ".") / "src" / "main" / "quarn-launcher";
        auto out = root.path() / "out", err = root.path() / "err";
        std::string line = "env XDG_DATA_HOME=" + soundtest::quoted((root.path() / "data").string()) +
                           " QUARN_TEST_FILE_DIALOG=" + soundtest::quoted(dialog().string()) + " " +
                           soundtest::quoted(launcher.string()) + " call " + command + " " + soundtest::quoted(args) +
                           " >" + soundtest::quoted(out.string()) + " 2>" + soundtest::quoted(err.string()) +
                           " </dev/null";
        int status = std::system(line.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::read_file(out), testsupport::read_file(err)};
    }
};

TEST(SoundtrackCommands, UnpreparedGameAndBadArguments) {
    Launcher l;
    testsupport::put_file(l.dialog(), (l.root.path() / "out-folder").string() + "\n");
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
        EXPECT_EQ(run.err, error) << command << " " << args;
    }
    // The folder picker was never asked.
    EXPECT_EQ(testsupport::read_file(l.dialog()), (l.root.path() / "out-folder").string() + "\n");
}

TEST(SoundtrackCommands, ListPlayAndExportThroughTheScriptedPicker) {
    Launcher l;
    l.prepare(json{{"members", json::array({soundtest::track("sound\\music\\a.rsd", "d:\\sounds\\music\\a.wav"),
                                            soundtest::track("sound\\music\\b.rsd", "d:\\sounds\\music\\b.wav")})}});
    auto list = l.call("list_soundtrack", "{}");
    ASSERT_EQ(list.code, 0) << list.err;
    auto tracks = json::parse(list.out);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]["name"], "A");

    auto wav = l.call("get_track_wav", R"({"id": 1})");
    ASSERT_EQ(wav.code, 0) << wav.err;
    EXPECT_EQ(wav.out.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.out.size(), 44u + 4 * 32 * 2 * 2);

    testsupport::put_file(l.dialog(), "cancel\n");
    auto cancelled = l.call("export_tracks", R"({"ids": [0, 1]})");
    EXPECT_EQ(cancelled.code, 0) << cancelled.err;
    EXPECT_EQ(cancelled.out, "null\n");
    EXPECT_EQ(cancelled.err, "");

    fs::path folder = l.root.path() / "Ausgabe ♪";
    testsupport::put_file(l.dialog(), folder.string() + "\n");
    auto exported = l.call("export_tracks", R"({"ids": [1, 0, 7]})");
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, "2\n");
    EXPECT_NE(exported.err.find(R"({"event":"export-progress","payload":{"done":2,"total":2,"file":""}})"),
              std::string::npos)
        << exported.err;
    EXPECT_TRUE(fs::exists(folder / "Velmora Soundtrack" / "Music" / "a.wav"));
    EXPECT_TRUE(fs::exists(folder / "Velmora Soundtrack" / "Music" / "b.wav"));
}

}  // namespace
}  // namespace quarn::soundtrack
