// The soundtrack's costs: list_soundtrack's catalogue read on an archive of the PAL game's shape, and
// decoding a 50 MB track next to ffmpeg's decoder of the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "soundtrack/soundtrack.h"

namespace {

namespace fs = std::filesystem;

fs::path work() { return fs::path(QUARN_BENCH_BINARY_DIR) / "bench-soundtrack"; }

void generate(const std::string& args) {
    std::string command =
        "python3 '" + std::string(QUARN_BENCH_SOURCE_DIR) + "/tests/fixtures/soundgen/soundgen.py' " + args;
    if (std::system(command.c_str()) != 0) std::abort();
}

// Made once per build folder: the PAL-shaped archive, and an archive whose one member is a 50 MB
// stereo track, written beside it as track.rsd for ffmpeg.
const fs::path& pal_game() {
    static const fs::path dir = [] {
        fs::path d = work() / "pal";
        if (!fs::exists(d / "files" / "sound.rcf"))
            generate("pal --out '" + (d / "files" / "sound.rcf").string() + "'");
        return d;
    }();
    return dir;
}

const fs::path& long_game() {
    static const fs::path dir = [] {
        fs::path d = work() / "long";
        if (!fs::exists(d / "files" / "sound.rcf")) {
            fs::create_directories(d);
            // 1,250,000 stereo frames: 2048 + 50,000,000 bytes.
            std::string layout =
                R"({"members": [{"name": "sound\\music\\long.rsd", "also_out": ")" + (d / "track.rsd").string() +
                R"(", "track": {"path": "d:\\sounds\\music\\long.wav", "channels": 2, "rate": 44100, "frames": 1250000, "audio": "random", "seed": 5}}]})";
            std::FILE* f = std::fopen((d / "layout.json").c_str(), "w");
            std::fputs(layout.c_str(), f);
            std::fclose(f);
            generate("archive --layout '" + (d / "layout.json").string() + "' --out '" +
                     (d / "files" / "sound.rcf").string() + "'");
        }
        return d;
    }();
    return dir;
}

void BM_ListSoundtrack(benchmark::State& state) {
    const auto& game = pal_game();
    std::size_t tracks = 0;
    for (auto _ : state) {
        auto list = quarn::soundtrack::read_catalogue(game);
        if (!list) state.SkipWithError(list.error().c_str());
        tracks = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.counters["tracks"] = static_cast<double>(tracks);
}
BENCHMARK(BM_ListSoundtrack)->Unit(benchmark::kMillisecond);

// get_track_wav's work: the member found, read and decoded block by block into a sink that only
// touches each piece, as the bridge and `call` hand the pieces on.
void BM_DecodeTrack50MB(benchmark::State& state) {
    const auto& game = long_game();
    for (auto _ : state) {
        auto wav = quarn::soundtrack::track_wav_stream(game, 0);
        if (!wav) state.SkipWithError(wav.error().c_str());
        std::uint64_t sum = 0;
        auto produced = wav->produce([&](std::span<const std::uint8_t> piece) -> quarn::Status {
            sum += piece.back();
            return {};
        });
        if (!produced) state.SkipWithError(produced.error().c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50'002'048);
}
BENCHMARK(BM_DecodeTrack50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file through `ffmpeg -i track.rsd -f s16le -`, its output thrown away.
void BM_Ffmpeg50MB(benchmark::State& state) {
    const auto track = long_game() / "track.rsd";
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -i '" + track.string() + "' -f s16le - > /dev/null";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_Ffmpeg50MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
