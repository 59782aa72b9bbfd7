// The main road through separate `call` processes: prepare from each container, build, launch, save, resume.
#include "integration/prepared_game.h"

#include <algorithm>
#include <map>

namespace quarn::integ {
namespace {

// Reads the digest from the first entry of the fixtures' own release table, so no constant is
// repeated here. A missing key throws from `at` and fails the test.
std::string pal_digest() {
    auto table = Json::parse(read_file(prepare_fixtures() / "releases.json"));
    return table.at(0).at("dol_sha256").get<std::string>();
}

void expect_only_events(const Run& run, const std::set<std::string>& allowed) {
    EXPECT_TRUE(run.other.empty()) << "stderr lines that are not events:\n" << run.err;
    for (const auto& e : run.events) EXPECT_TRUE(allowed.count(e.name)) << e.name;
}

struct Container {
    const char* file;
};
void PrintTo(const Container& c, std::ostream* os) { *os << c.file; }

class PrepareFrom : public ::testing::TestWithParam<Container> {};

TEST_P(PrepareFrom, GameFolderHoldsTheDiscAndTheEventsFollowTheirRules) {
    Launcher launcher;
    fs::path dump = prepare_fixtures() / "pal-dump";
    auto run =
        launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / GetParam().file).string()) + "}");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
    expect_only_events(run, {"prepare-progress"});
    expect_progress_rules(run, dump);

    fs::path game = launcher.game();
    expect_game_matches_dump(game, dump);
    EXPECT_EQ(read_file(game / ".quarn-launcher-ready"), pal_digest());
    EXPECT_EQ(read_file(game / ".title-art-version"), "4");
    // Just the eight-byte PNG signature is checked, not the picture. The literal holds no zero
    // byte, so comparing it as a C string covers the full eight bytes.
    EXPECT_EQ(read_file(game / ".title-art" / "logo.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(read_file(launcher.data() / "game" / "active-release"), "KXVP4A");
    EXPECT_FALSE(fs::exists(launcher.data() / "game" / "KXVP4A.partial"));

    auto state = launcher.state();
    EXPECT_EQ(state["game_ready"], true);
    EXPECT_EQ(state["game_dir"], game.string());
    EXPECT_EQ(state["runtime_ready"], false);
    EXPECT_EQ(state["runtime_label"], "no runtime embedded");
}

// Test names may not contain a dot, so the suffix is the extension without it: "pal.wbfs" gives
// ".wbfs" and then "wbfs". Two containers with the same extension would get the same name and
// clash.
INSTANTIATE_TEST_SUITE_P(Containers, PrepareFrom,
                         ::testing::Values(Container{"pal.iso"}, Container{"pal.wbfs"}, Container{"pal.rvz"}),
                         [](const auto& info) { return fs::path(info.param.file).extension().string().substr(1); });

// Whatever "game-log" batches reached the call's standard error before its process ended must
// have the batch shape; the call does not wait for the game, so how many arrive is not fixed.
void expect_batch_shape(const Run& run) {
    // A failed ASSERT in here returns from this helper alone; the calling test carries on with the
    // failure recorded.
    for (const auto& batch : run.payloads("game-log")) {
        ASSERT_TRUE(batch.is_array()) << batch;
        EXPECT_GE(batch.size(), 1u);
        EXPECT_LE(batch.size(), 500u);
        for (const auto& entry : batch) {
            ASSERT_EQ(entry.size(), 2u) << entry;
            EXPECT_EQ(entry.begin().key(), "line") << entry;
            EXPECT_TRUE(entry["line"].is_string()) << entry;
            EXPECT_TRUE(entry["stream"] == "out" || entry["stream"] == "err") << entry;
        }
    }
}

// The game's output lines as the call streamed them, in order, per stream.
std::vector<std::string> game_lines(const Run& run, const std::string& stream) {
    // Flattening drops the batch borders but keeps arrival order within the stream. The order
    // between "out" and "err" lines is lost.
    std::vector<std::string> lines;
    for (const auto& batch : run.payloads("game-log"))
        for (const auto& entry : batch)
            if (entry["stream"] == stream) lines.push_back(entry["line"].get<std::string>());
    return lines;
}

// The TESS_ variables the stand-in game reports it was started with ("env NAME=VALUE" lines).
std::map<std::string, std::string> reported_environment(const Run& run) {
    std::map<std::string, std::string> environment;
    for (const auto& line : game_lines(run, "out")) {
        if (line.rfind("env ", 0) != 0) continue;
        // Splits at the first '=', so a value may contain more of them: in "env
        // TESS_STATE_DIR=/a=b" the sign is at 18, the name is the 14 characters from 4, and the
        // value is "/a=b". A name reported twice keeps its last value.
        auto eq = line.find('=');
        if (eq != std::string::npos) environment[line.substr(4, eq - 4)] = line.substr(eq + 1);
    }
    return environment;
}

// Launches the game headless: the call supervises it to its end, streaming its output and exit.
Run launch_scripted(Launcher& launcher, const std::string& args, const std::string& name,
                    const std::string& script_text) {
    // The name keeps two launches of one test in separate script files. The variable set below
    // stays in the launcher's environment until a later launch replaces it.
    fs::path script = launcher.scratch() / ("script-" + name);
    put_file(script, script_text);
    launcher.env.set("QUARN_STANDIN_SCRIPT", script.string());
    auto run = launcher.call("launch_game", args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
    EXPECT_TRUE(run.other.empty()) << run.err;
    for (const auto& e : run.events)
        EXPECT_TRUE(e.name == "game-log" || e.name == "state-saved" || e.name == "game-exit") << e.name;
    expect_batch_shape(run);
    auto exits = run.payloads("game-exit");
    EXPECT_EQ(exits.size(), 1u);
    // A fatal ASSERT cannot be used in a function that returns a Run, so this guard keeps back()
    // from an empty vector. Scripts passed in must end with code 0.
    if (!exits.empty()) {
        EXPECT_EQ(exits.back(), 0);
    }
    return run;
}

Json list_states(Launcher& launcher) {
    auto run = launcher.call("list_states");
    EXPECT_EQ(run.code, 0) << run.err;
    // A failed call gives an empty array, so that find_state returns null and the caller's own
    // check fails, without parsing output that may not be JSON.
    return run.code == 0 ? run.result() : Json::array();
}

// The pointer refers into `states`, so the caller must keep that Json in a variable while using
// it; null means no state has the id.
const Json* find_state(const Json& states, const std::string& id) {
    for (const auto& s : states)
        if (s["id"] == id) return &s;
    return nullptr;
}

// The order is fixed: the runtime is built from the prepared disc, and the second launch names the
// state that the first one saved.
TEST(HeadlessRoad, PrepareBuildLaunchSaveAndStartFromTheState) {
    Launcher launcher;
    auto prepared =
        launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.iso").string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    auto before = launcher.state();
    EXPECT_EQ(before["builder_available"], true);
    EXPECT_EQ(before["runtime_ready"], false);

    // Launching before a runtime exists names the missing runtime.
    auto early = launcher.call("launch_game", "{}");
    EXPECT_EQ(early.code, 1);
    EXPECT_EQ(early.err,
              "This launcher build has no embedded runtime. Set a custom runtime in Settings under Files.\n");

    auto built = launcher.call("build_runtime");
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_EQ(built.out, "null\n");
    expect_only_events(built, {"runtime-build-log"});
    std::vector<std::string> build_lines;
    for (const auto& batch : built.payloads("runtime-build-log"))
        for (const auto& entry : batch) {
            EXPECT_EQ(entry.size(), 1u) << entry;
            build_lines.push_back(entry.at("line").get<std::string>());
        }
    EXPECT_TRUE(std::any_of(build_lines.begin(), build_lines.end(), [](const std::string& l) {
        return l.rfind("@progress|100|", 0) == 0;
    })) << built.err;

    auto ready = launcher.state();
    EXPECT_EQ(ready["runtime_ready"], true);
    EXPECT_EQ(ready["runtime_label"], "built from your disc");
    fs::path runtime = ready["settings"]["runtime_override"].get<std::string>();
    // rfind with position 0 is a prefix test. The added "/" keeps a sibling folder such as
    // "builds-old" from passing.
    EXPECT_EQ(runtime.string().rfind((launcher.data() / "builds").string() + "/", 0), 0u) << runtime;
    EXPECT_TRUE(fs::is_regular_file(runtime));

    // The call stays with the game to its end: its lines, its save report and its exit arrive as events.
    fs::path states = launcher.data() / "profile" / "savestates";
    auto plain =
        launch_scripted(launcher, "{}", "first", "out started\nerr a warning\nlines 300\nsave first my note\nexit 0\n");
    auto plain_env = reported_environment(plain);
    EXPECT_EQ(plain_env.count("TESS_LOAD_STATE"), 0u);
    EXPECT_EQ(plain_env["TESS_STATE_DIR"], states.string());
    auto out = game_lines(plain, "out");
    EXPECT_TRUE(std::find(out.begin(), out.end(), "started") != out.end());
    EXPECT_TRUE(std::find(out.begin(), out.end(), "line 300") != out.end());
    auto err = game_lines(plain, "err");
    EXPECT_TRUE(std::find(err.begin(), err.end(), "a warning") != err.end());
    EXPECT_EQ(plain.payloads("state-saved").size(), 1u);

    auto listed = list_states(launcher);
    const Json* first = find_state(listed, "first");
    ASSERT_NE(first, nullptr) << listed;
    EXPECT_EQ(first->at("note"), "my note");
    EXPECT_EQ(first->at("compatible"), true);
    // "Qk" is how base64 begins for the bytes 42 4D, the letters "BM" that open a BMP file; the
    // third character is left out because it already depends on the next byte.
    EXPECT_EQ(first->at("thumbnail").get<std::string>().rfind("data:image/bmp;base64,Qk", 0), 0u);

    auto resumed = launch_scripted(launcher, R"({"stateId":"first"})", "resume", "exit 0\n");
    EXPECT_EQ(reported_environment(resumed)["TESS_LOAD_STATE"], (states / "first.tsstate").string());
    // The environment shows just that the path was handed over; this line is the game's own word
    // that it loaded the state.
    auto resumed_out = game_lines(resumed, "out");
    EXPECT_TRUE(std::find(resumed_out.begin(), resumed_out.end(),
                          "[SaveState] loaded " + (states / "first.tsstate").string()) != resumed_out.end());

    auto gone = launcher.call("launch_game", R"({"stateId":"nope"})");
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.err, "That save state no longer exists.\n");
}

}  // namespace
}  // namespace quarn::integ
