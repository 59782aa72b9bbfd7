// Files written by BulkFile hold exactly the bytes appended, whatever the chunk sizes and buffer
// placement, on the temporary folder's file system and on the build folder's (a disk even where the
// temporary folder is in memory).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "platform/bulk_file.h"
#include "support/temp_folder.h"

namespace {
using quarn::platform::AlignedBuffer;
using quarn::platform::BulkFile;
using quarn::platform::k_bulk_alignment;
namespace fs = std::filesystem;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    std::size_t size;
    std::size_t chunk;       // bytes per append
    std::size_t misaligned;  // the chunks start this far into an aligned buffer
};

class BulkFileWrites : public testing::TestWithParam<Case> {};

TEST_P(BulkFileWrites, FileHoldsExactlyTheAppendedBytes) {
    const Case c = GetParam();
    std::vector<std::uint8_t> expected(c.size);
    std::mt19937 random(static_cast<unsigned>(c.size + c.chunk));
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    quarn::testsupport::TempFolder temp("quarn-bulk");
    std::vector<fs::path> folders{temp.path()};
    if (const char* build = std::getenv("QUARN_BINARY_DIR")) folders.emplace_back(build);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        fs::path path = folder / ("bulk-" + std::to_string(::getpid()) + ".bin");
        auto file = BulkFile::create(path, c.size, 64 * 1024);
        ASSERT_TRUE(file) << file.error();
        AlignedBuffer buffer(c.chunk + c.misaligned);
        for (std::size_t at = 0; at < c.size; at += c.chunk) {
            std::size_t n = std::min(c.chunk, c.size - at);
            auto chunk = buffer.span().subspan(c.misaligned, n);
            std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
            ASSERT_TRUE(file->append(chunk));
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(file_bytes(path), expected);
        fs::remove(path);
    }
}

// The same bytes written chunk by chunk at their offsets by two threads at once, each from a buffer
// of its own, the file's last chunk after the others.
TEST_P(BulkFileWrites, TwoWritersAtOnceLeaveExactlyTheirBytes) {
    const Case c = GetParam();
    std::vector<std::uint8_t> expected(c.size);
    std::mt19937 random(static_cast<unsigned>(c.size * 3 + c.chunk));
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    quarn::testsupport::TempFolder temp("quarn-bulk");
    std::vector<fs::path> folders{temp.path()};
    if (const char* build = std::getenv("QUARN_BINARY_DIR")) folders.emplace_back(build);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        fs::path path = folder / ("bulk-two-" + std::to_string(::getpid()) + ".bin");
        auto file = BulkFile::create(path, c.size, 64 * 1024);
        ASSERT_TRUE(file) << file.error();
        const std::size_t chunks = (c.size + c.chunk - 1) / c.chunk;
        auto write_chunk = [&](std::size_t i, AlignedBuffer& buffer) {
            const std::size_t at = i * c.chunk, n = std::min(c.chunk, c.size - at);
            auto chunk = buffer.span().subspan(c.misaligned, n);
            std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
            return file->write_at(at, chunk);
        };
        std::string errors[2];
        auto writer = [&](std::size_t first) {
            AlignedBuffer buffer(c.chunk + c.misaligned);
            for (std::size_t i = first; i + 1 < chunks; i += 2) {
                if (auto written = write_chunk(i, buffer); !written) errors[first] = written.error();
            }
        };
        std::thread second(writer, 1);
        writer(0);
        second.join();
        EXPECT_EQ(errors[0] + errors[1], "");
        if (chunks > 0) {
            AlignedBuffer buffer(c.chunk + c.misaligned);
            ASSERT_TRUE(write_chunk(chunks - 1, buffer));
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(file_bytes(path), expected);
        fs::remove(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BulkFileWrites,
                         testing::Values(Case{0, 512 * 1024, 0}, Case{1000, 512 * 1024, 0},       // small: cached
                                         Case{512 * 1024 * 3, 512 * 1024, 0},                     // whole chunks
                                         Case{512 * 1024 * 2 + 4097, 512 * 1024, 0},              // odd tail
                                         Case{512 * 1024 + k_bulk_alignment - 1, 512 * 1024, 0},  // tail of 4095
                                         Case{300 * 1024 + 7, 100 * 1024 + 3, 0},  // unaligned chunk sizes
                                         Case{1024 * 1024 + 5, 256 * 1024, 1}));   // unaligned memory

TEST(BulkFile, CreateNamesThePathThatCannotBeMade) {
    quarn::testsupport::TempFolder temp("quarn-bulk");
    fs::path path = temp.path() / "missing" / "file.bin";
    auto file = BulkFile::create(path, 10 * 1024 * 1024, 0);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("missing/file.bin"), std::string::npos) << file.error();
}

// A write cut short by the system (here a file-size limit, as a full disk would) fails with the
// system's text, and what was written before it is intact.
TEST(BulkFile, AWriteCutShortFailsWithTheSystemsTextAndKeepsWhatCameBefore) {
    quarn::testsupport::TempFolder temp("quarn-bulk");
    std::vector<fs::path> folders{temp.path()};
    if (const char* build = std::getenv("QUARN_BINARY_DIR")) folders.emplace_back(build);
    constexpr std::size_t chunk = 512 * 1024;
    constexpr rlim_t limit = chunk + 188 * 1024 + 100;
    std::vector<std::uint8_t> expected(4 * chunk);
    std::mt19937 random(7);
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        fs::path path = folder / ("bulk-short-" + std::to_string(::getpid()) + ".bin");
        auto file = BulkFile::create(path, expected.size(), 0);
        ASSERT_TRUE(file) << file.error();
        AlignedBuffer buffer(chunk);
        rlimit limited{limit, old_limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
        std::string error;
        for (std::size_t at = 0; at < expected.size() && error.empty(); at += chunk) {
            std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(at), chunk, buffer.span().begin());
            if (auto appended = file->append(buffer.span()); !appended) error = appended.error();
        }
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ASSERT_TRUE(file->close());
        EXPECT_EQ(error, "File too large");
        auto written = file_bytes(path);
        EXPECT_EQ(written.size(), limit);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
        fs::remove(path);
    }
    std::signal(SIGXFSZ, old_handler);
}

}  // namespace
