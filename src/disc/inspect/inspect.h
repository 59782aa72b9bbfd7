// Disc inspection: what a chosen disc image is, and whether this launcher supports it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quarn::disc {

struct IsoInfo {
    std::string path;
    std::string game_id;
    std::string title;
    std::string format;
    std::uint64_t size = 0;
    bool is_wii = false;
    bool supported = false;
    std::string message;
};

Result<IsoInfo> inspect_disc(const std::filesystem::path& path);

nlohmann::ordered_json iso_info_json(const IsoInfo& info);

// The name of the disc picker's one filter, in the player's language.
std::string disc_filter_name();
// The extensions offered by the disc picker, in order.
inline constexpr const char* k_disc_extensions[] = {"iso", "wbfs", "rvz", "wia", "ciso", "gcz", "nfs"};

}  // namespace quarn::disc

namespace quarn::disc {

// The bounds of a search for disc images: how deep below each place (the place itself is level
// one) and for how long. Only file names and the headers of candidates are read.
struct DiscSearchLimits {
    int folder_levels = 3;
    std::chrono::milliseconds time{2000};
};

struct DiscSearch {
    std::vector<IsoInfo> found;  // supported images only, each split image once (by its first part)
    bool complete = true;        // false when the time ran out before every folder was looked at
};

// Looks for supported disc images under `places`. Unreadable folders are skipped; links are not
// followed out of the place they are in; a folder is never entered twice.
DiscSearch find_discs(const std::vector<std::filesystem::path>& places, const DiscSearchLimits& limits = {});

nlohmann::ordered_json disc_search_json(const DiscSearch& search);

}  // namespace quarn::disc
