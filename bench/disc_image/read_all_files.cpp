// quarn-bench-disc: times reading every file of a disc image's game file system, as preparation does.
#include <chrono>
#include <cstdio>
#include <vector>

#include "disc_image/disc_image.h"

using namespace quarn::disc_image;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: quarn-bench-disc IMAGE...\n"
                     "prints: image, container, file bytes read, seconds, MB/s\n");
        return 2;
    }
    // One reused 1 MiB buffer, like the launcher's preparation copy loop.
    std::vector<std::uint8_t> buf(1 << 20);
    for (int i = 1; i < argc; ++i) {
        // The clock starts before the open, so the time covers opening the image, its file system
        // and the listing as well as the file reads.
        auto start = std::chrono::steady_clock::now();
        auto disc = Disc::open(argv[i]);
        if (!disc) {
            std::fprintf(stderr, "%s: %s\n", argv[i], disc.error().c_str());
            // The first failure ends the whole run; images already finished have had their line
            // printed.
            return 1;
        }
        auto fs = (*disc)->open_file_system();
        if (!fs) {
            std::fprintf(stderr, "%s: %s\n", argv[i], fs.error().c_str());
            return 1;
        }
        auto entries = (*fs)->entries();
        if (!entries) {
            std::fprintf(stderr, "%s: %s\n", argv[i], entries.error().c_str());
            return 1;
        }
        std::uint64_t total = 0;
        for (const auto& e : *entries) {
            // Directories have no contents to read, and only file bytes count towards the total.
            if (e.is_directory) continue;
            auto reader = (*fs)->open_file(e);
            if (!reader) {
                std::fprintf(stderr, "%s: %s: %s\n", argv[i], e.path.c_str(), reader.error().c_str());
                return 1;
            }
            while (true) {
                auto n = (*reader)->read(buf);
                if (!n) {
                    std::fprintf(stderr, "%s: %s: %s\n", argv[i], e.path.c_str(), n.error().c_str());
                    return 1;
                }
                // Zero bytes marks the end of the file. A read shorter than the buffer is not an
                // end, so the loop goes on and adds what came.
                if (*n == 0) break;
                total += *n;
            }
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // MB/s is decimal: 1,500,000,000 bytes in 3 s prints 500.0. The container name is copied
        // into a std::string so that %s gets null-terminated text.
        std::printf("%s\t%s\t%llu\t%.3f\t%.1f\n", argv[i], std::string(container_name((*disc)->container())).c_str(),
                    static_cast<unsigned long long>(total), seconds, total / seconds / 1e6);
    }
    return 0;
}
