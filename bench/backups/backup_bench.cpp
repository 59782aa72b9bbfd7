// The backup a launch waits for, on 200 MB of saves: unchanged, and with one changed file. Each is
// printed against a reference measured in the same run on the same files: reading all of the
// saves once (what a backup that trusted nothing would cost at least), and copying the one file.
//   bench_backups [WORK_DIR] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "backups/backups.h"
#include "platform/crypto.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void write_random(const fs::path& path, std::size_t size, std::mt19937_64& rng) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        auto v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads and hashes every file once: the least a backup that trusted nothing would do.
double read_all(const fs::path& profile) {
    auto start = Clock::now();
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(profile)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        quarn::platform::Sha256 hash;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            hash.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())});
        }
        (void)hash.finish_hex();
    }
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quarn-bench-backups";
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    fs::remove_all(work);
    quarn::backups::Folders folders{work / "profile", work / "backups"};
    std::mt19937_64 rng(30);
    // 200 MB as a game keeps them: 40 states of 4 MB with sidecars, and 40 MB of the game's own saves.
    for (int i = 0; i < 40; ++i) {
        write_random(folders.profile / "savestates" / ("s" + std::to_string(i) + ".tsstate"), 4 << 20, rng);
        write_random(folders.profile / "savestates" / ("s" + std::to_string(i) + ".json"), 200, rng);
    }
    for (int i = 0; i < 8; ++i)
        write_random(folders.profile / "nand" / "title" / "data" / ("slot" + std::to_string(i) + ".sav"), 5 << 20, rng);
    quarn::backups::BackupShared shared;
    if (!quarn::backups::take_backup(folders, shared, "launch")) return 1;
    // A scan's unchanged-time rule needs the files older than the last scan by the clock's tick.
    auto old = fs::file_time_type::clock::now() - std::chrono::seconds(10);
    for (const auto& e : fs::recursive_directory_iterator(folders.profile))
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    if (!quarn::backups::take_backup(folders, shared, "launch")) return 1;

    std::vector<double> unchanged, reference_read, changed, reference_copy;
    fs::path one = folders.profile / "nand" / "title" / "data" / "slot3.sav";
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto taken = quarn::backups::take_backup(folders, shared, "launch");
        unchanged.push_back(ms_since(start));
        if (!taken || *taken) {
            std::fprintf(stderr, "an unchanged backup wrote a new one\n");
            return 1;
        }
        reference_read.push_back(read_all(folders.profile));

        write_random(one, 5 << 20, rng);
        fs::last_write_time(one, old + std::chrono::seconds(run + 1));
        start = Clock::now();
        taken = quarn::backups::take_backup(folders, shared, "launch");
        changed.push_back(ms_since(start));
        if (!taken || !*taken) {
            std::fprintf(stderr, "a changed file took no backup\n");
            return 1;
        }
        start = Clock::now();
        fs::copy_file(one, work / "copy.sav", fs::copy_options::overwrite_existing);
        reference_copy.push_back(ms_since(start));
    }
    double u = median(unchanged), r = median(reference_read), c = median(changed), k = median(reference_copy);
    std::printf("saves: 200 MB in 88 files; %d runs, medians\n", runs);
    std::printf("unchanged backup:        %8.2f ms (target < 100 ms: %s)\n", u, u < 100 ? "met" : "missed");
    std::printf("  reference, read all:   %8.2f ms   ratio %.4f\n", r, u / r);
    std::printf("one changed 5 MB file:   %8.2f ms\n", c);
    std::printf("  reference, copy it:    %8.2f ms   ratio %.2f\n", k, c / k);
    fs::remove_all(work);
    return 0;
}
