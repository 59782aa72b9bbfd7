// The Windows side of the one-launcher-per-data-folder seam with real processes (lock_probe):
// racing takers leave exactly one holder, the holder's record is readable while it holds the lock,
// the lock goes with a killed holder and is not inherited, and the present channel answers a
// second start, also after a connection that says nothing, but never one that names no pipe of ours.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/win32_util.h"
#include "support/temp_folder.h"

namespace {
namespace fs = std::filesystem;
using namespace quarn;
using platform::InstanceLock;
using platform::PresentChannel;
using platform::Process;

const fs::path k_probe = LOCK_PROBE;

// A data folder with a non-ASCII name, as players abroad have.
struct Folder {
    testsupport::TempFolder root{"quarn-lock"};
    fs::path data = root.path() / L"Профиль ü";
    Folder() { fs::create_directories(data); }
    fs::path lock_file() const { return data / "launcher.lock"; }
    fs::path channel() const { return data / "launcher.socket"; }
};

std::string utf8(const fs::path& path) { return platform::win32::narrow(path.native()); }

// A probe with its standard output read line by line.
struct Probe {
    Process process;
    platform::Pipe out;
    std::string buffer;

    static Probe start(std::vector<std::string> arguments) {
        platform::ProcessOptions options;
        options.program = k_probe;
        options.arguments = std::move(arguments);
        options.pipe_output = true;
        auto spawned = Process::spawn(options);
        if (!spawned) {
            ADD_FAILURE() << spawned.error();
            std::abort();
        }
        Probe probe{std::move(*spawned), {}, {}};
        probe.out = probe.process.take_stdout();
        return probe;
    }

    // The next line, or "" at the end of its output.
    std::string line() {
        char c;
        std::string text;
        for (;;) {
            auto n = out.read(&c, 1);
            if (!n || *n == 0) return text;
            if (c == '\n') return text;
            text += c;
        }
    }

    void end() {
        ignore_failure(process.kill());
        ignore_failure(process.wait());
    }
};

// The lock as a dead holder leaves it: Windows releases it, though without promising how soon.
std::optional<platform::LockHolder> holder_after_settling(const fs::path& file) {
    std::optional<platform::LockHolder> holder;
    for (int i = 0; i < 50; ++i) {
        auto asked = InstanceLock::holder(file);
        EXPECT_TRUE(asked) << asked.error();
        if (!asked) return std::nullopt;
        holder = *asked;
        if (!holder) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return holder;
}

TEST(WindowsInstanceLock, RacingTakersLeaveExactlyOneHolder) {
    Folder folder;
    for (int round = 0; round < 3; ++round) {
        fs::path go = folder.root.path() / ("go-" + std::to_string(round));
        std::vector<Probe> probes;
        for (int i = 0; i < 4; ++i)
            probes.push_back(Probe::start({"take", utf8(folder.lock_file()), "serve", utf8(go)}));
        std::ofstream(go).put('\n');
        std::vector<std::size_t> winners;
        int busy = 0;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            std::string said = probes[i].line();
            if (said == "taken")
                winners.push_back(i);
            else if (said == "busy")
                ++busy;
            else
                ADD_FAILURE() << "round " << round << ", probe " << i << ": " << said;
        }
        ASSERT_EQ(winners.size(), 1u) << "round " << round;
        EXPECT_EQ(busy, 3) << "round " << round;

        // While it holds the lock, its record says who it is, and nobody else gets the lock.
        auto& winner = probes[winners.front()];
        auto holder = InstanceLock::holder(folder.lock_file());
        ASSERT_TRUE(holder) << holder.error();
        ASSERT_TRUE(holder->has_value());
        EXPECT_EQ((*holder)->role, "serve");
        EXPECT_EQ((*holder)->process_id, winner.process.id());
        auto ours = InstanceLock::try_take(folder.lock_file(), "call");
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_FALSE(ours->has_value());

        // Killed, it holds nothing any more.
        for (auto& probe : probes) probe.end();
        EXPECT_FALSE(holder_after_settling(folder.lock_file()).has_value());
    }
}

// While a second start keeps asking who holds the folder, the holder's own start still gets it.
TEST(WindowsInstanceLock, AskingWhoHoldsItDoesNotKeepATakerOut) {
    Folder folder;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done) ignore_failure(InstanceLock::holder(folder.lock_file()));
    });
    int taken = 0;
    for (int i = 0; i < 20; ++i) {
        auto lock = InstanceLock::try_take(folder.lock_file(), "window");
        ASSERT_TRUE(lock) << lock.error();
        if (lock->has_value()) ++taken;
    }
    done = true;
    asker.join();
    EXPECT_EQ(taken, 20);
}

