// The player's saves through the real binary: a backup before each launch that changed them, and a
// launcher killed at exact system calls of a backup or a restore losing nothing.
#include "integration/headless.h"

namespace quarn::integ {
namespace {

fs::path path_from_json(const Json& text) { return fs::path(text.get<std::string>()); }

fs::path stand_in_runtime() { return binary_dir() / "tests" / "launch" / "quarn_stand_in_runtime"; }

std::map<std::string, std::string> saves_in(const fs::path& profile) {
    std::map<std::string, std::string> out;
    if (!fs::exists(profile)) return out;
    for (const auto& e : fs::recursive_directory_iterator(profile)) {
        if (!e.is_regular_file()) continue;
        auto key = e.path().lexically_relative(profile).generic_string();
        // The launcher's own files, and the temporary names a killed writer of them leaves.
        bool own = key.starts_with("input-maps/") || (key.starts_with(".render-wait-") && key.ends_with(".tmp"));
        for (const char* file :
             {"config.toml", "render-wait.txt", "input-map.txt", "button-prompts.bin", "nand/shared2/sys/SYSCONF"})
            own = own || key == file || key.starts_with(std::string(file) + ".tmp-");
        if (own) continue;
        out[key] = read_file(e.path());
    }
    return out;
}

// A prepared game whose runtime is the stand-in, so each launch runs the steps it is given.
struct Played : ::testing::Test {
    Launcher launcher;
    fs::path profile = launcher.data() / "profile";

    void SetUp() override {
        auto prepared =
            launcher.call("prepare_game", R"({"iso":)" + json_text((prepare_fixtures() / "pal.iso").string()) + "}");
        ASSERT_EQ(prepared.code, 0) << prepared.err;
        auto settings = launcher.state()["settings"];
        settings["runtime_override"] = stand_in_runtime().string();
        settings["iso_path"] = (prepare_fixtures() / "pal.iso").string();
        auto saved = launcher.call("save_settings", Json{{"settings", settings}}.dump());
        ASSERT_EQ(saved.code, 0) << saved.err;
    }

    integ::Run play(const std::string& steps) {
        launcher.env.set("QUARN_STANDIN", steps);
        auto run = launcher.call("launch_game", "{}");
        EXPECT_EQ(run.code, 0) << run.err;
        return run;
    }

