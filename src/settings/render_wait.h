// The live frame-pacing file "render-wait.txt" that the running game watches.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace quarn::settings {

// Replaces "render-wait.txt" in the profile folder with "timer" (precise waits) or "cv" and
// returns its path. Safe to call while the game runs and from several threads at once.
Result<std::filesystem::path> write_render_wait(const std::filesystem::path& profile_dir, bool frame_pacing);

}  // namespace quarn::settings
