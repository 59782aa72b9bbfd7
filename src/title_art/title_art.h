// Title art: composes the game's title logo with the ZENTRIK wordmark, writes it back into the game files,
// and keeps the launcher logo the page shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn::title_art {

// The version text of a composition; a game folder holding another version is recomposed.
inline constexpr std::string_view k_title_art_version = "4";

// What the composition needs from the table of supported releases.
struct ReleaseFacts {
    std::vector<std::uint64_t> frontend_package_sizes;  // `frontend_package_size` of every supported release
    std::string release_list_text;                      // "PAL (KXVP4A) or USA (KXVE4A)"
};

// The facts of the launcher's own table of supported releases.
ReleaseFacts supported_release_facts();

// Paths of the title art inside a prepared game folder.
std::filesystem::path archive_path(const std::filesystem::path& game_dir);                  // files/default.rcf
std::filesystem::path logo_path(const std::filesystem::path& game_dir);                     // .title-art/logo.png
std::filesystem::path version_path(const std::filesystem::path& game_dir);                  // .title-art-version
std::filesystem::path source_tile_path(const std::filesystem::path& logo_path, int index);  // original-tile-N.png

// Composes the title logo into the archive's front-end package and writes the launcher logo.
// `source_tiles`, when given, replace the tiles currently in the package (they must be six).
// The source tiles are also saved beside the launcher logo so later compositions can start from them.
Status compose_title_art(const std::filesystem::path& archive,
                         const std::optional<std::vector<std::vector<std::uint8_t>>>& source_tiles,
                         const std::filesystem::path& logo, const ReleaseFacts& facts);

// Brings the title art of a prepared game folder up to date, recomposing from the saved source tiles,
// the untouched archive, or the disc image at `iso_path`, whichever is the first available.
Status refresh_title_art(const std::filesystem::path& game_dir, const std::optional<std::string>& iso_path,
                         const ReleaseFacts& facts);

// The bytes of the launcher logo (the body of `get_logo` after its refresh).
Result<std::vector<std::uint8_t>> read_logo(const std::filesystem::path& game_dir);

}  // namespace quarn::title_art