    Json backups() {
        auto run = launcher.call("list_backups");
        EXPECT_EQ(run.code, 0) << run.err;
        return run.code == 0 ? run.result() : Json();
    }
};

TEST_F(Played, EachLaunchAfterTheSavesChangedBacksThemUpAndAnUnchangedOneDoesNot) {
    play("state first\nfile nand/title/00010000/data/deep/slot0.sav one\nexit 0");
    EXPECT_EQ(backups()["backups"].size(), 0u) << "no saves before the first game";
    auto after_first = saves_in(profile);
    ASSERT_EQ(after_first.size(), 4u);

    play("exit 0");
    auto listed = backups()["backups"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["reason"], "launch");
    EXPECT_EQ(listed[0]["states_added"], Json::array({"first"}));
    EXPECT_EQ(listed[0]["other_files_changed"], 1);
    auto used = backups()["used_bytes"];

    play("exit 0");
    EXPECT_EQ(backups()["backups"].size(), 1u) << "the saves did not change";
    EXPECT_EQ(backups()["used_bytes"], used);

    // The game changes its own save: the next launch keeps the new version beside the old.
    play("file nand/title/00010000/data/deep/slot0.sav two\nstate second\nexit 0");
    play("exit 0");
    listed = backups()["backups"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["states_added"], Json::array({"second"}));
    EXPECT_EQ(listed[0]["other_files_changed"], 1);

    // Restoring the first brings its saves back byte for byte. The saves it replaced were backed up
    // by the last launch already, so no new backup is needed, and restoring that one undoes it.
    auto later = saves_in(profile);
    auto restored = launcher.call("restore_backup", Json{{"id", listed[1]["id"]}}.dump());
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(saves_in(profile), after_first);
    EXPECT_EQ(backups()["backups"].size(), 2u);
    restored = launcher.call("restore_backup", Json{{"id", listed[0]["id"]}}.dump());
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(saves_in(profile), later);
}

TEST_F(Played, ABackupThatCannotBeTakenIsNotedAndTheGameStartsAnyway) {
    play("state first\nexit 0");
    // The store cannot be made: a file stands where its folder goes.
    fs::path store = launcher.data() / "backups";
    fs::remove_all(store);
    put_file(store, "in the way");
    auto run = play("out started\nexit 0");
    bool noted = false, started = false;
    for (const auto& batch : run.payloads("game-log"))
        for (const auto& line : batch) {
            auto text = line["line"].get<std::string>();
            noted = noted || text.starts_with("[Launcher] Could not back up your saves before this launch: ");
            started = started || text == "started";
        }
    EXPECT_TRUE(noted) << run.err;
    EXPECT_TRUE(started) << run.err;
}

// Runs one call under strace with `action` ("signal=SIGKILL", "error=ENOSPC") injected at the `when`th
// call of `syscall`; its exit status as a shell gives it (128 + signal for a signal death).
int injected(Launcher& launcher, const std::string& syscall, const std::string& action, int when,
             const std::string& command, const std::string& args) {
    fs::path script = launcher.scratch() / "traced.sh";
    std::ofstream(script) << "#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=" << syscall
                          << " -e inject=" << syscall << ":" << action << ":when=" << when << " \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    // The launcher binary run through the wrapper: the same environment, the same data folder.
    std::vector<std::string> argv{script.string(), launcher_binary().string(), "call", command, args};
    std::string line;
    for (const auto& a : argv) line += "'" + a + "' ";
    std::string env;
    for (const auto& e : launcher.env.entries()) env += "'" + e + "' ";
    int status = std::system(("env -i " + env + line + " >/dev/null 2>&1").c_str());
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

TEST_F(Played, ALauncherKilledOrOutOfDiskDuringARestoreOrABackupLeavesWholeSavesAndTheNextStartClean) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    play("state first\nfile nand/deep/slot0.sav one\nexit 0");
    play("exit 0");
    auto old_saves = saves_in(profile);
    std::string old_id = backups()["backups"][0]["id"];
    // Played on, not yet backed up.
    put_file(profile / "savestates" / "second.tsstate", "second");
    put_file(profile / "nand" / "deep" / "slot0.sav", "two, longer");
    fs::remove(profile / "savestates" / "first.json");
    auto new_saves = saves_in(profile);
    fs::path data = launcher.data(), kept = launcher.scratch() / "kept";
    copy_tree(data, kept);

    struct Step {
        const char* command;
        std::string args;
    };
    // A launch backs up the saves before the game starts; the game here only ends.
    launcher.env.set("QUARN_STANDIN", "exit 0");
    int kills = 0, refusals = 0;
    for (const Step& step : {Step{"restore_backup", Json{{"id", old_id}}.dump()},
                             Step{"delete_state", R"({"id":"second"})"}, Step{"launch_game", "{}"}}) {
        // Killed at each of these calls in turn; and a full disk at the first writes and flushes.
        struct Fault {
            const char* syscall;
            const char* action;
            int most;
        };
        for (const Fault& fault : {Fault{"rename", "signal=SIGKILL", 40}, Fault{"unlink", "signal=SIGKILL", 40},
                                   Fault{"fsync", "signal=SIGKILL", 40}, Fault{"mkdir", "signal=SIGKILL", 40},
                                   Fault{"write", "error=ENOSPC", 12}, Fault{"fsync", "error=ENOSPC", 12}}) {
            const bool kill = std::string(fault.action).starts_with("signal");
            for (int when = 1;; ++when) {
                SCOPED_TRACE(std::string(step.command) + ": " + fault.action + " at " + fault.syscall + " " +
                             std::to_string(when));
                copy_tree(kept, data);
                int code = injected(launcher, fault.syscall, fault.action, when, step.command, step.args);
                bool killed = code == 128 + SIGKILL;
                kills += killed;
                if (!kill) {
                    EXPECT_TRUE(code == 0 || code == 1) << "a full disk is an error, not a crash: " << code;
                    refusals += code == 1;
                }
                // The next start finishes or forgets what was cut short.
                auto listed = backups();
                auto now = saves_in(profile);
                if (std::string(step.command) == "restore_backup")
                    EXPECT_TRUE(now == old_saves || now == new_saves) << "a mix of old and restored saves";
                else if (std::string(step.command) == "launch_game")
                    EXPECT_EQ(now, new_saves) << "a launch changed the saves";
                else
                    EXPECT_TRUE(now == new_saves || now.size() + 1 == new_saves.size())
                        << "saves lost beyond the state";
                EXPECT_FALSE(fs::exists(profile / ".restore-staging"));
                EXPECT_FALSE(fs::exists(data / "backups" / "restore.json"));
                EXPECT_FALSE(fs::exists(data / "backups" / "work"));
                // Whatever the kill cut short, the backups taken are whole: each restores.
                for (const auto& b : listed["backups"]) {
                    auto again = launcher.call("restore_backup", Json{{"id", b["id"]}}.dump());
                    EXPECT_EQ(again.code, 0) << again.err;
                }
                if ((kill && !killed) || when >= fault.most) break;
            }
        }
    }
    EXPECT_GT(kills, 20) << "the calls were hardly cut short";
    EXPECT_GT(refusals, 5) << "the full disk was hardly met";
}

}  // namespace
}  // namespace quarn::integ

