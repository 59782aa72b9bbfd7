// Linux: the user's folders by the XDG names (localised names from user-dirs.dirs when it has
// them), ~/Games, and what is mounted under /media/$USER and /run/media/$USER.
#include "platform/disc_places.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

// The value of XDG_<NAME>_DIR in user-dirs.dirs ("$HOME/Downloads"), or nothing.
std::optional<fs::path> user_dir(const fs::path& home, const std::string& name) {
    fs::path config = home / ".config";
    // A relative or empty XDG_CONFIG_HOME is ignored and ~/.config stays.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) config = xdg;
    std::ifstream in(config / "user-dirs.dirs");
    std::string line, key = "XDG_" + name + "_DIR=\"";
    while (std::getline(in, line)) {
        // The size test keeps the key's opening quote from passing for the closing one.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Dropping all six characters, slash included, leaves a relative path; joining an absolute
        // one would discard `home`.
        if (value.starts_with("$HOME/")) return home / value.substr(6);
        if (value.starts_with("/")) return fs::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> disc_place_candidates() {
    std::vector<fs::path> places;
    const char* home_text = std::getenv("HOME");
    // Without an absolute HOME the named folders are left out, but the mounts below are still
    // listed.
    if (home_text && *home_text && fs::path(home_text).is_absolute()) {
        fs::path home = home_text;
        const std::pair<const char*, const char*> named[] = {
            {"DOWNLOAD", "Downloads"}, {"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}};
        for (const auto& [key, fallback] : named) places.push_back(user_dir(home, key).value_or(home / fallback));
        places.push_back(home / "Games");
    }
    if (const char* user = std::getenv("USER"); user && *user && std::string(user).find('/') == std::string::npos) {
        for (const char* base : {"/media", "/run/media"}) {
            std::error_code ec;
            // A missing folder sets `ec`, so the body never runs; a failure while advancing ends
            // this base only and keeps the entries already added.
            for (fs::directory_iterator it(fs::path(base) / user, ec), end; !ec && it != end; it.increment(ec))
                places.push_back(it->path());
        }
    }
    return places;
}

}  // namespace quarn::platform
