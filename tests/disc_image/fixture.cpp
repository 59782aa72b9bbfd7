// Test-side helpers for the disc image tests (expectation lists, SHA-1, scratch files, watchdog).
#include "fixture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace disc_test {

namespace {

// The root of all fixture and generator paths comes from the environment. Without it no path can
// be formed, so the process stops here with a hint instead of failing later on odd file names.
fs::path binary_dir() {
    const char* dir = std::getenv("QUARN_BINARY_DIR");
    if (!dir) {
        std::fprintf(stderr, "QUARN_BINARY_DIR is not set; run the tests through ctest\n");
        std::abort();
    }
    return dir;
}

// Takes two digits at a time, so "0a1F" gives the bytes 0x0A and 0x1F. A lone last digit is
// ignored and an empty string gives no bytes; a pair such as "zz" makes std::stoul throw.
Bytes unhex(const std::string& s) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(std::uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// Empty fields are kept, so a field's position never shifts: "a", tab, tab, "b" gives three
// fields. An empty line gives one empty field, which is why load_expected can read f[0] without a
// check.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

}  // namespace

fs::path fixture_dir() { return binary_dir() / "tests" / "disc_image" / "fixtures"; }
fs::path discgen_path() { return binary_dir() / "tests" / "fixtures" / "discgen" / "quarn-discgen"; }

// Returns a reference into `partitions`, so the Expected object must outlive it. With several
// partitions of type 0 the first in list order wins.
const ExpectedPartition& Expected::data_partition() const {
    for (const auto& p : partitions)
        if (p.type == 0) return p;
    std::fprintf(stderr, "the expectation list has no data partition\n");
    std::abort();
}

// The first field of each line selects how the rest is parsed, and lines with an unknown first
// field are skipped. A missing list records a test failure but still returns an empty Expected, so
// the caller carries on.
Expected load_expected(const fs::path& tsv) {
    std::ifstream in(tsv, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "missing expectation list " << tsv;
        return {};
    }
    Expected e;
    std::string line;
    while (std::getline(in, line)) {
        auto f = fields(line);
        if (f[0] == "kind")
            e.wii = f[1] == "wii";
        else if (f[0] == "id")
            e.id = unhex(f[1]);
        else if (f[0] == "title")
            e.title = unhex(f[1]);
        else if (f[0] == "disc_size")
            e.disc_size = std::stoull(f[1]);
        else if (f[0] == "partition") {
            ExpectedPartition p;
            p.type = std::uint32_t(std::stoul(f[1]));
            p.offset = std::stoull(f[2]);
            p.data_offset = std::stoull(f[3]);
            p.clusters = std::stoull(f[4]);
            Bytes k = unhex(f[5]);
            // The copy does not check the length: the field may hold at most 32 hex digits, the 16
            // bytes that fit the key. A shorter one leaves the remaining bytes zero.
            std::copy(k.begin(), k.end(), p.key.begin());
            e.partitions.push_back(p);
        } else if (f[0] == "sys") {
            e.sys[f[1]] = {std::stoull(f[2]), f[3]};
        } else if (f[0] == "dir") {
            // A directory line gives only index and path; size, hash and offset are filled with
            // neutral values.
            e.entries.push_back({std::uint32_t(std::stoul(f[1])), f[2], true, 0, "", 0});
        } else if (f[0] == "file") {
            e.entries.push_back(
                {std::uint32_t(std::stoul(f[1])), f[2], false, std::stoull(f[3]), f[4], std::stoull(f[5])});
        }
    }
    return e;
}

// The digest is started once here, so the order is any number of update() calls and then a single
// hex(). The object owns the context and frees it in the destructor, which is why the class cannot
// be copied.
Sha1Stream::Sha1Stream() : m_ctx(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha1(), nullptr);
}
Sha1Stream::~Sha1Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }
void Sha1Stream::update(std::span<const std::uint8_t> b) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), b.data(), b.size());
}
// Finishes the digest, after which OpenSSL accepts no more data on this context without a new
// init. The 20 bytes become 40 lowercase digits.
std::string Sha1Stream::hex() {
    unsigned char out[20];
    unsigned len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), out, &len);
    std::string s;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", out[i]);
        s += buf;
    }
    return s;
}

std::string sha1_hex(std::span<const std::uint8_t> bytes) {
    Sha1Stream s;
    s.update(bytes);
    return s.hex();
}

