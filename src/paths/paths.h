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

// One command's view of where things are: the data folder (made if missing) and the active release,
// resolved once and handed down, so that a command reads the environment and the active release once
// however many names it needs. Nothing is kept between commands: the next one resolves afresh, and a
// data folder deleted in between is made again.
struct Folders {
    std::filesystem::path data;
    disc::SupportedRelease release;

    std::filesystem::path game_root() const { return data / "game"; }
    std::filesystem::path game() const { return game_root() / release.disc_id; }
    std::filesystem::path game_path(const std::filesystem::path& relative) const { return game() / relative; }
    std::filesystem::path ready_marker() const { return game() / k_ready_marker_name; }
    std::filesystem::path profile() const { return data / "profile"; }
    std::filesystem::path builds() const { return data / "builds"; }
};
Folders resolve_folders();
// The prepared-game test and the readiness marker's text (below), on folders already resolved.
bool game_ready(const Folders& folders);
std::string ready_marker_text(const Folders& folders);
// The same test with the marker's text already read (ready_marker_text).
bool game_ready(const Folders& folders, std::string_view marker_text);

// The same names, each resolved afresh on its own.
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
