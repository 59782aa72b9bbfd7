// Where players keep disc images on this computer: the folders a search for them starts from.
#pragma once

#include <filesystem>
#include <vector>

namespace quarn::platform {

// Downloads, Desktop, Documents and a Games folder in the home folder, then removable media (on
// Linux the mounts under /media/$USER and /run/media/$USER; on Windows each removable drive).
// Only folders that exist are listed, each once.
std::vector<std::filesystem::path> disc_places();

// Each system's places in that order, before the check above: they need not exist, and one may
// come twice.
std::vector<std::filesystem::path> disc_place_candidates();

}  // namespace quarn::platform
