// Hostile local clients against the real launcher's bridge: each is refused or outlasted, the
// launcher stays up, commands keep answering during and after, and memory goes back to rest.
#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/bridge_attacks.h"

namespace quarn::bridgeattack {
namespace {

namespace fs = std::filesystem;

// Growth of resident memory an attack may leave behind: allocator slack, not the attack's data.
constexpr long k_rest_slack_kib = 16 * 1024;

[[maybe_unused]] void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

class BridgeUnderAttack : public ::testing::TestWithParam<Attack> {};

void expect_answers(Served& served, const std::string& when) {
    ASSERT_TRUE(served.alive()) << when;
    auto reply = get_state(served);
    EXPECT_TRUE(reply.answered && reply.status == 200) << when << ": " << describe(reply);
}

TEST_P(BridgeUnderAttack, IsRefusedAndCommandsKeepAnswering) {
    apptest::TempFolder home;
    std::string error;
    auto served = Served::start(apptest::launcher_binary(), home.path(), error);
    ASSERT_TRUE(served) << error;
    // The first view fills caches; rest is measured after it.
    expect_answers(*served, "before");
    expect_answers(*served, "before");
    long rest = served->rss_kib();
    ASSERT_GT(rest, 0) << "the launcher's resident memory could not be read";

    auto during = [&] {
        for (int i = 0; i < 6; ++i) {
            expect_answers(*served, "during");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    };
    auto outcome = GetParam().run(*served, during);
    EXPECT_TRUE(outcome.held) << outcome.detail;

    expect_answers(*served, "after");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long after = served->rss_kib();
    EXPECT_LT(after - rest, k_rest_slack_kib) << "resident " << rest << " KiB before, " << after << " KiB after";
}

INSTANTIATE_TEST_SUITE_P(Attacks, BridgeUnderAttack, ::testing::ValuesIn(attacks()),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Sockets of the bridge stay out of the programs the launcher starts (the game, the builder).
// Linux only: the flags are read from /proc. Windows has no close-on-exec; there the launcher hands a
// child only its three standard handles, which the platform's process tests check.
TEST(BridgeSockets, AreClosedOnExec) {
    apptest::TempFolder home;
    std::string error;
    auto served = Served::start(apptest::launcher_binary(), home.path(), error);
    ASSERT_TRUE(served) << error;
    // An accepted connection kept alive, an event stream and a connection waiting for its head.
    Sockets held;
    ASSERT_TRUE(held.open(served->port, 3));
    std::string host = host_of(served->port);
    beast::error_code ignored;
    asio::write(held.list[0], asio::buffer("GET /index.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n"), ignored);
    asio::write(
        held.list[1],
        asio::buffer("GET /events HTTP/1.1\r\nHost: " + host + "\r\nX-Quarn-Token: " + served->token + "\r\n\r\n"),
        ignored);
    expect_answers(*served, "with connections held");

    // Each descriptor's flags show O_CLOEXEC (02000000) when it is closed on exec.
    fs::path proc = "/proc/" + std::to_string(served->pid());
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator(proc / "fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        if (ec || !target.string().starts_with("socket:")) continue;
        ++sockets;
        std::string info = apptest::read_file(proc / "fdinfo" / entry.path().filename());
        auto at = info.find("flags:");
        ASSERT_NE(at, std::string::npos) << info;
        unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
        EXPECT_NE(flags & 02000000, 0u) << "descriptor " << entry.path().filename() << " " << target;
    }
    // The listening socket and the three held connections at least.
    EXPECT_GE(sockets, 4);
}
#endif

}  // namespace
}  // namespace quarn::bridgeattack
