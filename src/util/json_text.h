// How JSON values are named in decoding messages shown to the player.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarn {

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_text(const nlohmann::ordered_json& value);

// e.g. `integer `5``, `string "x"`, `sequence`, `map`.
std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace quarn
