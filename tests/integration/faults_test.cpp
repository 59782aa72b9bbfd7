// Inputs a player's machine may hold that are not plain disc files: a named pipe given as the
// disc image, and a disc image whose path is not valid UTF-8.
#include "integration/headless.h"

#include <sys/stat.h>

#include <atomic>

namespace quarn::integ {
namespace {

// Finishes a call, killing it if it hangs: a hang is the fault, the limit is no speed target.
Run finish_or_kill(Started& started) {
    std::atomic<bool> done{false};
    pid_t pid = started.pid();
    std::thread watchdog([&] {
        if (!eventually([&] { return done.load(); }, std::chrono::seconds(60))) ::kill(pid, SIGKILL);
    });
    Run run = started.finish();
    done = true;
    watchdog.join();
    return run;
}

TEST(HeadlessFaults, ANamedPipeAsTheDiscImageIsRefusedAtOnce) {
    Launcher launcher;
    fs::path fifo = launcher.scratch() / "velmora.iso";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refusal = "velmora.iso: this is not a regular file (a pipe or a device), not a disc image file";
    for (const char* command : {"inspect_iso", "prepare_game"}) {
        SCOPED_TRACE(command);
        std::string key = std::string(command) == "inspect_iso" ? "path" : "iso";
        auto started = launcher.start(command, "{" + json_text(key) + ":" + json_text(fifo.string()) + "}");
        auto run = finish_or_kill(started);
        ASSERT_NE(run.code, 128 + SIGKILL) << "the call hung on the pipe";
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::is_fifo(fifo)) << "the pipe is left as it was";
    EXPECT_FALSE(fs::exists(launcher.game()));
    EXPECT_EQ(launcher.state()["game_ready"], false);
}

TEST(HeadlessFaults, ADiscImageWhosePathIsNotUtf8IsRefusedRatherThanRememberedWrong) {
    Launcher launcher;
    fs::path dialog = launcher.scratch() / "dialog.txt";
    launcher.env.set("QUARN_TEST_FILE_DIALOG", dialog.string());
    fs::path latin1 = launcher.scratch() / "caf\xe9" / "velmora.iso";  // "café" in Latin-1
    fs::create_directories(latin1.parent_path());
    fs::create_symlink(prepare_fixtures() / "pal.iso", latin1);
    put_file(dialog, latin1.string() + "\n");
    auto picked = launcher.call("pick_iso");
    EXPECT_EQ(picked.code, 1);
    EXPECT_EQ(picked.out, "");
    std::string shown = (launcher.scratch() / "caf\xef\xbf\xbd" / "velmora.iso").string();
    EXPECT_EQ(picked.err, "The path of " + shown +
                              " is not valid UTF-8, so the launcher could not remember it. Rename the file or its "
                              "folder.\n");
}

}  // namespace
}  // namespace quarn::integ
