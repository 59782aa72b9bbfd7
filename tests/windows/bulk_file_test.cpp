// The Windows large-file writer: the uncached handle takes the aligned chunks, the cached handle
// opened beside it takes the unaligned end, and the file holds exactly the bytes appended.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/bulk_file.h"
#include "support/temp_folder.h"

namespace {
using quarn::platform::AlignedBuffer;
using quarn::platform::BulkFile;
using quarn::platform::k_bulk_alignment;
namespace fs = std::filesystem;

// Binary mode matters on Windows: a text-mode read would turn CR LF into LF and stop at a 0x1A
// byte, both of which random data can contain. A file that cannot be opened reads as empty.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    std::size_t size;
    std::size_t chunk;
    // Bytes the chunk is shifted from the start of the aligned buffer; 0 keeps it aligned.
    std::size_t misaligned;
    // Handed to BulkFile::create as it is. With 0, no size lies below the limit.
    std::uint64_t cached_below;
};

class WindowsBulkFile : public testing::TestWithParam<Case> {};

TEST_P(WindowsBulkFile, HoldsExactlyTheAppendedBytes) {
    const Case c = GetParam();
    std::vector<std::uint8_t> expected(c.size);
    // Seeded from the case itself, so a failing case fails again with the same bytes.
    std::mt19937 random(static_cast<unsigned>(c.size ^ c.chunk));
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    quarn::testsupport::TempFolder temp("quarn-bulk");
    fs::path path = temp.path() / fs::path(u8"Spieldatei ü ж.bin");
    auto file = BulkFile::create(path, c.size, c.cached_below);
    ASSERT_TRUE(file) << file.error();
    // The extra bytes keep a full chunk in range after the shift: 524288 + 16 = 524304 for the
    // misplaced case.
    AlignedBuffer buffer(c.chunk + c.misaligned);
    // With 8 MiB + 1234 bytes this appends eight full chunks and then 1234 bytes. With size 0 the
    // body never runs, so the file is created and closed without an append.
    for (std::size_t at = 0; at < c.size; at += c.chunk) {
        std::size_t n = std::min(c.chunk, c.size - at);
        auto chunk = buffer.span().subspan(c.misaligned, n);
        std::memcpy(chunk.data(), expected.data() + at, n);
        auto appended = file->append(chunk);
        ASSERT_TRUE(appended) << appended.error();
    }
    ASSERT_TRUE(file->close());
    EXPECT_EQ(file_bytes(path), expected);
}

// Chunks written at their offsets by two threads at once, each from a buffer of its own, the last
// chunk after the others, as the preparation writes.
TEST_P(WindowsBulkFile, TwoWritersAtOnceLeaveExactlyTheirBytes) {
    const Case c = GetParam();
    std::vector<std::uint8_t> expected(c.size);
    std::mt19937 random(static_cast<unsigned>(c.size ^ c.chunk ^ 0x5a5a));
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    quarn::testsupport::TempFolder temp("quarn-bulk");
    fs::path path = temp.path() / fs::path(u8"Spieldatei ü ж.bin");
    auto file = BulkFile::create(path, c.size, c.cached_below);
    ASSERT_TRUE(file) << file.error();
    // Rounded up, so a partial last chunk counts: 102407 bytes in chunks of 4096 give 26, the last
    // holding 7 bytes. Size 0 gives 0.
    const std::size_t chunks = (c.size + c.chunk - 1) / c.chunk;
    // Shared by both threads: it only reads the expected bytes, and the caller brings the buffer,
    // so the copies never overlap.
    auto write_chunk = [&](std::size_t i, AlignedBuffer& buffer) {
        const std::size_t at = i * c.chunk, n = std::min(c.chunk, c.size - at);
        auto chunk = buffer.span().subspan(c.misaligned, n);
        std::memcpy(chunk.data(), expected.data() + at, n);
        return file->write_at(at, chunk);
    };
    // One slot per writer, so the threads never touch the same string; they are read only after
    // the join.
    std::string errors[2];
    auto writer = [&](std::size_t first) {
        AlignedBuffer buffer(c.chunk + c.misaligned);
        // Steps over every other chunk and leaves out the last: of nine chunks, one writer takes
        // 0, 2, 4, 6 and the other 1, 3, 5, 7. Written as i + 1 < chunks because chunks - 1 would
        // wrap around for an empty file.
        for (std::size_t i = first; i + 1 < chunks; i += 2) {
            if (auto written = write_chunk(i, buffer); !written) errors[first] = written.error();
        }
    };
    std::thread second(writer, 1);
    writer(0);
    second.join();
    EXPECT_EQ(errors[0] + errors[1], "");
    // The chunk that may have an unaligned end goes last, once both writers are done. An empty
    // file has none.
    if (chunks > 0) {
        AlignedBuffer buffer(c.chunk + c.misaligned);
        auto written = write_chunk(chunks - 1, buffer);
        ASSERT_TRUE(written) << written.error();
    }
    ASSERT_TRUE(file->close());
    EXPECT_EQ(file_bytes(path), expected);
}

constexpr std::size_t k_mib = 1024 * 1024;
// Each case runs through both tests above.
INSTANTIATE_TEST_SUITE_P(Chunks, WindowsBulkFile,
                         testing::Values(Case{8 * k_mib, k_mib, 0, 0},              // uncached, all aligned
                                         Case{8 * k_mib + 1234, k_mib, 0, 0},       // uncached, then a cached end
                                         Case{3 * k_mib + 5, 3 * k_mib + 5, 0, 0},  // one chunk with an unaligned end
                                         Case{2 * k_mib, 512 * 1024, 16, 0},        // misplaced buffer: cached at once
                                         Case{100 * 1024 + 7, 4096, 0, 1 << 20},    // small file: cached throughout
                                         Case{0, k_mib, 0, 0}));                    // empty file

TEST(WindowsBulkFileErrors, UnwritableFolderIsAnErrorNamingTheFile) {
    auto file = BulkFile::create("Q:\\quarn\\no\\such\\folder\\file.bin", 1 << 30, 0);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("file.bin"), std::string::npos) << file.error();
}

}  // namespace
