// The runtime's input map files: the text of one layout, and the per-player files written from a setup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "controls/setup.h"
#include "util/result.h"

namespace quarn::controls {

// The input map text of one layout, as given (callers normalise first).
std::string input_map_text(const Controls& layout);

// Writes "input-maps/controller-{slot}.txt" for every pad of the normalised setup, removes those of
// slots that no longer exist, refreshes "input-maps/prompt-mode.txt", and writes player 1's
// "input-map.txt"; returns the path of "input-map.txt".
Result<std::filesystem::path> write_input_maps(const std::filesystem::path& profile_dir, const RawSetup& setup,
                                               std::uint32_t input_mode, std::string_view button_prompts);

}  // namespace quarn::controls
