// One launcher per data folder, with real launcher processes: the second --serve or call is refused
// and says who holds the folder, racing starts leave exactly one holder, and a killed holder blocks
// nothing.
#include <csignal>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/temp_folder.h"
#include "support/launcher.h"

namespace quarn::install {
namespace {

namespace fs = std::filesystem;

using testsupport::launcher_binary;

// A data home of its own; the launcher's data folder is inside it.
struct Home {
    testsupport::TempFolder root{"quarn-instance"};
    // The folder the launcher makes under its XDG_DATA_HOME, which `start` sets to `root`. The
    // refusal texts are compared with this path, so the last part must match the launcher's own
    // folder name.
    fs::path data() const { return root.path() / "io.quarn.launcher"; }
    fs::path lock_file() const { return data() / "launcher.lock"; }
};

// Collects what is left in the pipe until a read fails or returns zero bytes. A read error is not
// reported; the text gathered so far comes back. On a process that still runs this waits for its
// end of the pipe to close.
std::string drain(platform::Pipe& pipe) {
    std::string text;
    char buffer[4096];
    while (pipe.valid()) {
        auto n = pipe.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        text.append(buffer, *n);
    }
    return text;
}

platform::Process start(const Home& home, std::vector<std::string> arguments) {
    platform::ProcessOptions options;
    options.program = launcher_binary();
    options.arguments = std::move(arguments);
    options.pipe_output = true;
    // An entry with no value removes the variable, so neither the tester's display nor builder
    // setting reaches the launcher, and its data goes to the temporary home.
    options.environment_changes = {{"XDG_DATA_HOME", home.root.path().string()},
                                   {"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"QUARN_NATIVE_BUILDER_ROOT", std::nullopt}};
    auto spawned = platform::Process::spawn(options);
    if (!spawned) {
        ADD_FAILURE() << spawned.error();
        // ADD_FAILURE does not leave the function, and without a spawned process there is nothing
        // to return.
        std::abort();
    }
    return std::move(*spawned);
}

struct Finished {
    int code = -1;
    std::string out;
    std::string err;
};

Finished run(const Home& home, std::vector<std::string> arguments) {
    auto process = start(home, std::move(arguments));
    auto out = process.take_stdout();
    auto err = process.take_stderr();
    Finished finished;
    // Output is read before the wait, because a child blocked on a full pipe would never exit.
    finished.out = drain(out);
    finished.err = drain(err);
    auto status = process.wait();
    // A signal death is reported as a shell does: SIGKILL, 9, gives 128 + 9 = 137. If the wait
    // itself fails, the code stays -1.
    if (status) finished.code = status->signal ? 128 + status->signal : status->code;
    return finished;
}

// A served launcher: running once its address is printed.
struct Served {
    platform::Process process;
    platform::Pipe out;
    platform::Pipe err;
    bool serving = false;
    std::string printed;
};

Served serve(const Home& home) {
    // Port 0 is the usual request for any free port, so servers running side by side need not
    // agree on a number.
    Served served{start(home, {"--serve", "--port", "0"}), {}, {}, false, {}};
    served.out = served.process.take_stdout();
    served.err = served.process.take_stderr();
    char buffer[1024];
    // The whole text is searched after each read, since the marker may arrive split over two. A
    // launcher that is refused closes its output instead, which ends the loop without the marker.
    while (served.printed.find("#token=") == std::string::npos) {
        auto n = served.out.read(buffer, sizeof buffer);
        if (!n || *n == 0) break;
        served.printed.append(buffer, *n);
    }
    served.serving = served.printed.find("#token=") != std::string::npos;
    return served;
}

// Asks for an orderly end with SIGTERM and waits for it. Callers expect 0, so the launcher has to
// handle the signal and exit by itself; -1 means the wait failed.
int stop(Served& served) {
    ::kill(static_cast<pid_t>(served.process.id()), SIGTERM);
    auto status = served.process.wait();
    return status ? status->code : -1;
}

// The exact refusal, compared in full by the tests, so a change to the launcher's wording has to
// be made here too.
std::string serving_text(const Home& home, std::int64_t pid) {
    return "Velmora Launcher is already serving its page for the data folder " + home.data().string() + " (process " +
           std::to_string(pid) + "). Stop it first (Ctrl+C where it runs).\n";
}

TEST(OneLauncherPerDataFolder, SecondServeAndCallsAreRefusedWhileOneServes) {
    Home home;
    auto first = serve(home);
    ASSERT_TRUE(first.serving) << first.printed;

    auto state = run(home, {"call", "get_state"});
    EXPECT_EQ(state.code, 1);
    EXPECT_EQ(state.err, serving_text(home, first.process.id()));
    EXPECT_EQ(state.out, "");

    // A refused writer writes nothing.
    auto save = run(home, {"call", "set_camera_glide", R"({"enabled":true,"milliseconds":350})"});
    EXPECT_EQ(save.code, 1);
    EXPECT_EQ(save.err, serving_text(home, first.process.id()));
    // The home is fresh, so the file could only come from the refused call. The same command
    // creates it further down, once the folder is free.
    EXPECT_FALSE(fs::exists(home.data() / "settings.json"));

    auto second = run(home, {"--serve", "--port", "0"});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err, serving_text(home, first.process.id()));
    EXPECT_EQ(second.out.find("#token="), std::string::npos);

    // Asks without blocking. The outer result tells whether the question could be answered; the
    // inner optional stays empty while the process runs.
    auto still = first.process.try_wait();
    ASSERT_TRUE(still) << still.error();
    EXPECT_FALSE(still->has_value()) << "the first launcher ended";
    EXPECT_EQ(stop(first), 0);

    // Once it has stopped, the folder is free again.
    auto after = run(home, {"call", "set_camera_glide", R"({"enabled":true,"milliseconds":350})"});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_TRUE(fs::exists(home.data() / "settings.json"));
}

TEST(OneLauncherPerDataFolder, KilledHolderBlocksNothing) {
    Home home;
    auto first = serve(home);
    ASSERT_TRUE(first.serving) << first.printed;
    ASSERT_TRUE(first.process.kill());
    // The wait makes sure the killed process is gone before the next launcher tries the lock.
    auto status = first.process.wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_TRUE(fs::exists(home.lock_file())) << "the lock file stays; its lock does not";

    auto state = run(home, {"call", "get_state"});
    EXPECT_EQ(state.code, 0) << state.err;
    auto next = serve(home);
    // The text after << is evaluated only when the check fails. Otherwise `drain` would sit
    // waiting on a launcher that is still serving.
    EXPECT_TRUE(next.serving) << next.printed << drain(next.err);
    EXPECT_EQ(stop(next), 0);
}

// Starts at the same moment: exactly one serves, every other one is refused at once.
TEST(OneLauncherPerDataFolder, RacingStartsLeaveExactlyOneHolder) {
    for (int round = 0; round < 3; ++round) {
        Home home;
        std::vector<platform::Process> started;
        // All four are started before any output is read, so that their attempts at the lock can
        // overlap.
        for (int i = 0; i < 4; ++i) started.push_back(start(home, {"--serve", "--port", "0"}));
        int serving = 0, refused = 0;
        std::vector<std::size_t> winners;
        for (std::size_t i = 0; i < started.size(); ++i) {
            auto out = started[i].take_stdout();
            auto err = started[i].take_stderr();
            std::string printed;
            char buffer[1024];
            while (printed.find("#token=") == std::string::npos) {
                auto n = out.read(buffer, sizeof buffer);
                if (!n || *n == 0) break;
                printed.append(buffer, *n);
            }
            if (printed.find("#token=") != std::string::npos) {
                ++serving;
                winners.push_back(i);
                // A winner runs until it is stopped, so waiting for it here would hang.
                continue;
            }
            std::string text = drain(err);
            auto status = started[i].wait();
            ASSERT_TRUE(status) << status.error();
            EXPECT_EQ(status->code, 1) << text;
            // The loser may look before the winner has written its name: then it says less.
            EXPECT_NE(text.find("the data folder " + home.data().string()), std::string::npos) << text;
            ++refused;
        }
        EXPECT_EQ(serving, 1) << "round " << round;
        EXPECT_EQ(refused, 3) << "round " << round;
        // Stops every launcher that served, even if the count above was wrong, so none outlives
        // its round.
        for (auto i : winners) {
            ::kill(static_cast<pid_t>(started[i].id()), SIGTERM);
            ignore_failure(started[i].wait());
        }
    }
}

// A command in progress holds the folder too; here the test process plays that command.
TEST(OneLauncherPerDataFolder, RunningCommandIsNamed) {
    Home home;
    // No launcher has run in this home yet, so the folder for the lock file must be made first.
    fs::create_directories(home.data());
    auto lock = platform::InstanceLock::try_take(home.lock_file(), "call");
    ASSERT_TRUE(lock) << lock.error();
    // An empty optional is not an error: it means the lock was not obtained.
    ASSERT_TRUE(lock->has_value());
    auto holder = platform::InstanceLock::holder(home.lock_file());
    ASSERT_TRUE(holder && holder->has_value());
    EXPECT_EQ((*holder)->role, "call");
    EXPECT_EQ((*holder)->process_id, ::getpid());

    auto refused = run(home, {"--serve", "--port", "0"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "Another Velmora Launcher command is running on the data folder " + home.data().string() +
                               " (process " + std::to_string(::getpid()) + "). Wait for it to finish.\n");
    lock->reset();
    auto free = run(home, {"call", "get_state"});
    EXPECT_EQ(free.code, 0) << free.err;
}

// A process started while the lock is held (the game outlives the launcher) never holds it.
TEST(OneLauncherPerDataFolder, StartedProcessesDoNotInheritTheLock) {
    Home home;
    fs::create_directories(home.data());
    auto lock = platform::InstanceLock::try_take(home.lock_file(), "call");
    ASSERT_TRUE(lock && lock->has_value());
    platform::ProcessOptions options;
    options.program = "sleep";
    options.arguments = {"30"};
    // Spawned between taking and releasing the lock; in any other order there would be nothing to
    // inherit. The 30 seconds keep the child alive during the checks.
    auto child = platform::Process::spawn(options);
    ASSERT_TRUE(child) << child.error();
    lock->reset();
    auto holder = platform::InstanceLock::holder(home.lock_file());
    ASSERT_TRUE(holder) << holder.error();
    // The holder is dereferenced only if this check fails, which is exactly when there is one.
    EXPECT_FALSE(holder->has_value()) << "held by process " << (*holder)->process_id;
    auto state = run(home, {"call", "get_state"});
    EXPECT_EQ(state.code, 0) << state.err;
    ASSERT_TRUE(child->kill());
    ignore_failure(child->wait());
}

TEST(OneLauncherPerDataFolder, LockFileThatIsALinkIsNotFollowed) {
    Home home;
    fs::create_directories(home.data());
    auto victim = home.root.path() / "victim.txt";
    testsupport::put_file(victim, "keep me");
    fs::create_symlink(victim, home.lock_file());
    auto refused = run(home, {"call", "get_state"});
    EXPECT_EQ(refused.code, 1);
    // Only the start is compared, as the reason after the colon is left open.
    EXPECT_NE(refused.err.find("The launcher's lock file " + home.lock_file().string() + " cannot be opened: "),
              std::string::npos)
        << refused.err;
    // A holder records itself in the lock file, so following the link would have overwritten this
    // text.
    EXPECT_EQ(testsupport::read_file(victim), "keep me");
}

TEST(OneLauncherPerDataFolder, OtherDataFoldersAreIndependent) {
    Home one, two;
    auto first = serve(one);
    // Started while the first still serves, so a lock shared between data homes would refuse it.
    auto second = serve(two);
    EXPECT_TRUE(first.serving) << drain(first.err);
    EXPECT_TRUE(second.serving) << drain(second.err);
    EXPECT_EQ(stop(first), 0);
    EXPECT_EQ(stop(second), 0);
}

}  // namespace
}  // namespace quarn::install
