// What the Controls page costs while the launcher runs: the watcher's CPU with no controller and
// with four, and one list_gamepads round trip over the loopback bridge with four connected.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/bridge.h"
#include "app/dispatcher.h"
#include "controls/gamepads.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The dispatcher needs a host, and this one answers every file request with an error at once, so
// no window can open and hold up a run.
class NoDialogs final : public quarn::app::Host {
public:
    quarn::Result<std::optional<fs::path>> pick_file(const quarn::app::FileFilter&) override {
        return quarn::fail("No dialogs in the benchmark.");
    }
};

// Points XDG_DATA_HOME at a new empty folder, so main calls it before it builds any launcher
// object. The caller owns the folder and has to remove it.
fs::path fresh_data_home() {
    std::string pattern = (fs::temp_directory_path() / "quarn-bench-gamepads-XXXXXX").string();
    // mkdtemp writes the generated name over the X characters in place, so afterwards pattern
    // holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return pattern;
}

// The process's CPU time over `seconds` of wall time, as a share of one core. Nothing else of the
// process is busy meanwhile: the bridge waits for requests and this thread sleeps.
double cpu_share(int seconds) {
    // std::clock adds up the CPU time of all the process's threads, which is how the watcher's
    // work is counted while this thread sleeps. With 0.05 s of CPU over 10 s of wall time the
    // result is 0.5.
    std::clock_t cpu0 = std::clock();
    auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    // The elapsed time is measured because a sleep may last longer than asked.
    double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    return 100.0 * cpu / wall;
}

// Runs a command directly on the dispatcher, without HTTP. A failed command throws with its name
// in the message, and std::get throws if the answer holds something other than Json.
quarn::app::Json call(quarn::app::Dispatcher& d, const char* name, quarn::app::Json args) {
    auto answer = d.call(name, std::move(args));
    if (!answer) throw std::runtime_error(std::string(name) + ": " + answer.error());
    return std::get<quarn::app::Json>(*answer);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    int trips = argc > 2 ? std::atoi(argv[2]) : 3000;
    fs::path home = fresh_data_home();
    ::setenv("QUARN_TEST_GAMEPADS", "1", 1);  // the command table then offers test_gamepad

    quarn::app::AppState state;
    state.gamepads = quarn::controls::start_gamepad_watcher(true);
    // Waits up to five seconds for a first scan, so the idle figure is not taken from a watcher
    // that has yet to run.
    if (!state.gamepads.pads->wait_for_scans(1, std::chrono::seconds(5))) {
        std::fprintf(stderr, "the watcher did not scan\n");
        return 1;
    }
    quarn::app::BridgeEvents events;
    NoDialogs host;
    quarn::app::Dispatcher dispatcher(state, events, host, quarn::app::launcher_commands());
    auto bridge = quarn::app::Bridge::start(dispatcher, events, quarn::page_assets(), 0);
    if (!bridge) {
        std::fprintf(stderr, "%s\n", bridge.error().c_str());
        return 1;
    }

    // Lets start-up work settle so that it does not count towards the idle figure.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("watcher, no controller:    %.3f %% of one core over %d s\n", cpu_share(seconds), seconds);

    const char* names[] = {"Xbox 360 Controller", "DualSense Wireless Controller", "Pro Controller", "Generic USB Pad"};
    for (const char* name : names) {
        auto pad = call(dispatcher, "test_gamepad", {{"action", "attach"}, {"name", name}});
        auto id = pad["id"];
        // Held inputs and deflected sticks, so every scan has buttons and axes to report.
        call(dispatcher, "test_gamepad", {{"action", "press"}, {"id", id}, {"button", "South"}});
        call(dispatcher, "test_gamepad", {{"action", "axis"}, {"id", id}, {"axis", 0}, {"value", 20000}});
        call(dispatcher, "test_gamepad", {{"action", "axis"}, {"id", id}, {"axis", 4}, {"value", 32767}});
    }
    // Gives the watcher time to notice the four pads; the count check then makes sure the second
    // figure really covers four.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (call(dispatcher, "list_gamepads", quarn::app::Json::object()).size() != 4) {
        std::fprintf(stderr, "four controllers were not listed\n");
        return 1;
    }
    std::printf("watcher, four controllers: %.3f %% of one core over %d s\n", cpu_share(seconds), seconds);

    std::string url = (*bridge)->page_url();
    // "#token=" is seven characters long, so adding 7 leaves just the token.
    httplib::Headers headers{{"X-Quarn-Token", url.substr(url.find("#token=") + 7)}};
    httplib::Client client("127.0.0.1", (*bridge)->port());
    // One connection serves all the trips, so later ones do not pay for a new connect.
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(trips));
    std::size_t body = 0;
    for (int i = 0; i < trips; ++i) {
        auto t0 = Clock::now();
        auto res = client.Post("/invoke/list_gamepads", headers, "{}", "application/json");
        auto t1 = Clock::now();
        if (!res || res->status != 200) {
            std::fprintf(stderr, "list_gamepads did not answer 200\n");
            return 1;
        }
        body = res->body.size();
        micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(micros.begin(), micros.end());
    // Needs the sorted vector. The index is cut down to a whole number: with 3000 trips, 0.5 gives
    // 1499 and 0.99 gives 2969.
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    std::printf(
        "list_gamepads round trip, four controllers (%zu-byte answer), %d calls: median %.0f us, "
        "p90 %.0f us, p99 %.0f us, max %.0f us\n",
        body, trips, at(0.5), at(0.9), at(0.99), micros.back());
    (*bridge)->stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
    // _Exit runs no destructors and need not flush stdio, so the printed results are flushed here
    // and the data folder is removed beforehand.
    std::fflush(nullptr);
    std::_Exit(0);
}
