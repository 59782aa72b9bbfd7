// Child for the output benchmark: floods its standard output and standard error with short numbered lines.
#include <cstdio>
#include <cstdlib>
#include <vector>

// Line i goes to stdout when even, stderr when odd, so the two streams interleave. Each line
// carries its per-stream sequence number so the reader side can prove nothing was lost or reordered.
int main(int argc, char** argv) {
    long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    // Full buffering on both streams: the point is to write faster than the launcher reads.
    static std::vector<char> out_buf(1 << 16), err_buf(1 << 16);
    std::setvbuf(stdout, out_buf.data(), _IOFBF, out_buf.size());
    std::setvbuf(stderr, err_buf.data(), _IOFBF, err_buf.size());
    char line[32];
    for (long i = 0; i < total; ++i) {
        bool err = (i & 1) != 0;
        int n = std::snprintf(line, sizeof line, "%c %ld\n", err ? 'e' : 'o', i / 2);
        std::fwrite(line, 1, static_cast<std::size_t>(n), err ? stderr : stdout);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
}
