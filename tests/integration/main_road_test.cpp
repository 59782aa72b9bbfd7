// The main road through separate `call` processes: prepare from each container, build, launch, save, resume.
#include "integration/prepared_game.h"

#include <algorithm>

namespace quarn::integ {
namespace {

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
    auto run = launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / GetParam().file).string()) + "}");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
    expect_only_events(run, {"prepare-progress"});
    expect_progress_rules(run, dump);

    fs::path game = launcher.game();
    expect_game_matches_dump(game, dump);
    EXPECT_EQ(read_file(game / ".quarn-launcher-ready"), pal_digest());
    EXPECT_EQ(read_file(game / ".title-art-version"), "4");
    EXPECT_EQ(read_file(game / ".title-art" / "logo.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(read_file(launcher.data() / "game" / "active-release"), "KXVP4A");
    EXPECT_FALSE(fs::exists(launcher.data() / "game" / "KXVP4A.partial"));

    auto state = launcher.state();
    EXPECT_EQ(state["game_ready"], true);
    EXPECT_EQ(state["game_dir"], game.string());
    EXPECT_EQ(state["runtime_ready"], false);
    EXPECT_EQ(state["runtime_label"], "no runtime embedded");
}

INSTANTIATE_TEST_SUITE_P(Containers, PrepareFrom,
                         ::testing::Values(Container{"pal.iso"}, Container{"pal.wbfs"}, Container{"pal.rvz"}),
                         [](const auto& info) { return fs::path(info.param.file).extension().string().substr(1); });

// Whatever "game-log" batches reached the call's standard error before its process ended must
// have the batch shape; the call does not wait for the game, so how many arrive is not fixed.
void expect_batch_shape(const Run& run) {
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

std::vector<std::string> nul_separated(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The running stand-in game started for this game folder: its environment as the launcher gave it.
std::optional<std::map<std::string, std::string>> running_game_environment(const fs::path& game) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        auto args = nul_separated(read_file(entry.path() / "cmdline"));
        if (args.size() < 3 || fs::path(args[0]).filename() != "QuarnNative.exe" || args[1] != game.string()) continue;
        std::map<std::string, std::string> environment;
        for (const auto& item : nul_separated(read_file(entry.path() / "environ"))) {
            auto eq = item.find('=');
            if (eq != std::string::npos) environment[item.substr(0, eq)] = item.substr(eq + 1);
        }
        return environment;
    }
    return std::nullopt;
}

// Starts the game with a script that holds it until the test lets it go, and returns the
// environment it runs with.
std::map<std::string, std::string> launch_held(Launcher& launcher, const std::string& args, const fs::path& go,
                                               const std::string& then) {
    fs::path script = launcher.scratch() / ("script-" + go.filename().string());
    put_file(script, "out started\nwait " + go.string() + "\n" + then);
    launcher.env.set("QUARN_STANDIN_SCRIPT", script.string());
    auto run = launcher.call("launch_game", args);
    std::optional<std::map<std::string, std::string>> environment;
    bool found = run.code == 0 && eventually([&] { return (environment = running_game_environment(launcher.game())).has_value(); });
    put_file(go, "");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
    EXPECT_TRUE(run.other.empty()) << run.err;
    for (const auto& e : run.events) EXPECT_TRUE(e.name == "game-log" || e.name == "state-saved") << e.name;
    expect_batch_shape(run);
    EXPECT_TRUE(found) << "the game is not running";
    return environment.value_or(std::map<std::string, std::string>{});
}

Json list_states(Launcher& launcher) {
    auto run = launcher.call("list_states");
    EXPECT_EQ(run.code, 0) << run.err;
    return run.code == 0 ? run.result() : Json::array();
}

const Json* find_state(const Json& states, const std::string& id) {
    for (const auto& s : states)
        if (s["id"] == id) return &s;
    return nullptr;
}

TEST(HeadlessRoad, PrepareBuildLaunchSaveAndStartFromTheState) {
    Launcher launcher;
    auto prepared = launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.iso").string()) + "}");
    ASSERT_EQ(prepared.code, 0) << prepared.err;
    auto before = launcher.state();
    EXPECT_EQ(before["builder_available"], true);
    EXPECT_EQ(before["runtime_ready"], false);

    // Launching before a runtime exists names the missing runtime.
    auto early = launcher.call("launch_game", "{}");
    EXPECT_EQ(early.code, 1);
    EXPECT_EQ(early.err, "This launcher build has no embedded runtime. Set a custom runtime in Settings under Files.\n");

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
    EXPECT_TRUE(std::any_of(build_lines.begin(), build_lines.end(),
                            [](const std::string& l) { return l.rfind("@progress|100|", 0) == 0; }))
        << built.err;

    auto ready = launcher.state();
    EXPECT_EQ(ready["runtime_ready"], true);
    EXPECT_EQ(ready["runtime_label"], "built from your disc");
    fs::path runtime = ready["settings"]["runtime_override"].get<std::string>();
    EXPECT_EQ(runtime.string().rfind((launcher.data() / "builds").string() + "/", 0), 0u) << runtime;
    EXPECT_TRUE(fs::is_regular_file(runtime));

    // The game outlives the call that started it: it saves only after the call's process is
    // gone and its output goes nowhere.
    fs::path states = launcher.data() / "profile" / "savestates";
    auto plain = launch_held(launcher, "{}", launcher.scratch() / "go-1", "lines 300\nsave first my note\nexit 0\n");
    EXPECT_EQ(plain.count("TESS_LOAD_STATE"), 0u);
    EXPECT_EQ(plain["TESS_STATE_DIR"], states.string());
    const Json* first = nullptr;
    Json listed;
    ASSERT_TRUE(eventually([&] {
        listed = list_states(launcher);
        first = find_state(listed, "first");
        return first != nullptr;
    })) << listed;
    EXPECT_EQ(first->at("note"), "my note");
    EXPECT_EQ(first->at("compatible"), true);
    EXPECT_EQ(first->at("thumbnail").get<std::string>().rfind("data:image/bmp;base64,Qk", 0), 0u);
    // Before the next launch the first game has ended (a second one would be refused).
    ASSERT_TRUE(eventually([&] { return !running_game_environment(launcher.game()); }));

    auto resumed = launch_held(launcher, R"({"stateId":"first"})", launcher.scratch() / "go-2", "exit 0\n");
    EXPECT_EQ(resumed["TESS_LOAD_STATE"], (states / "first.tsstate").string());
    ASSERT_TRUE(eventually([&] { return !running_game_environment(launcher.game()); }));

    auto gone = launcher.call("launch_game", R"({"stateId":"nope"})");
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.err, "That save state no longer exists.\n");
}

}  // namespace
}  // namespace quarn::integ
