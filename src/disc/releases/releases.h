// The table of supported game releases that every step checks a disc against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::disc {

struct SupportedRelease {
    std::string disc_id;
    std::string region;
    std::string dol_sha256;
    std::string function_index;
    std::uint32_t ext_interrupt_dispatch = 0;
    std::uint32_t sched_lock_offset = 0;
    std::uint64_t frontend_package_size = 0;
};

// The supported releases, in search order. The first is the default release.
std::span<const SupportedRelease> supported_releases();

// Exact, byte-wise match on the disc ID.
std::optional<SupportedRelease> find_release(std::string_view disc_id);

// "PAL (KXVP4A) or USA (KXVE4A)" for the installed table.
std::string release_list_text();

const SupportedRelease& default_release();

}  // namespace quarn::disc