TEST(WindowsInstanceLock, StartedProcessesDoNotInheritTheLock) {
    Folder folder;
    auto lock = InstanceLock::try_take(folder.lock_file(), "window");
    ASSERT_TRUE(lock && lock->has_value());
    auto child = Probe::start({"sleep"});
    lock->reset();
    auto holder = InstanceLock::holder(folder.lock_file());
    ASSERT_TRUE(holder) << holder.error();
    EXPECT_FALSE(holder->has_value()) << "held by process " << (*holder)->process_id;
    auto taker = Probe::start({"take", utf8(folder.lock_file()), "call"});
    EXPECT_EQ(taker.line(), "taken");
    taker.end();
    child.end();
}

TEST(WindowsInstanceLock, LockFileThatIsALinkIsNotFollowed) {
    Folder folder;
    fs::path victim = folder.root.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
    std::error_code ec;
    fs::create_symlink(victim, folder.lock_file(), ec);
    ASSERT_FALSE(ec) << "no symbolic link could be made: " << ec.message();
    auto lock = InstanceLock::try_take(folder.lock_file(), "call");
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().find("The launcher's lock file " + utf8(folder.lock_file()) + " cannot be opened: "),
              std::string::npos)
        << lock.error();
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep me");
}

TEST(WindowsPresentChannel, AnotherProcessIsAskedToPresent) {
    Folder folder;
    auto server = Probe::start({"serve", utf8(folder.channel())});
    ASSERT_EQ(server.line(), "listening");
    // A usable token is passed on; one with spaces or control characters is not.
    for (auto [token, passed] : {std::pair{"abc-123_x", "abc-123_x"}, std::pair{"two words", ""},
                                 std::pair{"", ""}}) {
        auto asked = platform::ask_to_present(folder.channel(), token, std::chrono::milliseconds(5000));
        EXPECT_TRUE(asked) << asked.error();
        EXPECT_EQ(server.line(), std::string("present ") + passed);
    }
    // Gone, it leaves its channel file behind: asking fails at once instead of waiting.
    server.end();
    ASSERT_TRUE(fs::exists(folder.channel()));
    auto started = std::chrono::steady_clock::now();
    auto asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(5000));
    EXPECT_FALSE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The next holder replaces it.
    auto next = Probe::start({"serve", utf8(folder.channel())});
    ASSERT_EQ(next.line(), "listening");
    asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(5000));
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(next.line(), "present ");
    next.end();
}

TEST(WindowsPresentChannel, AConnectionThatSaysNothingHoldsNobodyUp) {
    Folder folder;
    std::atomic<int> presented{0};
    auto channel = PresentChannel::open(folder.channel(), [&](const std::string&) { ++presented; });
    ASSERT_TRUE(channel) << channel.error();
    std::ifstream file(folder.channel());
    std::string name;
    std::getline(file, name);
    HANDLE silent = ::CreateFileW(platform::win32::wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(silent, INVALID_HANDLE_VALUE) << platform::win32::last_error_text();
    auto asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(8000));
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(presented.load(), 1);
    ::CloseHandle(silent);
    // Several starts at once are answered one after the other.
    std::vector<std::thread> askers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] {
            if (platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(8000))) ++answered;
        });
    for (auto& t : askers) t.join();
    EXPECT_EQ(answered.load(), 3);
    EXPECT_EQ(presented.load(), 4);
    // Closed, it leaves no channel file.
    channel->reset();
    EXPECT_FALSE(fs::exists(folder.channel()));
}

TEST(WindowsPresentChannel, AChannelFileNamingSomethingElseIsNotFollowed) {
    Folder folder;
    for (const char* text : {"\\\\.\\pipe\\somebody-else\n", "C:\\Windows\\win.ini\n", "",
                             "\\\\.\\pipe\\quarn-launcher-0123456789abcdef0123456789abcdeX\n"}) {
        std::ofstream(folder.channel(), std::ios::binary) << text;
        auto asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(2000));
        ASSERT_FALSE(asked) << text;
        EXPECT_EQ(asked.error(), "The launcher's channel " + utf8(folder.channel()) + " names no channel of the launcher.")
            << text;
    }
}

}  // namespace
