// The episode catalogue, the test levels on the disc, and the episode a new game starts at through the menus.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quarn::episodes {

// The game folder's "files/default.rcf", which holds the menu script and the boot movies.
inline std::filesystem::path menu_archive_path(const std::filesystem::path& game_dir) {
    return game_dir / "files" / "default.rcf";
}

// In play order: an episode's number is its place here, its world the digit after the L.
inline constexpr std::array<std::string_view, 20> k_episode_codes{
    "L1_E1", "L1_E2", "L1_E3", "L1_E4", "L2_E1", "L2_E2", "L2_E4", "L3_E1", "L3_E1A", "L3_E1B",
    "L3_E2", "L3_E3", "L3_E4", "L4_E1", "L4_E2", "L4_E3", "L4_E4", "L5_E1", "L5_E2",  "L5_E3"};

// Unfinished maps some discs carry; listed in this order whatever the archive's order.
inline constexpr std::array<std::string_view, 3> k_test_levels{"CombatArena01", "SoundTest", "AI_pathfind"};

// The menu script inside "files/default.rcf".
inline constexpr std::string_view k_menu_script_name = "fighttrees\\Frontend.bfig";

// Both compare exactly, case included.
bool is_known_episode(std::string_view code);
bool is_test_level(std::string_view name);

struct Chapter {
    std::string id;
    std::uint32_t number = 0;  // 0 for a test level
    std::uint32_t world = 0;   // 0 for a test level
    bool dev = false;          // a test level
    bool operator==(const Chapter&) const = default;
};

// The 20 episodes, then the test levels found in the archive. An archive that cannot be read
// just has no test levels.
std::vector<Chapter> list_chapters(const std::filesystem::path& archive);

nlohmann::ordered_json chapters_json(const std::vector<Chapter>& chapters);

// Makes a new game started through the menus begin at `episode` (an episode, not a test level).
Status set_menu_start_episode(const std::filesystem::path& archive, std::string_view episode);

}  // namespace quarn::episodes
