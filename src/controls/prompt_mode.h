// The live button-prompt mode file "input-maps/prompt-mode.txt" that the running game watches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace quarn::controls {

// Replaces the mode file with "{input_mode} {button_prompts}\n".
Status write_prompt_mode(const std::filesystem::path& profile_dir, std::uint32_t input_mode,
                         std::string_view button_prompts);

}  // namespace quarn::controls
