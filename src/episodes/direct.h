// Starting the game straight in an episode: the menu script rewrite, shortened boot movies, and their undo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quarn::episodes {

// The menu script that opens straight in `episode`, or nullopt when `script` does not have the
// layout the rewrite knows.
std::optional<std::vector<std::uint8_t>> rewrite_menu_script(std::span<const std::uint8_t> script,
                                                             std::string_view episode);

// The undo record kept beside the archive while a direct start is in it.
std::filesystem::path direct_record_path(const std::filesystem::path& archive);

struct BootMovieEntry {
    std::uint64_t offset = 0;  // absolute offset of the movie's data
    std::uint32_t frames_at_8 = 0;
    std::uint32_t frames_at_16 = 0;
    bool operator==(const BootMovieEntry&) const = default;
};

// An undo record as read. `cut` says the movie list ends before the count it announces; the
// entries before the cut are still good.
struct DirectRecord {
    std::span<const std::uint8_t> script;  // into the record's bytes
    std::uint32_t script_length_field = 0;
    std::vector<BootMovieEntry> movies;
    bool cut = false;
};

// Fails only with the damaged-record text when the head of the record is unusable.
Result<DirectRecord> parse_direct_record(std::span<const std::uint8_t> bytes);

// The record's bytes for a script as read and the movies found.
std::vector<std::uint8_t> direct_record_bytes(std::span<const std::uint8_t> script,
                                              std::span<const BootMovieEntry> movies);

// True for the names of the boot movies whose frame counts a direct start shortens.
bool is_boot_movie_name(std::string_view member_name);

Status apply_direct_start(const std::filesystem::path& archive, std::string_view episode);
Status undo_direct_start(const std::filesystem::path& archive);

// What a launch does about episodes before the game starts: puts the archive back as prepared,
// then sets the episode up through the menus or straight in.
Status prepare_episode_start(const std::filesystem::path& archive, const std::optional<std::string>& episode,
                             std::optional<bool> skip_menus, bool from_save_state, bool start_direct);

}  // namespace quarn::episodes
