// The soundtrack's commands through the real binary's headless `call`: readiness, arguments, the
// scripted folder picker and its cancel.
#include <gtest/gtest.h>

#include <future>

#include "disc/releases/releases.h"
#include "platform/files.h"
#include "platform/process.h"
#include "soundtrack/sound_fixture.h"
#include "soundtrack/soundtrack.h"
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
#ifdef _WIN32
        launcher += ".exe";
#endif
        platform::ProcessOptions options;
        options.program = launcher;
        options.arguments = {"call", command, args};
        options.environment_changes = {{"XDG_DATA_HOME", path_string(root.path() / "data")},
                                       {"QUARN_TEST_FILE_DIALOG", path_string(dialog())}};
        options.pipe_output = true;
        auto started = platform::Process::spawn(options);
        if (!started) return {-1, "", started.error()};
        auto read_all = [](platform::Pipe pipe) {
            std::string text;
            char buffer[4096];
            for (;;) {
                auto n = pipe.read(buffer, sizeof buffer);
                if (!n || *n == 0) return text;
                text.append(buffer, *n);
            }
        };
        // Both streams are read at once, so neither fills up while the other is waited on.
        auto err = std::async(std::launch::async, read_all, started->take_stderr());
        Run run;
        run.out = read_all(started->take_stdout());
        run.err = err.get();
        auto status = started->wait();
        run.code = status && status->signal == 0 ? status->code : -1;
        return run;
    }
};

// Lines of text as the launcher prints them: Windows ends each with \r\n.
std::string lines(std::string text) {
#ifdef _WIN32
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
#endif
    return text;
}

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
    EXPECT_EQ(wav.out.size(), 44u + 64 * 32 * 2 * 2);
    auto decoded = decode_track(l.game(), 1);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_NE(std::find(decoded->begin(), decoded->end(), '\n'), decoded->end());
    EXPECT_TRUE(wav.out == std::string(decoded->begin(), decoded->end())) << "the WAV is written byte for byte";

    testsupport::put_file(l.dialog(), "cancel\n");
    auto cancelled = l.call("export_tracks", R"({"ids": [0, 1]})");
    EXPECT_EQ(cancelled.code, 0) << cancelled.err;
    EXPECT_EQ(cancelled.out, lines("null\n"));
    EXPECT_EQ(cancelled.err, "");

    fs::path folder = l.root.path() / path_from_text("Ausgabe ♪");
    testsupport::put_file(l.dialog(), path_string(folder) + "\n");
    auto exported = l.call("export_tracks", R"({"ids": [1, 0, 7]})");
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, lines("2\n"));
    EXPECT_NE(exported.err.find(R"({"event":"export-progress","payload":{"done":2,"total":2,"file":""}})"),
              std::string::npos)
        << exported.err;
    EXPECT_TRUE(fs::exists(folder / "Velmora Soundtrack" / "Music" / "a.wav"));
    EXPECT_TRUE(fs::exists(folder / "Velmora Soundtrack" / "Music" / "b.wav"));
}

}  // namespace
}  // namespace quarn::soundtrack
