// Path functions: resolved afresh for every command (or every call) so a changed active release is seen at once.
#include "paths/paths.h"

#include "platform/system.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::paths {
namespace fs = std::filesystem;

namespace {
constexpr const char* k_settings_name = "settings.json";

fs::path data_dir_uncreated() {
    auto base = platform::user_data_folder();
    return base ? *base / k_app_identifier : fs::path(".");
}
}  // namespace

fs::path data_dir() {
    fs::path folder = data_dir_uncreated();
    // It holds the disc's path and the game's files: other users of the machine have no business
    // there. A failure shows up in the next file operation instead.
    ignore_failure(create_private_folder(folder));
    return folder;
}

std::optional<fs::path> existing_settings_path() {
    fs::path file = data_dir_uncreated() / k_settings_name;
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return file;
}

namespace {

disc::SupportedRelease release_named_in(const fs::path& game_root) {
    auto text = read_text_file(game_root / k_active_release_name, k_short_value_file_limit);
    if (text) {
        if (auto release = disc::find_release(trim_unicode(*text))) return *release;
    }
    return disc::default_release();
}

}  // namespace

Folders resolve_folders() {
    Folders folders;
    folders.data = data_dir();
    folders.release = release_named_in(folders.game_root());
    return folders;
}

disc::SupportedRelease active_release() { return release_named_in(game_root()); }

fs::path game_root() { return data_dir() / "game"; }
fs::path game_dir() { return game_root() / active_release().disc_id; }
fs::path game_path(const fs::path& relative) { return game_dir() / relative; }
fs::path ready_marker_path() { return game_dir() / k_ready_marker_name; }
fs::path profile_dir() { return data_dir() / "profile"; }
fs::path states_dir() { return profile_dir() / "savestates"; }
fs::path settings_path() { return data_dir() / k_settings_name; }
fs::path builds_dir() { return data_dir() / "builds"; }
fs::path cache_dir() { return data_dir() / "cache"; }
fs::path backups_dir() { return data_dir() / "backups"; }
fs::path last_crash_path() { return data_dir() / "last-crash.json"; }

std::string ready_marker_text(const Folders& folders) {
    auto text = read_text_file(folders.ready_marker(), k_short_value_file_limit);
    return text ? std::string(trim_unicode(*text)) : std::string();
}

bool game_ready(const Folders& folders, std::string_view marker_text) {
    std::error_code ec;
    return marker_text == folders.release.dol_sha256 && fs::exists(folders.game_path("sys/main.dol"), ec);
}

bool game_ready(const Folders& folders) { return game_ready(folders, ready_marker_text(folders)); }

std::string ready_marker_text() { return ready_marker_text(resolve_folders()); }

bool game_ready() { return game_ready(resolve_folders()); }

}  // namespace quarn::paths
