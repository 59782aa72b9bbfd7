// The check both systems' places go through.
#include "platform/disc_places.h"

#include <algorithm>
#include <system_error>

namespace quarn::platform {
namespace fs = std::filesystem;

std::vector<fs::path> disc_places() {
    std::vector<fs::path> places;
    for (auto& candidate : disc_place_candidates()) {
        std::error_code ec;
        // With the error code, a folder that is missing or cannot be examined counts as false and
        // is skipped, not thrown.
        if (!fs::is_directory(candidate, ec)) continue;
        // Paths compare by spelling; the first occurrence keeps its place.
        if (std::find(places.begin(), places.end(), candidate) == places.end()) places.push_back(std::move(candidate));
    }
    return places;
}

}  // namespace quarn::platform
