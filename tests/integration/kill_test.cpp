// A launcher killed at an exact system call (strace's fault injection) at the worst places of its
// writes: the next start puts everything right, the game is byte for byte the one prepared, and
// nothing a killed writer left is still there.
#include "integration/prepared_game.h"

namespace quarn::integ {
namespace {

std::string prepare_args(const fs::path& iso) { return R"({"iso":)" + json_text(iso.string()) + "}"; }

// strace killing the launcher at the `nth` call of `syscalls` made by one thread (strace counts
// per thread).
std::vector<std::string> kill_at(const std::string& syscalls, int nth) {
    return {"strace",
            "-f",
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "trace=" + syscalls,
            "-e",
            "inject=" + syscalls + ":signal=KILL:when=" + std::to_string(nth),
            "--"};
}

Run traced_call(Launcher& launcher, const std::vector<std::string>& tracer, const std::string& command,
                const std::string& args) {
    launcher.wrapper = tracer;
    Run run = launcher.call(command, args);
    launcher.wrapper.clear();
    return run;
}

// Runs the command once under strace and finds the call of `syscalls` that names `path` for the
// `occurrence`th time (as a whole argument): its number among its thread's calls of `syscalls`,
// which a second run of the same command makes at the same point.
int nth_call_naming(Launcher& launcher, const std::string& syscalls, const fs::path& path, int occurrence,
                    const std::string& command, const std::string& args) {
    const fs::path log = launcher.scratch() / "calls.trace";
    auto run = traced_call(launcher, {"strace", "-f", "-qq", "-o", log.string(), "-e", "trace=" + syscalls, "--"},
                           command, args);
    EXPECT_EQ(run.code, 0) << run.err;
    std::map<std::string, int> per_thread;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed>") != std::string::npos) continue;
        std::string thread = line.substr(0, line.find(' '));
        int number = ++per_thread[thread];
        if (line.find("\"" + path.string() + "\"") != std::string::npos && --occurrence == 0) return number;
    }
    ADD_FAILURE() << "no call names " << path;
    return 0;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

const std::string k_renames = "rename,renameat,renameat2";

// A replacing write's temporary file, whoever made it.
bool is_leftover(const std::string& name) { return name.find(".tmp-") != std::string::npos; }

TEST(KilledLauncher, BetweenTheSwitchsTwoRenamesTheNextStartPutsTheOldGameBack) {
    Launcher launcher;
    fs::path dump = prepare_fixtures() / "pal-dump";
    ASSERT_EQ(launcher.call("prepare_game", prepare_args(prepare_fixtures() / "pal.iso")).code, 0);

    // The first rename that names the game folder moves it aside; the second would move the new one in.
    const std::string again = prepare_args(prepare_fixtures() / "pal.wbfs");
    int second = nth_call_naming(launcher, k_renames, launcher.game(), 2, "prepare_game", again);
    traced_call(launcher, kill_at(k_renames, second), "prepare_game", again);
    const fs::path root = launcher.data() / "game";
    ASSERT_EQ(names_in(root), (std::set<std::string>{"KXVP4A.old", "KXVP4A.partial", "active-release"}))
        << "the kill did not land between the renames";

    EXPECT_EQ(launcher.state()["game_ready"], true);
    EXPECT_EQ(names_in(root), (std::set<std::string>{"KXVP4A", "active-release"}));
    expect_game_matches_dump(launcher.game(), dump);
}

TEST(KilledLauncher, WhileTheOldGameIsDeletedTheNextStartFinishesTheDeletion) {
    Launcher launcher;
    fs::path dump = prepare_fixtures() / "pal-dump";
    ASSERT_EQ(launcher.call("prepare_game", prepare_args(prepare_fixtures() / "pal.iso")).code, 0);

    // A preparation deletes nothing before the old folder: its third deletion is inside it.
    traced_call(launcher, kill_at("unlinkat", 3), "prepare_game", prepare_args(prepare_fixtures() / "pal.wbfs"));
    const fs::path root = launcher.data() / "game";
    ASSERT_EQ(names_in(root), (std::set<std::string>{"KXVP4A", "KXVP4A.old", "active-release"}))
        << "the kill did not land in the deletion";

    EXPECT_EQ(launcher.state()["game_ready"], true);
    EXPECT_EQ(names_in(root), (std::set<std::string>{"KXVP4A", "active-release"}));
    expect_game_matches_dump(launcher.game(), dump);
}

// The record of the active release is replaced, never truncated: killed before the replacement
// lands, the release prepared before stays active and ready.
TEST(KilledLauncher, BeforeTheActiveReleaseIsReplacedThePreviousOneStays) {
    Launcher launcher;
    ASSERT_EQ(launcher.call("prepare_game", prepare_args(prepare_fixtures() / "usa.iso")).code, 0);
    const fs::path root = launcher.data() / "game";
    const fs::path record = root / "active-release";
    ASSERT_EQ(read_file(record), "KXVE4A");

    const std::string pal = prepare_args(prepare_fixtures() / "pal.iso");
    // Counted on a run like the killed one (over a PAL game already there); then the USA release again.
    ASSERT_EQ(launcher.call("prepare_game", pal).code, 0);
    int replacing = nth_call_naming(launcher, k_renames, record, 1, "prepare_game", pal);
    ASSERT_EQ(launcher.call("prepare_game", prepare_args(prepare_fixtures() / "usa.iso")).code, 0);
    traced_call(launcher, kill_at(k_renames, replacing), "prepare_game", pal);
    EXPECT_EQ(read_file(record), "KXVE4A");
    std::size_t leftovers = 0;
    for (const auto& name : names_in(root)) leftovers += name.starts_with("active-release.tmp-");
    ASSERT_EQ(leftovers, 1u) << "the kill did not land at the replacement";

    auto state = launcher.state();
    EXPECT_EQ(state["game_ready"], true);
    EXPECT_TRUE(state["game_dir"].get<std::string>().ends_with("KXVE4A"));
    EXPECT_EQ(names_in(root), (std::set<std::string>{"KXVE4A", "KXVP4A", "active-release"}));
    expect_game_matches_dump(root / "KXVE4A", prepare_fixtures() / "usa-dump");
}

// A settings save killed before one of its replacing writes lands leaves its temporary file; the
// next start removes it, and settings.json holds the save before (or, for the last write, this one).
TEST(KilledLauncher, DuringASettingsSaveNoTemporaryFileOutlivesTheNextStart) {
    struct Case {
        const char* name;
        fs::path (*file)(const Launcher&);
        const char* temporary;  // how the write's temporary file begins
        bool saved;             // settings.json holds the killed save
    };
    for (const Case& c :
         {Case{"render-wait.txt", [](const Launcher& l) { return l.data() / "profile" / "render-wait.txt"; },
               ".render-wait-", false},
          Case{"settings.json", [](const Launcher& l) { return l.data() / "settings.json"; }, "settings.json.tmp-",
               false},
          Case{"prompt-mode.txt",
               [](const Launcher& l) { return l.data() / "profile" / "input-maps" / "prompt-mode.txt"; },
               "prompt-mode.txt.tmp-", true}}) {
        Launcher launcher;
        ASSERT_EQ(launcher.call("save_settings", R"({"settings":{"vsync":false,"button_prompts":"xbox"}})").code, 0);
        const Json before = launcher.state()["settings"];
        const fs::path file = c.file(launcher);
        const std::string next = R"({"settings":{"vsync":true,"button_prompts":"playstation"}})";
        int replacing = nth_call_naming(launcher, k_renames, file, 1, "save_settings", next);
        ASSERT_EQ(launcher.call("save_settings", R"({"settings":{"vsync":false,"button_prompts":"xbox"}})").code, 0);
        traced_call(launcher, kill_at(k_renames, replacing), "save_settings", next);
        std::size_t leftovers = 0;
        for (const auto& name : names_in(file.parent_path())) leftovers += name.starts_with(c.temporary);
        ASSERT_EQ(leftovers, 1u) << c.name << ": the kill did not land at the replacement";

        auto state = launcher.state();
        EXPECT_EQ(state["settings"]["vsync"], c.saved) << c.name;
        EXPECT_EQ(state["settings"]["button_prompts"], c.saved ? "playstation" : "xbox") << c.name;
        if (!c.saved) {
            EXPECT_EQ(state["settings"], before) << c.name;
        }
        for (const auto& name : names_in(file.parent_path()))
            EXPECT_FALSE(is_leftover(name) || name.starts_with(c.temporary))
                << c.name << ": " << name << " outlived the start";
    }
}

}  // namespace
}  // namespace quarn::integ
