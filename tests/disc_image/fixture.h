// Test-side helpers for the disc image tests: fixture paths, the generator's expectation lists,
// SHA-1, scratch folders and a watchdog against hangs. Nothing here comes from the reader.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "disc_image/disc_image.h"

namespace disc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path fixture_dir();   // <build>/tests/disc_image/fixtures
fs::path discgen_path();  // the quarn-discgen executable
// A path from UTF-8 text (the fixtures' non-ASCII names), on every system.
inline fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

struct ExpectedFile {
    std::uint32_t index = 0;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::string sha1;
    std::uint64_t offset = 0;
};

struct ExpectedPartition {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t clusters = 0;
    std::array<std::uint8_t, 16> key{};
};

// What quarn-discgen says it put on a disc (its --expect list).
struct Expected {
    bool wii = false;
    Bytes id;
    Bytes title;  // header bytes 0x20..0x5F
    std::uint64_t disc_size = 0;
    std::vector<ExpectedPartition> partitions;
    std::map<std::string, std::pair<std::uint64_t, std::string>> sys;  // name -> size, sha1
    std::vector<ExpectedFile> entries;                                 // table order
    const ExpectedPartition& data_partition() const;
};

Expected load_expected(const fs::path& tsv);

std::string sha1_hex(std::span<const std::uint8_t> bytes);

class Sha1Stream {
public:
    Sha1Stream();
    ~Sha1Stream();
    Sha1Stream(const Sha1Stream&) = delete;
    Sha1Stream& operator=(const Sha1Stream&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    std::string hex();

private:
    void* m_ctx;
};

// The SHA-1 dolphin-tool reported for an image (written beside it as <image>.sha1).
std::string dolphin_sha1(const fs::path& image);

Bytes read_file(const fs::path& path);
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes);
void patch_file(const fs::path& path, std::uint64_t offset, std::span<const std::uint8_t> bytes);
Bytes read_at(const fs::path& path, std::uint64_t offset, std::size_t size);

// A fresh folder removed again at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Runs quarn-discgen with these arguments; fails the test on a non-zero exit.
void run_discgen(const std::vector<std::string>& args);

// Runs `work`; if it has not returned after `limit`, prints `what` and aborts the process, so
// a hang shows up as a failure instead of a stuck test run.
void with_deadline(std::chrono::seconds limit, const std::string& what, const std::function<void()>& work);

// Uses a disc the way the launcher does: open, header, file system, system files, entries, every
// file, hash check, and the raw bytes of the disc's start. Returns the first failure's text, or
// an empty optional when every step succeeded.
std::optional<std::string> use_whole_disc(const fs::path& image);

// Re-encrypts one changed cluster of a Wii partition in a plain ISO: `offset` is a decrypted
// partition offset, and the cluster's hash block is left as it was.
void patch_partition_data(const fs::path& iso, const ExpectedPartition& partition, std::uint64_t offset,
                          std::span<const std::uint8_t> bytes);

// Decrypts bytes of a Wii partition's data (within one cluster) from a plain ISO.
Bytes read_partition_data(const fs::path& iso, const ExpectedPartition& partition, std::uint64_t offset,
                          std::size_t size);

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline std::uint32_t get_be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline Bytes be32(std::uint32_t v) {
    Bytes b(4);
    put_be32(b.data(), v);
    return b;
}

}  // namespace disc_test
