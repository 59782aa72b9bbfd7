// The controller setup held in the settings: one layout per player slot, and its normalisation.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quarn::controls {

// One player's layout; field order is the JSON key order.
struct Controls {
    std::map<std::string, std::string> bindings;  // Wii input key -> binding string, ordered by key
    std::string pointer = "auto";
    std::string nunchuk_stick = "left";
    bool gyro_invert_x = false;
    bool gyro_invert_y = false;
    bool motion = false;
    std::string motion_target = "both";
    double motion_sensitivity = 1.0;
    bool motion_invert_x = false;
    bool motion_invert_y = false;
    bool operator==(const Controls&) const = default;
};

// The whole setup: the slot last edited on the page and the layouts by slot ("0" to "3").
struct RawSetup {
    std::string active = "0";
    std::map<std::string, Controls> pads{{"0", Controls{}}};
    bool operator==(const RawSetup&) const = default;
};

RawSetup default_setup();

// Reads a setup from JSON in its three shapes (null, a setup object, a single layout) and
// returns it normalised; a value of the wrong type fails with the JSON reader's message.
Result<RawSetup> read_setup(const nlohmann::ordered_json& value);

nlohmann::ordered_json controls_to_json(const Controls& layout);
nlohmann::ordered_json setup_to_json(const RawSetup& setup);

std::string normalise_input_name(std::string_view item);  // empty when invalid
Controls normalise_controls(Controls layout);
RawSetup normalise_setup(RawSetup setup);

// The 21 Wii input keys in input-map order, and the runtime's built-in map for each.
const std::vector<std::string>& wii_input_keys();
std::string_view default_binding(std::string_view key);  // empty for an unknown key

// The input names a Wii input answers to for this layout.
std::vector<std::string> effective_inputs(const Controls& layout, std::string_view key);

}  // namespace quarn::controls
