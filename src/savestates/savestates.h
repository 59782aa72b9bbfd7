// The catalogue of the runtime's save states: listing, deleting and choosing one to start from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quarn::savestates {

// The runtime's record beside a state; missing keys keep these defaults.
struct Sidecar {
    std::uint32_t format = 0;
    std::uint64_t saved_ms = 0;
    std::string dol_sha256;
    std::string note;
    bool operator==(const Sidecar&) const = default;
};

// One state as the page receives it.
struct StateRecord {
    std::string id;
    std::uint64_t saved_ms = 0;
    std::string note;
    bool compatible = false;
    std::string thumbnail;  // a data URL, or empty
    bool operator==(const StateRecord&) const = default;
};

inline constexpr std::uintmax_t k_max_thumbnail_size = 2097151;

// 1 to 64 ASCII letters, digits, "-" or "_".
bool is_valid_state_id(std::string_view id);

// Reads a sidecar in its object or array form. A repeated key, a value of the wrong type or
// text that is not JSON makes it unreadable; unknown keys are ignored.
Result<Sidecar> decode_sidecar(std::string_view text);

// The states in `states_dir`, newest first; `current_dol_sha256` is the readiness marker's
// trimmed content, or empty. Never fails: what cannot be read is left out or defaulted.
std::vector<StateRecord> list_states(const std::filesystem::path& states_dir, std::string_view current_dol_sha256);

nlohmann::ordered_json states_json(const std::vector<StateRecord>& states);

// Deletes the state's files; succeeds also when none existed.
Status delete_state(const std::filesystem::path& states_dir, std::string_view id);

// The state file a launch starts from, or "That save state no longer exists.".
Result<std::filesystem::path> choose_state(const std::filesystem::path& states_dir, std::string_view id);

}  // namespace quarn::savestates
