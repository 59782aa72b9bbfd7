// Disc inspection: what a chosen disc image is, and whether this launcher supports it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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
