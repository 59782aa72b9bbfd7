// Time of one get_state call from the page's side: HTTP POST over loopback to the bridge and back.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "app/bridge.h"
#include "app/dispatcher.h"

namespace {

namespace fs = std::filesystem;

class NoDialogs final : public quarn::app::Host {
public:
    quarn::Result<std::optional<fs::path>> pick_file(const quarn::app::FileFilter&) override {
        return quarn::fail("No dialogs in the benchmark.");
    }
};

// A fresh, empty data folder so the figure does not depend on the user's own launcher data.
fs::path fresh_data_home() {
    std::string pattern = (fs::temp_directory_path() / "quarn-bench-bridge-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return pattern;
}

void get_state_round_trip(benchmark::State& bench) {
    fs::path home = fresh_data_home();
    quarn::app::AppState state;
    quarn::app::BridgeEvents events;
    NoDialogs host;
    quarn::app::Dispatcher dispatcher(state, events, host, quarn::app::launcher_commands());
    auto bridge = quarn::app::Bridge::start(dispatcher, events, quarn::page_assets(), 0);
    if (!bridge) {
        bench.SkipWithError(bridge.error().c_str());
        return;
    }
    std::string url = (*bridge)->page_url();
    httplib::Headers headers{{"X-Quarn-Token", url.substr(url.find("#token=") + 7)}};
    httplib::Client client("127.0.0.1", (*bridge)->port());
    client.set_keep_alive(true);
    // Browsers disable Nagle on their sockets too.
    client.set_tcp_nodelay(true);

    for (auto _ : bench) {
        auto res = client.Post("/invoke/get_state", headers, "{}", "application/json");
        if (!res || res->status != 200) {
            bench.SkipWithError("get_state did not answer 200");
            break;
        }
        benchmark::DoNotOptimize(res->body.data());
    }
    (*bridge)->stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

// The same command without HTTP, to tell the bridge's share from the command's own.
void get_state_dispatch_only(benchmark::State& bench) {
    fs::path home = fresh_data_home();
    quarn::app::AppState state;
    quarn::app::BridgeEvents events;
    NoDialogs host;
    quarn::app::Dispatcher dispatcher(state, events, host, quarn::app::launcher_commands());
    for (auto _ : bench) {
        auto answer = dispatcher.call("get_state", quarn::app::Json::object());
        if (!answer) {
            bench.SkipWithError(answer.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(answer->index());
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace

BENCHMARK(get_state_dispatch_only)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(get_state_round_trip)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
