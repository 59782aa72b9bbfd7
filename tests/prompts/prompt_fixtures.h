// Test-side helpers for the prompt tests: the fixture font archive from fontgen.py and its facts.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rcfgen_runner.h"
#include "support/host_program.h"

namespace quarn::testing {

struct FontFixture {
    std::filesystem::path archive;
    nlohmann::json info;
};

// Runs fontgen.py with the given options; throws when it fails, so a broken fixture never passes.
inline FontFixture make_font_archive(const std::filesystem::path& dir, const std::vector<std::string>& options = {}) {
    FontFixture f{dir / "default.rcf", {}};
    auto info = dir / "font-info.json";
    std::vector<std::string> arguments{"--out", generator_path(f.archive), "--info-out", generator_path(info)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    testsupport::run_generator(source_dir() / "tests/fixtures/fontgen/fontgen.py", arguments, dir);
    std::ifstream in(info);
    f.info = nlohmann::json::parse(in);
    return f;
}

inline std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace quarn::testing
