// A game folder as a finished preparation leaves it, written directly for tests that need a
// prepared game but not a preparation: the disc's main program and the ready marker, which names
// the program's digest for a release the table knows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/crypto.h"
#include "support/files.h"

namespace quarn::testsupport {

inline std::string sha256_of(const std::string& bytes) {
    return platform::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// `marker` is what the ready marker says; a test of the readiness check gives one of its own.
inline void put_prepared_game(const std::filesystem::path& game, const std::string& dol, const std::string& marker) {
    put_file(game / "sys" / "main.dol", dol);
    put_file(game / ".quarn-launcher-ready", marker);
}

// A game the release table knows by the digest of `dol`.
inline void put_prepared_game(const std::filesystem::path& game, const std::string& dol) {
    put_prepared_game(game, dol, sha256_of(dol));
}

// Makes `game` (a folder of the data folder's game/) the release the launcher picks up.
inline void put_active_release(const std::filesystem::path& game) {
    put_file(game.parent_path() / "active-release", game.filename().string());
}

}  // namespace quarn::testsupport
