// Benchmark of compose_title_art on the synthetic PAL default.rcf (target: under 150 ms a composition).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "title_art/compose.h"
#include "title_art/title_art.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
    fs::path dir;
    std::vector<std::vector<std::uint8_t>> tiles;
};

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes the fixture with the same generator the tests use.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out{fs::path(QUARN_BENCH_BINARY_DIR) / "bench-title-art", {}};
        fs::remove_all(out.dir);
        fs::create_directories(out.dir / "files");
        std::string command = "python3 '" + std::string(QUARN_BENCH_SOURCE_DIR) +
                              "/tests/fixtures/rcfgen/rcfgen.py' default-rcf --release PAL --out '" +
                              (out.dir / "files" / "default.rcf").string() + "' --tiles-dir '" +
                              (out.dir / "tiles").string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture generator failed");
        for (int i = 0; i < 6; ++i)
            out.tiles.push_back(read_file(out.dir / "tiles" / ("tile-" + std::to_string(i) + ".png")));
        return out;
    }();
    return f;
}

const quarn::title_art::ReleaseFacts k_facts{{1632026, 1603285}, "PAL (KXVP4A) or USA (KXVE4A)"};

// The whole composition as refresh_title_art runs it: from saved source tiles, archive and logo written.
void BM_ComposeTitleArt(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::optional<std::vector<std::vector<std::uint8_t>>> tiles = f.tiles;
    for (auto _ : state) {
        auto result = quarn::title_art::compose_title_art(f.dir / "files" / "default.rcf", tiles,
                                                          f.dir / ".title-art" / "logo.png", k_facts);
        if (!result) state.SkipWithError(result.error().c_str());
    }
}
BENCHMARK(BM_ComposeTitleArt)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // the launcher logo encodes on a second thread
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The picture alone (decode, paint, shrink, wordmark), without quantising and encoding.
void BM_ComposeFinalImage(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::title_art::compose_final_image(f.tiles));
}
BENCHMARK(BM_ComposeFinalImage)->Unit(benchmark::kMillisecond);

// One 256 x 256 tile through NeuQuant and the indexed PNG encoder.
void BM_EncodeLargeTile(benchmark::State& state) {
    const Fixture& f = fixture();
    auto image = quarn::title_art::compose_final_image(f.tiles);
    if (!image) {
        state.SkipWithError(image.error().c_str());
        return;
    }
    auto tile = quarn::title_art::copy_rect(*image, 0, 0, 256, 256);
    for (auto _ : state) benchmark::DoNotOptimize(quarn::title_art::encode_tile(tile, 256));
}
BENCHMARK(BM_EncodeLargeTile)->Unit(benchmark::kMillisecond);

// The launcher logo as an RGBA PNG at deflate level 9.
void BM_EncodeLauncherLogo(benchmark::State& state) {
    const Fixture& f = fixture();
    auto image = quarn::title_art::compose_final_image(f.tiles);
    auto logo = image ? quarn::title_art::crop_visible(*image) : quarn::Result<quarn::title_art::RgbaImage>(image);
    if (!logo) {
        state.SkipWithError(logo.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(quarn::title_art::encode_rgba_png(*logo));
}
BENCHMARK(BM_EncodeLauncherLogo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
