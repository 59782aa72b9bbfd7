// The preparation's floor: BYTES of the image read through the file cache and written with the same
// bulk (uncached) writes the preparation uses, the write of each 4 MiB chunk overlapping the read of
// the next. No decryption, no check, no file tree: what any preparation of those bytes must spend.
// usage: quarn-bench-prepare-floor IMAGE BYTES OUT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bulk_file.h"
#include "platform/read_only_file.h"
#include "util/workers.h"

int main(int argc, char** argv) {
    using namespace quarn;
    if (argc != 4) {
        std::fprintf(stderr, "usage: quarn-bench-prepare-floor IMAGE BYTES OUT\n");
        return 2;
    }
    auto image = platform::ReadOnlyFile::open(argv[1]);
    if (!image) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
    auto out = platform::BulkFile::create(argv[3], bytes, 4u << 20);
    if (!out) {
        std::fprintf(stderr, "%s\n", out.error().c_str());
        return 1;
    }
    image->expect_sequential_reads();
    platform::AlignedBuffer halves[2]{platform::AlignedBuffer(4u << 20), platform::AlignedBuffer(4u << 20)};
    BackgroundWorker writer;
    Status written;
    std::uint64_t done = 0;
    for (int half = 0; done < bytes; half ^= 1) {
        auto buffer =
            halves[half].span().first(static_cast<std::size_t>(std::min<std::uint64_t>(4u << 20, bytes - done)));
        auto n = image->read_at(done, buffer);
        if (!n || *n != buffer.size()) {
            std::fprintf(stderr, "short read\n");
            return 1;
        }
        writer.wait();
        if (!written) break;
        writer.start([&, buffer] { written = out->append(buffer); });
        done += buffer.size();
    }
    writer.wait();
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    if (auto closed = out->close(); !closed) {
        std::fprintf(stderr, "%s\n", closed.error().c_str());
        return 1;
    }
    return 0;
}
