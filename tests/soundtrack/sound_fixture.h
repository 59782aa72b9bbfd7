// Test-side driver of soundgen.py, and small helpers the soundtrack tests share.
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
#include "support/temp_folder.h"

namespace quarn::soundtest {

namespace fs = std::filesystem;

inline fs::path source_dir() {
    const char* dir = std::getenv("QUARN_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(QUARN_TEST_SOURCE_DIR);
}

// A path as soundgen (or ffmpeg) takes it.
inline std::string host(const fs::path& path) { return testsupport::host_path(path); }

// Runs soundgen.py, paths given through host(); throws when it fails, so a broken fixture never
// passes as a result. `scratch` is a folder of the test's.
inline void soundgen(const fs::path& scratch, const std::vector<std::string>& args) {
    testsupport::run_generator(source_dir() / "tests/fixtures/soundgen/soundgen.py", args, scratch);
}

// A sound archive from a list of member descriptions (see soundgen.py's member_bytes).
inline void sound_archive(const fs::path& work, const nlohmann::json& layout, const fs::path& out) {
    auto layout_path = work / "layout.json";
    std::ofstream(layout_path) << layout.dump();
    soundgen(work, {"archive", "--layout", host(layout_path), "--out", host(out)});
}

inline std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A game folder of its own with files/sound.rcf made from `layout`.
struct GameFolder {
    testsupport::TempFolder root{"quarn-soundtest"};
    fs::path game() const { return root.path() / "game"; }
    fs::path archive() const { return game() / "files" / "sound.rcf"; }
    explicit GameFolder(const nlohmann::json& layout) {
        fs::create_directories(game() / "files");
        sound_archive(root.path(), layout, archive());
    }
};

// One track member description: a name in the archive and the source path in its header.
inline nlohmann::json track(const std::string& member, const std::string& path, nlohmann::json extra = {}) {
    nlohmann::json t = {{"path", path}, {"channels", 2}, {"rate", 32000}, {"frames", 4}};
    if (extra.is_object())
        for (auto& [k, v] : extra.items()) t[k] = v;
    return {{"name", member}, {"track", t}};
}

inline nlohmann::json script(const std::string& member, std::vector<std::string> refs, nlohmann::json extra = {}) {
    nlohmann::json s = {{"name", member}, {"script", refs}};
    if (extra.is_object())
        for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

}  // namespace quarn::soundtest
