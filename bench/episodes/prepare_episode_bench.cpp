// The episode step every launch runs, on a menugen archive with the PAL front-end package in it:
// the undo of the last direct start, the menu start reset, the rewrite, the record and the writes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "episodes/direct.h"

namespace {
namespace fs = std::filesystem;

fs::path pal_fixture() {
    static const fs::path archive = [] {
        fs::path dir = fs::path(QUARN_BENCH_BINARY_DIR) / "bench-tmp" / "episodes";
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::path out = dir / "default.rcf";
        std::string command = "python3 '" QUARN_BENCH_SOURCE_DIR "/tests/fixtures/menugen/menugen.py' --out '" +
                              out.string() + "' --package-size 1632026";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("menugen failed");
        return out;
    }();
    return archive;
}

// Alternating episodes, so every run undoes a real edit before making its own.
void direct_start(benchmark::State& state) {
    const fs::path archive = pal_fixture();
    const char* episodes[] = {"SoundTest", "L3_E1A"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto done = quarn::episodes::prepare_episode_start(archive, std::string(episodes[i++ % 2]), true, false, true);
        if (!done) state.SkipWithError(done.error().c_str());
    }
}
BENCHMARK(direct_start)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// A plain launch right after a direct start: the undo and the menu reset.
void plain_after_direct(benchmark::State& state) {
    const fs::path archive = pal_fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto direct = quarn::episodes::prepare_episode_start(archive, std::string("SoundTest"), true, false, true);
        state.ResumeTiming();
        auto plain = quarn::episodes::prepare_episode_start(archive, std::nullopt, std::nullopt, false, true);
        if (!direct || !plain) state.SkipWithError("episode step failed");
    }
}
BENCHMARK(plain_after_direct)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
