// The live frame-pacing file "render-wait.txt" that the running game watches.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace quarn::settings {

// Replaces "render-wait.txt" in the profile folder with "timer" (precise waits) or "cv" and
// returns its path. Safe to call while the game runs and from several threads at once.
Result<std::filesystem::path> write_render_wait(const std::filesystem::path& profile_dir, bool frame_pacing);

// True for the name of the temporary file a render-wait write goes through
// (".render-wait-{pid}-{n}.tmp"), so a killed write's leftover can be told apart.
bool is_render_wait_temporary(std::string_view file_name);

}  // namespace quarn::settings
