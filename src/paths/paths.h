// Where the launcher keeps everything: the data folder and the paths inside it.
#pragma once

#include <filesystem>
#include <optional>

#include "disc/releases/releases.h"

namespace quarn::paths {

// The application identifier naming the data folder inside the per-user data folder.
inline constexpr const char* k_app_identifier = "io.quarn.launcher";

// Names inside the data folder that more than one subsystem writes or reads.
inline constexpr const char* k_ready_marker_name = ".quarn-launcher-ready";  // in a game folder
inline constexpr const char* k_active_release_name = "active-release";       // in the game root
// Where a build folder keeps the runtime the builder made.
inline std::filesystem::path runtime_in_build(const std::filesystem::path& build_folder) {
    return build_folder / "storage" / "toolchain" / "QuarnNative.exe";
}

std::filesystem::path data_dir();
disc::SupportedRelease active_release();
std::filesystem::path game_root();  // data_dir/game
std::filesystem::path game_dir();
std::filesystem::path game_path(const std::filesystem::path& relative);
std::filesystem::path ready_marker_path();
std::filesystem::path profile_dir();
std::filesystem::path states_dir();
std::filesystem::path settings_path();
// The same file, found without creating the data folder (for the command line's own texts).
std::optional<std::filesystem::path> existing_settings_path();
std::filesystem::path builds_dir();
std::filesystem::path cache_dir();
std::filesystem::path backups_dir();      // versioned backups of the saves
std::filesystem::path last_crash_path();  // the last game's crash record

// The prepared-game test: sys/main.dol exists and the readiness marker holds the active
// release's main program digest.
bool game_ready();

// The readiness marker's content, trimmed; empty when it cannot be read.
std::string ready_marker_text();

}  // namespace quarn::paths
