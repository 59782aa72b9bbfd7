// Test-side driver of menugen.py: one archive per call, with the expected scripts beside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/host_program.h"

namespace quarn::testing {

// The environment variable wins over the path compiled in, so a built test can run against a
// source tree elsewhere.
inline std::filesystem::path menugen_source_dir() {
    const char* dir = std::getenv("QUARN_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path(QUARN_TEST_SOURCE_DIR);
}

inline std::filesystem::path menugen_work_dir_root() {
    const char* dir = std::getenv("QUARN_BINARY_DIR");
    return (dir ? std::filesystem::path(dir) : std::filesystem::path(QUARN_TEST_BINARY_DIR)) / "test-tmp" / "episodes";
}

// Empties the folder first, so output left by an earlier run cannot pass for new. Asking twice for
// one name therefore deletes the first caller's files.
inline std::filesystem::path menugen_work_dir(const std::string& name) {
    auto work = menugen_work_dir_root() / name;
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    return work;
}

// Throws when the file cannot be opened, so a missing file is not mistaken for an empty one.
inline std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void put_file_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open too, since writing to a failed stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs menugen.py with `arguments` (paths given through host()); throws on failure.
inline void run_menugen(const std::vector<std::string>& arguments) {
    const auto scratch = menugen_work_dir_root();
    // A run may come before any work folder has been made, so the root is created here.
    std::filesystem::create_directories(scratch);
    testsupport::run_generator(menugen_source_dir() / "tests/fixtures/menugen/menugen.py", arguments, scratch);
}

// A path as menugen takes it.
inline std::string host(const std::filesystem::path& path) { return testsupport::host_path(path); }

// A missing or malformed file makes the parser throw, so no separate check is needed.
inline nlohmann::json read_json(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

}  // namespace quarn::testing
