// The one-launcher-per-data-folder seam with real processes (lock_probe), on both systems:
// racing takers leave exactly one holder, the holder's record is readable while it holds the lock,
// the lock goes with a killed holder and is not inherited, and the present channel answers a
// second start, also after a connection that says nothing, but never one that names no pipe of ours.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "support/temp_folder.h"
#ifdef _WIN32
#include "platform/win32_util.h"
#endif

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
    fs::path data = root.path() / fs::path(u8"Профиль ü");
    Folder() { fs::create_directories(data); }
    fs::path lock_file() const { return data / "launcher.lock"; }
    fs::path channel() const { return data / "launcher.socket"; }
};

std::string utf8(const fs::path& path) { return path_string(path); }

// A probe with its standard output read line by line; it ends with this object.
class Probe {
public:
    explicit Probe(std::vector<std::string> arguments) {
        platform::ProcessOptions options;
        options.program = k_probe;
        options.arguments = std::move(arguments);
        options.pipe_output = true;
        auto spawned = Process::spawn(options);
        if (!spawned) {
            ADD_FAILURE() << spawned.error();
            std::abort();
        }
        m_process.emplace(std::move(*spawned));
        m_out = m_process->take_stdout();
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() {
        ignore_failure(m_process->kill());
        ignore_failure(m_process->wait());
    }

    std::int64_t id() const { return m_process->id(); }

    // The next line, or "" at the end of its output.
    std::string line() {
        char c;
        std::string text;
        for (;;) {
            auto n = m_out.read(&c, 1);
            if (!n || *n == 0 || c == '\n') return text;
            text += c;
        }
    }

private:
    std::optional<Process> m_process;
    platform::Pipe m_out;
};

// The lock as a dead holder leaves it: the system releases it, Windows without promising how soon.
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

TEST(InstanceLock, RacingTakersLeaveExactlyOneHolder) {
    Folder folder;
    for (int round = 0; round < 3; ++round) {
        fs::path go = folder.root.path() / ("go-" + std::to_string(round));
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < 4; ++i)
            probes.push_back(
                std::make_unique<Probe>(std::vector<std::string>{"take", utf8(folder.lock_file()), "serve", utf8(go)}));
        std::ofstream(go).put('\n');
        std::vector<std::size_t> winners;
        int busy = 0;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            std::string said = probes[i]->line();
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
        auto& winner = *probes[winners.front()];
        auto holder = InstanceLock::holder(folder.lock_file());
        ASSERT_TRUE(holder) << holder.error();
        ASSERT_TRUE(holder->has_value());
        EXPECT_EQ((*holder)->role, "serve");
        EXPECT_EQ((*holder)->process_id, winner.id());
        auto ours = InstanceLock::try_take(folder.lock_file(), "call");
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_FALSE(ours->has_value());

        // Killed, it holds nothing any more.
        probes.clear();
        EXPECT_FALSE(holder_after_settling(folder.lock_file()).has_value());
    }
}

// While a second start keeps asking who holds the folder, the holder's own start still gets it.
TEST(InstanceLock, AskingWhoHoldsItDoesNotKeepATakerOut) {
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

TEST(InstanceLock, StartedProcessesDoNotInheritTheLock) {
    Folder folder;
    auto lock = InstanceLock::try_take(folder.lock_file(), "window");
    ASSERT_TRUE(lock && lock->has_value());
    Probe child({"sleep"});
    lock->reset();
    auto holder = InstanceLock::holder(folder.lock_file());
    ASSERT_TRUE(holder) << holder.error();
    EXPECT_FALSE(holder->has_value()) << "held by process " << (*holder)->process_id;
    Probe taker({"take", utf8(folder.lock_file()), "call"});
    EXPECT_EQ(taker.line(), "taken");
}

TEST(InstanceLock, LockFileThatIsALinkIsNotFollowed) {
    Folder folder;
    fs::path victim = folder.root.path() / "victim.txt";
    std::ofstream(victim) << "keep me";
#ifdef _WIN32
    ASSERT_TRUE(
        ::CreateSymbolicLinkW(folder.lock_file().c_str(), victim.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << "no symbolic link could be made: " << platform::win32::last_error_text();
    // Wine answers success without making the link, and shows Linux links as the files they point to.
    DWORD attributes = ::GetFileAttributesW(folder.lock_file().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system made no symbolic link (Wine does not)";
#else
    fs::create_symlink(victim, folder.lock_file());
#endif
    auto lock = InstanceLock::try_take(folder.lock_file(), "call");
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().find("The launcher's lock file " + utf8(folder.lock_file()) + " cannot be opened: "),
              std::string::npos)
        << lock.error();
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "keep me");
}

TEST(PresentChannel, AnotherProcessIsAskedToPresent) {
    Folder folder;
    auto server = std::make_unique<Probe>(std::vector<std::string>{"serve", utf8(folder.channel())});
    ASSERT_EQ(server->line(), "listening");
    // A usable token is passed on; one with spaces or control characters is not.
    for (auto [token, passed] : {std::pair{"abc-123_x", "abc-123_x"}, std::pair{"two words", ""}, std::pair{"", ""}}) {
        auto asked = platform::ask_to_present(folder.channel(), token, std::chrono::milliseconds(5000));
        EXPECT_TRUE(asked) << asked.error();
        EXPECT_EQ(server->line(), std::string("present ") + passed);
    }
    // Gone, it leaves its channel file behind: asking fails at once instead of waiting.
    server.reset();
    ASSERT_TRUE(fs::exists(folder.channel()));
    auto started = std::chrono::steady_clock::now();
    auto asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(5000));
    EXPECT_FALSE(asked);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The next holder replaces it.
    Probe next({"serve", utf8(folder.channel())});
    ASSERT_EQ(next.line(), "listening");
    asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(5000));
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(next.line(), "present ");
}

#ifdef _WIN32
// The two below are about the file that names the channel's pipe, which only Windows has (POSIX
// listens on a socket at that path).
TEST(PresentChannel, AConnectionThatSaysNothingHoldsNobodyUp) {
    Folder folder;
    std::atomic<int> presented{0};
    auto channel = PresentChannel::open(folder.channel(), [&](const std::string&) { ++presented; });
    ASSERT_TRUE(channel) << channel.error();
    std::string name;
    std::getline(std::ifstream(folder.channel()), name);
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

TEST(PresentChannel, AChannelFileNamingSomethingElseIsNotFollowed) {
    Folder folder;
    for (const char* text : {"\\\\.\\pipe\\somebody-else\n", "C:\\Windows\\win.ini\n", "",
                             "\\\\.\\pipe\\quarn-launcher-0123456789abcdef0123456789abcdeX\n"}) {
        std::ofstream(folder.channel(), std::ios::binary) << text;
        auto asked = platform::ask_to_present(folder.channel(), "", std::chrono::milliseconds(2000));
        ASSERT_FALSE(asked) << text;
        EXPECT_EQ(asked.error(),
                  "The launcher's channel " + utf8(folder.channel()) + " names no channel of the launcher.")
            << text;
    }
}

#endif

}  // namespace
