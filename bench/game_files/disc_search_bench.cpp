// The search for disc images in a home folder of 10,000 files (a few of them images, most not),
// timed against a plain walk of the same folders that reads nothing but names, alternating.
// usage: quarn-bench-disc-search WORK_DIR IMAGE [RUNS]   (IMAGE: a supported disc image to place)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "disc/inspect/inspect.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Downloads, Desktop, Documents and Games, each three levels deep, 10,000 files in all: small
// documents, pictures, archives, files named like images that are none, and four real images.
void make_home(const fs::path& home, const fs::path& image) {
    const char* places[] = {"Downloads", "Desktop", "Documents", "Games"};
    const char* names[] = {".txt", ".jpg", ".zip", ".iso", ".pdf", ".wbfs", ".png", ".mp3"};
    int made = 0;
    for (int p = 0; p < 4; ++p) {
        for (int a = 0; a < 10; ++a) {
            for (int b = 0; b < 5; ++b) {
                fs::path dir = home / places[p] / ("folder " + std::to_string(a)) / ("sub " + std::to_string(b));
                fs::create_directories(dir);
                for (int f = 0; f < 50; ++f, ++made) {
                    std::ofstream(dir / ("file " + std::to_string(f) + names[(f + a) % 8])) << "not a disc " << made;
                }
            }
        }
        fs::create_hard_link(image, home / places[p] / ("Velmora " + std::to_string(p) + ".iso"));
    }
    std::printf("home folder: %d files and 4 images under %s\n", made, home.string().c_str());
}

std::size_t walk(const std::vector<fs::path>& places) {
    std::size_t names = 0;
    for (const auto& place : places) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(place, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            ++names;
        }
    }
    return names;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WORK_DIR IMAGE [RUNS]\n", argv[0]);
        return 2;
    }
    fs::path home = fs::path(argv[1]) / "home";
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
    fs::remove_all(home);
    make_home(home, argv[2]);
    std::vector<fs::path> places;
    for (const char* p : {"Downloads", "Desktop", "Documents", "Games"}) places.push_back(home / p);

    std::vector<double> searched, walked;
    std::size_t found = 0, names = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        auto search = quarn::disc::find_discs(places);
        auto t1 = Clock::now();
        names = walk(places);
        auto t2 = Clock::now();
        found = search.found.size();
        if (!search.complete) std::printf("run %d: the search ran out of time\n", r + 1);
        searched.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        walked.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        std::printf("run %d: search %.1f ms (%zu found)   walk %.1f ms (%zu names)\n", r + 1, searched.back(), found,
                    walked.back(), names);
    }
    double s = median(searched), w = median(walked);
    std::printf("median search %.1f ms, walk %.1f ms: ratio %.2f; the search's own limit is 2000 ms: %s\n", s, w, s / w,
                s < 2000 ? "within" : "OVER");
    fs::remove_all(home);
    return found == 4 ? 0 : 1;
}
