// Button prompts that follow the player's controller: the picture library, the runtime's prompt pack,
// and the fallback that writes one family's pictures into the game font with an undo record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controls/gamepads.h"
#include "controls/setup.h"
#include "util/result.h"

namespace quarn::prompts {

using controls::family_name;
using controls::PadFamily;
// The families the picture library and the runtime's pack carry, in the pack's order.
inline constexpr PadFamily k_prompt_families[] = {PadFamily::Xbox, PadFamily::PlayStation, PadFamily::Keyboard};

// ---- The picture library ----

inline constexpr int k_picture_size = 32;

// Every key of the family's pictures, in the library's order (none for a family without pictures).
const std::vector<std::string>& library_keys(PadFamily family);

// The PNG of the family's picture for `key` (compared ASCII case-insensitively); empty when none.
std::span<const std::uint8_t> library_picture(PadFamily family, std::string_view key);

// ---- Choosing pictures ----

// A connected controller as the gamepad watcher lists it.
using controls::PadSeen;

// The family to write into the game font when no pack can be built, or none when the runtime
// decides live ("wii", "auto", "follow").
std::optional<PadFamily> choose_prompt_family(std::string_view button_prompts, std::uint32_t input_mode,
                                              std::span<const PadSeen> pads);

// The library key a keyboard or mouse input name shows as ("Key:;" gives "Key_Semicolon",
// "Mouse:Left" gives "Mouse_Left"); none for pad inputs.
std::optional<std::string> keyboard_picture_key(std::string_view input_name);

// The library key of the picture that stands for a Wii input under player 1's layout, or none.
std::optional<std::string> replacement_key(PadFamily family, const controls::Controls& player1,
                                           std::string_view wii_key);

// Player 1's layout: pad "0" of the setup, else a default layout.
controls::Controls player_one_layout(const controls::RawSetup& setup);

// ---- The game font ----

inline constexpr std::string_view k_font_member = "package\\b4c85fe7.p3d";
inline constexpr std::size_t k_game_prompt_count = 16;

// One of the 16 prompt textures in the font: its name, the Wii input it stands for, and where its
// chunk (4-byte little-endian PNG length, then the PNG) lies in the font.
struct GamePrompt {
    std::string name;
    std::string wii_key;
    std::uint64_t chunk_position = 0;
    std::uint64_t chunk_size = 0;
};

// The 16 game prompts in pack order.
Result<std::vector<GamePrompt>> find_game_prompts(std::span<const std::uint8_t> font);

// ---- The runtime's prompt pack ----

inline constexpr std::string_view k_pack_marker = "ZKPRMT01";
inline constexpr std::size_t k_pack_picture_bytes = k_picture_size * k_picture_size * 4;
inline constexpr std::size_t k_pack_entry_bytes = 4 * k_pack_picture_bytes;
inline constexpr std::size_t k_pack_size = 8 + k_game_prompt_count * k_pack_entry_bytes;

// A 32 x 32 RGBA picture (rows top to bottom) in the Wii RGBA8 tile layout, and back.
std::vector<std::uint8_t> to_rgba8_tiles(std::span<const std::uint8_t> rgba);
std::vector<std::uint8_t> from_rgba8_tiles(std::span<const std::uint8_t> tiles);

// Builds the pack from the archive's font and publishes it at `pack_path` by rename.
Status build_prompt_pack(const std::filesystem::path& archive_path, const controls::Controls& player1,
                         const std::filesystem::path& pack_path);

// What saving the controls calls after writing the input maps: rebuilds the profile folder's
// "button-prompts.bin" from player 1's layout when the game folder holds "files/default.rcf".
Status refresh_prompt_pack(const std::filesystem::path& game_dir, const std::filesystem::path& profile_dir,
                           const controls::RawSetup& setup);

// ---- The fallback inside the archive ----

inline constexpr std::string_view k_record_marker = "ZKPROMPT";

// The undo record beside the archive ("default.rcf.prompts").
std::filesystem::path prompts_record_path(const std::filesystem::path& archive_path);

// Puts back the font bytes the last edit changed and removes the record; no record is success.
Status undo_archive_prompts(const std::filesystem::path& archive_path);

// Undoes any earlier edit, then writes the family's pictures over the game prompts that they fit;
// returns how many were replaced. The record is on disk before the first archive byte changes.
Result<int> patch_archive_prompts(const std::filesystem::path& archive_path, PadFamily family,
                                  const controls::Controls& player1);

}  // namespace quarn::prompts
