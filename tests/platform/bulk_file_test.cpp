// Files written by BulkFile hold exactly the bytes appended, whatever the chunk sizes, buffer
// placement and cache threshold: the uncached handle takes the aligned chunks, the cached one the
// unaligned end. On the temporary folder's file system and on the build folder's (a disk even where
// the temporary folder is in memory).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#endif

#include "platform/bulk_file.h"
#include "platform/system.h"
#include "support/temp_folder.h"

namespace {
using quarn::platform::AlignedBuffer;
using quarn::platform::BulkFile;
using quarn::platform::k_bulk_alignment;
namespace fs = std::filesystem;

// Writes pseudo-random bytes through BulkFile in chunks and reads the file back with an ordinary
// stream to compare. The parameterised test varies file size, chunk size and memory placement; the
// others cover a path that cannot be created and a write stopped by a size limit. The writing
// tests run in a temporary folder and, if QUARN_BINARY_DIR is set, in that folder too. Process ids
// in the file names keep test processes running side by side from sharing a file there.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A name of this process's in `folder`, which other test processes may share; not ASCII, as a
// player's folders often are not.
fs::path own_file(const fs::path& folder, const std::string& name) {
    fs::path file = fs::path(u8"bulk ü ж");
    file += "-" + name + "-" + std::to_string(quarn::platform::process_id()) + ".bin";
    return folder / file;
}

struct Case {
    std::size_t size;
    std::size_t chunk;       // bytes per append
    std::size_t misaligned;  // the chunks start this far into an aligned buffer
    std::uint64_t cached_below = 64 * 1024;
};

class BulkFileWrites : public testing::TestWithParam<Case> {};

TEST_P(BulkFileWrites, FileHoldsExactlyTheAppendedBytes) {
    const Case c = GetParam();
    std::vector<std::uint8_t> expected(c.size);
    std::mt19937 random(static_cast<unsigned>(c.size + c.chunk + c.cached_below));
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    quarn::testsupport::TempFolder temp("quarn-bulk");
    std::vector<fs::path> folders{temp.path()};
    if (const char* build = std::getenv("QUARN_BINARY_DIR")) folders.emplace_back(build);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        fs::path path = own_file(folder, "whole");
        auto file = BulkFile::create(path, c.size, c.cached_below);
        ASSERT_TRUE(file) << file.error();
        AlignedBuffer buffer(c.chunk + c.misaligned);
        for (std::size_t at = 0; at < c.size; at += c.chunk) {
            std::size_t n = std::min(c.chunk, c.size - at);
            auto chunk = buffer.span().subspan(c.misaligned, n);
            std::copy_n(expected.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
            auto appended = file->append(chunk);
            ASSERT_TRUE(appended) << appended.error();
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
    std::mt19937 random(static_cast<unsigned>(c.size * 3 + c.chunk + c.cached_below));
    for (auto& b : expected) b = static_cast<std::uint8_t>(random());

    quarn::testsupport::TempFolder temp("quarn-bulk");
    std::vector<fs::path> folders{temp.path()};
    if (const char* build = std::getenv("QUARN_BINARY_DIR")) folders.emplace_back(build);
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.string());
        fs::path path = own_file(folder, "two");
        auto file = BulkFile::create(path, c.size, c.cached_below);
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
            auto written = write_chunk(chunks - 1, buffer);
            ASSERT_TRUE(written) << written.error();
        }
        ASSERT_TRUE(file->close());
        EXPECT_EQ(file_bytes(path), expected);
        fs::remove(path);
    }
}

constexpr std::size_t k_mib = 1024 * 1024;
INSTANTIATE_TEST_SUITE_P(Sizes, BulkFileWrites,
                         testing::Values(Case{0, 512 * 1024, 0}, Case{1000, 512 * 1024, 0},       // small: cached
                                         Case{512 * 1024 * 3, 512 * 1024, 0},                     // whole chunks
                                         Case{512 * 1024 * 2 + 4097, 512 * 1024, 0},              // odd tail
                                         Case{512 * 1024 + k_bulk_alignment - 1, 512 * 1024, 0},  // tail of 4095
                                         Case{300 * 1024 + 7, 100 * 1024 + 3, 0},   // unaligned chunk sizes
                                         Case{1024 * 1024 + 5, 256 * 1024, 1},      // unaligned memory
                                         Case{8 * k_mib, k_mib, 0, 0},              // uncached, all aligned
                                         Case{8 * k_mib + 1234, k_mib, 0, 0},       // uncached, then a cached end
                                         Case{3 * k_mib + 5, 3 * k_mib + 5, 0, 0},  // one chunk, unaligned end
                                         Case{2 * k_mib, 512 * 1024, 16, 0},        // misplaced buffer: cached at once
                                         Case{100 * 1024 + 7, 4096, 0, 1 << 20},    // small file: cached throughout
                                         Case{0, k_mib, 0, 0}));                    // empty, uncached

TEST(BulkFile, CreateNamesThePathThatCannotBeMade) {
    quarn::testsupport::TempFolder temp("quarn-bulk");
    struct Unmakeable {
        fs::path path;
        std::string named;  // what the error must hold
    };
    std::vector<Unmakeable> cases{{temp.path() / "missing" / "file.bin", (fs::path("missing") / "file.bin").string()}};
#ifdef _WIN32
    cases.push_back({"Q:\\quarn\\no\\such\\folder\\file.bin", "file.bin"});  // a drive that is not there
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto file = BulkFile::create(c.path, 10 * 1024 * 1024, 0);
        ASSERT_FALSE(file);
        EXPECT_NE(file.error().find(c.named), std::string::npos) << file.error();
    }
}

#ifndef _WIN32
// Only Linux has a file-size limit (RLIMIT_FSIZE) to stand in for a full disk.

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
        fs::path path = own_file(folder, "short");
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
#endif

}  // namespace
