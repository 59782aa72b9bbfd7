// In-process cost of the get_state view on the data folder a prepared game left (XDG_DATA_HOME from the caller).
#include <chrono>
#include <cstdio>

#include <benchmark/benchmark.h>

#include "app/commands_core.h"
#include "paths/paths.h"

namespace {

quarn::app::AppState& loaded_state() {
    static quarn::app::AppState* state = [] {
        auto* s = new quarn::app::AppState;
        s->settings.value = quarn::settings::load_settings(quarn::paths::settings_path());
        return s;
    }();
    return *state;
}

// The first view pays for hashing the builder tree; later ones hit the lookup cache. The first
// is timed once and printed, so the benchmark loop measures only the cached case.
void print_first_view() {
    auto facts = quarn::app::launcher_runtime_facts();
    auto t0 = std::chrono::steady_clock::now();
    auto view = quarn::app::state_view(loaded_state(), facts);
    auto t1 = std::chrono::steady_clock::now();
    std::printf("first get_state view: %.3f ms; game_ready=%s builder_available=%s\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count(), view["game_ready"].dump().c_str(),
                view["builder_available"].dump().c_str());
}

void get_state_view(benchmark::State& bench) {
    auto& state = loaded_state();
    for (auto _ : bench) {
        auto view = quarn::app::state_view(state, quarn::app::launcher_runtime_facts());
        benchmark::DoNotOptimize(view);
    }
}

// The command answer as it leaves the dispatcher: the view serialised to text.
void get_state_view_dumped(benchmark::State& bench) {
    auto& state = loaded_state();
    for (auto _ : bench) {
        auto text = quarn::app::state_view(state, quarn::app::launcher_runtime_facts()).dump();
        benchmark::DoNotOptimize(text.data());
    }
}

}  // namespace

BENCHMARK(get_state_view)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(get_state_view_dumped)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    print_first_view();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