// Appends to the whole name, so disc.iso is looked up as disc.iso.sha1. Reading stops at the first
// whitespace, which drops a trailing newline; a missing file leaves an empty string that fails the
// length check.
std::string dolphin_sha1(const fs::path& image) {
    fs::path beside = image;
    beside += ".sha1";
    std::ifstream in(beside);
    std::string s;
    in >> s;
    EXPECT_EQ(s.size(), 40u) << "no dolphin-tool SHA-1 beside " << image;
    return s;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The ASSERT returns from this function only, so a caller goes on after a failed write unless it
// checks for fatal failures itself.
void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void patch_file(const fs::path& path, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Opening for both reading and writing keeps the existing content and requires that the file
    // exists; plain output mode would empty it.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f) << path;
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

Bytes read_at(const fs::path& path, std::uint64_t offset, std::size_t size) {
    std::ifstream f(path, std::ios::binary);
    Bytes out(size);
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    // A read past the end sets the fail bit and is reported here. The result still has `size`
    // bytes, with the unread tail left at zero.
    EXPECT_TRUE(f.good()) << path << " at " << offset;
    return out;
}

ScratchDir::ScratchDir() {
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("quarn-disc-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(m_path);
}
ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(m_path, ec);
}

void run_discgen(const std::vector<std::string>& args) {
    // Single quotes protect spaces and most shell characters, so no argument may itself contain a
    // single quote.
    std::string cmd = "'" + discgen_path().string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    int rc = std::system(cmd.c_str());
    ASSERT_EQ(rc, 0) << cmd;
}

void with_deadline(std::chrono::seconds limit, const std::string& what, const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        // The predicate is tested before waiting, so work that ended before this thread got going
        // is noticed, and spurious wake-ups do not count as the end.
        if (!cv.wait_for(lock, limit, [&] { return done; })) {
            std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
    work();
    {
        // Setting `done` under the mutex closes the gap between the watchdog's test and its sleep.
        // Otherwise the notification could be lost and the watchdog would sleep out the full
        // limit.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    // The watchdog uses m, cv and done by reference, so it must end before they leave scope.
    watchdog.join();
}

std::optional<std::string> use_whole_disc(const fs::path& image) {
    using namespace quarn::disc_image;
    auto disc = Disc::open(image);
    if (!disc) return "open: " + disc.error();
    auto header = (*disc)->header();
    if (!header) return "header: " + header.error();
    // Reads at most the first 4 MiB; a smaller disc gets a buffer of its own size.
    std::vector<std::uint8_t> raw(std::size_t(std::min<std::uint64_t>((*disc)->size(), 0x400000)));
    if (auto r = (*disc)->read_raw(0, raw); !r) return "read_raw: " + r.error();
    auto fsys = (*disc)->open_file_system();
    if (!fsys) return "file system: " + fsys.error();
    auto& f = **fsys;
    for (auto step : {&FileSystem::boot_block, &FileSystem::second_boot_block, &FileSystem::apploader,
                      &FileSystem::file_system_table, &FileSystem::main_dol}) {
        auto r = (f.*step)();
        if (!r) return "system file: " + r.error();
    }
    auto entries = f.entries();
    if (!entries) return "entries: " + entries.error();
    std::vector<std::uint8_t> buf(0x10000);
    for (const auto& e : *entries) {
        if (e.is_directory) continue;
        auto reader = f.open_file(e);
        if (!reader) return "open " + e.path + ": " + reader.error();
        std::uint64_t total = 0;
        while (true) {
            auto n = (*reader)->read(buf);
            if (!n) return "read " + e.path + ": " + n.error();
            if (*n == 0) break;
            total += *n;
            // Checked inside the loop so that a reader which never reports the end is stopped once
            // it exceeds the entry's size.
            if (total > e.size) return "read " + e.path + ": more bytes than its size";
        }
        if (total != e.size) return "read " + e.path + ": fewer bytes than its size";
    }
    auto report = f.verify(nullptr);
    if (!report) return "verify: " + report.error();
    // verify() can complete and still find bad data, so both the call and its report are tested.
    if (!report->ok) return "verify: " + report->first_bad;
    return std::nullopt;
}

Bytes read_partition_data(const fs::path& iso, const ExpectedPartition& p, std::uint64_t offset, std::size_t size) {
    std::uint64_t at = offset % 0x7C00;
    EXPECT_LE(at + size, 0x7C00u) << "read crosses a cluster";
    // Each 0x8000-byte cluster holds 0x400 bytes of hashes and 0x7C00 of data. Offset 0x7C10 is
    // therefore byte 0x10 of cluster 1; the division must round down before the multiplication.
    Bytes c = read_at(iso, p.offset + p.data_offset + offset / 0x7C00 * 0x8000, 0x8000);
    Bytes plain(0x7C00);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, p.key.data(), c.data() + 0x3D0);
    // The data is whole AES blocks without padding. With padding on, OpenSSL would hold back the
    // last block and the tail of `plain` would stay zero.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, plain.data(), &len, c.data() + 0x400, 0x7C00);
    EVP_CIPHER_CTX_free(ctx);
    return Bytes(plain.begin() + std::ptrdiff_t(at), plain.begin() + std::ptrdiff_t(at + size));
}

void patch_partition_data(const fs::path& iso, const ExpectedPartition& p, std::uint64_t offset,
                          std::span<const std::uint8_t> bytes) {
    std::uint64_t cluster = offset / 0x7C00;
    std::uint64_t at = offset % 0x7C00;
    // Returns before the image is touched if the patch would run into the next cluster.
    ASSERT_LE(at + bytes.size(), 0x7C00u) << "patch crosses a cluster";
    std::uint64_t disc = p.offset + p.data_offset + cluster * 0x8000;
    Bytes c = read_at(iso, disc, 0x8000);
    Bytes iv(c.begin() + 0x3D0, c.begin() + 0x3E0);
    Bytes plain(0x7C00);
    int len = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, p.key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, plain.data(), &len, c.data() + 0x400, 0x7C00);
    std::copy(bytes.begin(), bytes.end(), plain.begin() + std::ptrdiff_t(at));
    // Starting again with the same IV resets the CBC chain and matches the bytes at 0x3D0, which
    // stay unchanged in the image. In CBC a changed block alters every later one, so the whole
    // data area is encrypted again.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, p.key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, c.data() + 0x400, &len, plain.data(), 0x7C00);
    EVP_CIPHER_CTX_free(ctx);
    patch_file(iso, disc, c);
}

}  // namespace disc_test