namespace quarn::integ {
namespace {

TEST_F(Played, ACrashedGameGivesAReportWithEveryFieldAndNoPathOfThePlayersOutsideTheDataFolder) {
    // The home folder holds the data folder; the disc and the runtime lie elsewhere.
    fs::path home = launcher.scratch();
    launcher.env.set("HOME", home.string());
    std::string iso = (prepare_fixtures() / "pal.iso").string(), runtime = stand_in_runtime().string();
    auto run = play("lines out 5000 frame\nout loading " + (home / "Games" / "secret.iso").string() + "\nout config " +
                    (profile / "config.toml").string() + "\nout runtime " + runtime + " disc " + iso +
                    "\nout last words\nraise 11");
    ASSERT_EQ(run.payloads("game-exit"), std::vector<Json>{Json(128 + 11)});
    auto info = launcher.call("crash_info");
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.result()["cause"], "signal 11 (SIGSEGV, an invalid memory access)");

    fs::path report_file = home / "reports";
    fs::create_directories(report_file);
    auto saved = launcher.call("crash_report", Json{{"path", report_file.string()}}.dump());
    ASSERT_EQ(saved.code, 0) << saved.err;
    std::string report = read_file(path_from_json(saved.result()));
    for (const char* field :
         {"Launcher version: 0.1.8\n",
          "The game crashed: signal 11 (SIGSEGV, an invalid memory access), exit code 139, at ",
          "Operating system: ", "Processor: ", "Data folder: ~/home/io.quarn.launcher\n",
          "Runtime build: no build record beside the runtime\n", "Game files check: all ",
          "\"iso_path\": \"<set, outside the data folder>\"",
          "\"runtime_override\": \"<set, outside the data folder>\"",
          "config ~/home/io.quarn.launcher/profile/config.toml\n", "loading ~/<a path outside the data folder>\n",
          "The game's last 4000 output lines:\n", "frame 4999\nloading", "\nlast words\n"})
        EXPECT_NE(report.find(field), std::string::npos) << field << "\n" << report.substr(0, 3000);
    EXPECT_EQ(report.find(home.string()), std::string::npos) << "the home folder is written as ~";
    EXPECT_EQ(report.find(iso), std::string::npos);
    EXPECT_EQ(report.find(runtime), std::string::npos);
    EXPECT_EQ(report.find("frame 1003\n"), std::string::npos) << "only the last 4000 lines";
    EXPECT_NE(report.find("frame 1004\n"), std::string::npos);

    // A game that ends by itself is no crash: nothing to report.
    play("exit 3");
    EXPECT_EQ(launcher.call("crash_info").result(), Json(nullptr));
    EXPECT_EQ(launcher.call("crash_report", Json{{"path", report_file.string()}}.dump()).code, 1);
}

}  // namespace
}  // namespace quarn::integ
