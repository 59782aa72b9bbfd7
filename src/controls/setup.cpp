// The controller setup: reading it from JSON, writing it back, and repairing whatever the page or a hand edit stored.
#include "controls/setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "controls/vocabulary.h"
#include "util/json_text.h"
#include "util/text.h"

namespace quarn::controls {
namespace {

using Json = nlohmann::ordered_json;

// Holds the rules for a controller setup, from stored JSON to a form the rest of the launcher can
// use. Reading checks types and fails on the first wrong one, then normalisation quietly repairs
// values of the right type that make no sense. A binding has three states throughout: a missing
// key means the default from this table, an empty string means unbound, and anything else is a
// comma-separated list of inputs. The table also fixes which keys exist and their order, so no
// entry may have an empty default.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> k_default_map = {{
    {"a", "South,Key:Space,Mouse:Left"},
    {"b", "East,Mouse:Right"},
    {"one", "West,Key:1"},
    {"two", "North,Key:2"},
    {"plus", "Start,Key:Return"},
    {"minus", "Back,Key:Backspace"},
    {"home", "Guide"},
    {"up", "DpadUp,Key:Up"},
    {"down", "DpadDown,Key:Down"},
    {"left", "DpadLeft,Key:Left"},
    {"right", "DpadRight,Key:Right"},
    {"c", "LeftShoulder,Key:Q"},
    {"z", "RightShoulder,LeftTrigger,Key:Left Shift"},
    {"shake_remote", "Key:F"},
    {"shake_nunchuk", "Key:R"},
    {"gorva_special", "RightTrigger,Key:E"},
    {"recenter", "Mouse:Middle"},
    {"stick_up", "Key:W"},
    {"stick_down", "Key:S"},
    {"stick_left", "Key:A"},
    {"stick_right", "Key:D"},
}};

// Slots are matched as exact text, so "00" or "4" is dropped both when reading and when
// normalising.
constexpr std::array<std::string_view, 4> k_slots = {"0", "1", "2", "3"};

// An empty `key` marks a fault in the top-level value, which has no field to name. Otherwise the
// message ends like "expected a boolean for `motion` in struct Controls".
std::unexpected<std::string> type_error(const Json& value, std::string_view expected, std::string_view key,
                                        std::string_view type_name) {
    if (key.empty()) return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
    return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected) + " for `" +
                std::string(key) + "` in " + std::string(type_name));
}

// A missing key leaves `out` as the caller set it, which is how defaults survive a partial object.
// A null counts as present and fails the type check.
Status read_string(const Json& object, std::string_view key, std::string& out, std::string_view type_name) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_string()) return type_error(*it, "a string", key, type_name);
    out = it->get<std::string>();
    return {};
}

// Nothing is converted: 0, 1 or "true" is an error, while a missing key keeps the default.
Status read_bool(const Json& object, std::string_view key, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (!it->is_boolean()) return type_error(*it, "a boolean", key, "struct Controls");
    out = it->get<bool>();
    return {};
}

// `where` is the path used in the error, such as "pads.0", or empty when the layout is itself the
// top-level value. Fields with unknown names are ignored.
Result<Controls> read_controls(const Json& value, std::string_view where) {
    if (!value.is_object()) {
        if (where.empty()) return type_error(value, "struct Controls", "", "");
        return type_error(value, "struct Controls", where, "struct RawSetup");
    }
    Controls layout;
    if (auto it = value.find("bindings"); it != value.end()) {
        if (!it->is_object()) return type_error(*it, "a map", "bindings", "struct Controls");
        for (const auto& [key, binding] : it->items()) {
            // The type check comes before the unknown-key test, so a number under an unknown key
            // still fails the whole read.
            if (!binding.is_string()) return type_error(binding, "a string", "bindings." + key, "struct Controls");
            // Dropped as read, as normalisation would: an argument may name tens of thousands.
            if (default_binding(key).empty()) continue;
            layout.bindings[key] = binding.get<std::string>();
        }
    }
    TRY(read_string(value, "pointer", layout.pointer, "struct Controls"));
    TRY(read_string(value, "nunchuk_stick", layout.nunchuk_stick, "struct Controls"));
    TRY(read_bool(value, "gyro_invert_x", layout.gyro_invert_x));
    TRY(read_bool(value, "gyro_invert_y", layout.gyro_invert_y));
    TRY(read_bool(value, "motion", layout.motion));
    TRY(read_string(value, "motion_target", layout.motion_target, "struct Controls"));
    if (auto it = value.find("motion_sensitivity"); it != value.end()) {
        // Integers pass too, so 2 becomes 2.0. The range is left to normalise_controls.
        if (!it->is_number()) return type_error(*it, "f64", "motion_sensitivity", "struct Controls");
        layout.motion_sensitivity = it->get<double>();
    }
    TRY(read_bool(value, "motion_invert_x", layout.motion_invert_x));
    TRY(read_bool(value, "motion_invert_y", layout.motion_invert_y));
    return layout;
}

Result<RawSetup> read_raw_setup(const Json& value) {
    // The stored shape names what is absent as empty, unlike a fresh setup; normalisation then repairs it.
    RawSetup setup{.active = "", .pads = {}};
    TRY(read_string(value, "active", setup.active, "struct RawSetup"));
    if (auto it = value.find("pads"); it != value.end()) {
        if (!it->is_object()) return type_error(*it, "a map", "pads", "struct RawSetup");
        for (const auto& [slot, pad] : it->items()) {
            // The layout is read before its slot is checked, so a wrong type inside "pads.7" is an
            // error although that pad would be dropped.
            TRY_ASSIGN(Controls layout, read_controls(pad, "pads." + slot));
            // Dropped as read, as normalisation would: an argument may name tens of thousands.
            if (is_one_of(k_slots, slot)) setup.pads[slot] = std::move(layout);
        }
    }
    return setup;
}

}  // namespace

RawSetup default_setup() { return RawSetup{}; }

Result<RawSetup> read_setup(const nlohmann::ordered_json& value) {
    if (value.is_null()) return default_setup();
    // Either key is enough to mark a whole setup. {"active":"2"} has no pads, so normalisation
    // adds a fresh pad "0" and moves `active` to "0".
    if (value.is_object() && (value.contains("pads") || value.contains("active"))) {
        TRY_ASSIGN(RawSetup setup, read_raw_setup(value));
        return normalise_setup(std::move(setup));
    }
    // Anything else is read as a single layout for slot "0". An empty object therefore gives the
    // defaults, and a non-object such as 5 fails here.
    TRY_ASSIGN(Controls layout, read_controls(value, ""));
    RawSetup setup{.active = "0", .pads = {{"0", std::move(layout)}}};
    return normalise_setup(std::move(setup));
}

nlohmann::ordered_json controls_to_json(const Controls& layout) {
    // Starting from object() makes an empty map come out as {}. A default-constructed value would
    // be null, which read_controls rejects as not being a map.
    Json bindings = Json::object();
    for (const auto& [key, binding] : layout.bindings) bindings[key] = binding;
    Json out = Json::object();
    out["bindings"] = std::move(bindings);
    out["pointer"] = layout.pointer;
    out["nunchuk_stick"] = layout.nunchuk_stick;
    out["gyro_invert_x"] = layout.gyro_invert_x;
    out["gyro_invert_y"] = layout.gyro_invert_y;
    out["motion"] = layout.motion;
    out["motion_target"] = layout.motion_target;
    out["motion_sensitivity"] = layout.motion_sensitivity;
    out["motion_invert_x"] = layout.motion_invert_x;
    out["motion_invert_y"] = layout.motion_invert_y;
    return out;
}

// Writes the setup as it stands, without normalising. Keys appear in the order they are assigned
// here, because ordered_json keeps insertion order.
nlohmann::ordered_json setup_to_json(const RawSetup& setup) {
    Json pads = Json::object();
    for (const auto& [slot, layout] : setup.pads) pads[slot] = controls_to_json(layout);
    Json out = Json::object();
    out["active"] = setup.active;
    out["pads"] = std::move(pads);
    return out;
}

// Pad and mouse names match in any case and come back in the vocabulary's spelling, so " south "
// gives "South". Key names have no list to match against and keep their own case: "key: Left
// Shift" gives "Key:Left Shift".
std::string normalise_input_name(std::string_view item) {
    std::string_view text = trim_unicode(item);
    for (std::string_view name : k_pad_inputs) {
        if (ascii_iequals(text, name)) return std::string(name);
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view kind = trim_unicode(text.substr(0, colon));
    std::string_view name = trim_unicode(text.substr(colon + 1));
    if (ascii_iequals(kind, "key")) {
        if (name.empty() || name.size() > 24) return {};
        for (char c : name) {
            auto code = static_cast<unsigned char>(c);
            // The name ends up in a "key=a,b" line of the map file, so a comma, an equals sign, a
            // hash or a control character such as a newline would change how that line reads.
            if (code < 32 || code > 126 || c == ',' || c == '=' || c == '#') return {};
        }
        return "Key:" + std::string(name);
    }
    if (ascii_iequals(kind, "mouse")) {
        for (std::string_view button : k_mouse_buttons) {
            if (ascii_iequals(name, button)) return "Mouse:" + std::string(button);
        }
    }
    return {};
}

namespace {

// Splits at commas and keeps the first spelling of each valid input name, in one pass however
// many a binding holds.
std::vector<std::string> normalised_items(std::string_view binding) {
    std::vector<std::string> items;
    std::unordered_set<std::string> seen;
    size_t start = 0;
    for (;;) {
        size_t comma = binding.find(',', start);
        std::string_view part = binding.substr(start, comma == std::string_view::npos ? binding.npos : comma - start);
        std::string name = normalise_input_name(part);
        // " South,south,,Key:Space" gives South and Key:Space: the second part normalises to a
        // name already seen, and the empty part yields no name.
        if (!name.empty() && seen.insert(name).second) items.push_back(name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += item;
    }
    return out;
}

}  // namespace

// Rebuilds the bindings rather than editing them in place, so a key that is not copied over falls
// back to its default. "East,foo" becomes "East", a blank string stays as "" to keep the input
// unbound, and "foo" alone is left out.
Controls normalise_controls(Controls layout) {
    std::map<std::string, std::string> bindings;
    for (auto& [key, binding] : layout.bindings) {
        if (default_binding(key).empty()) continue;
        std::string_view trimmed = trim_unicode(binding);
        if (trimmed.empty()) {
            bindings[key] = "";
            continue;
        }
        std::vector<std::string> items = normalised_items(trimmed);
        // A binding with nothing usable left falls back to the default map rather than unbinding the input.
        if (!items.empty()) bindings[key] = join(items);
    }
    layout.bindings = std::move(bindings);

    constexpr std::array<std::string_view, 5> pointers = {"auto", "stick", "gyro", "both", "none"};
    // These settings are compared exactly, unlike input names: "Gyro" is not "gyro" and becomes
    // "auto".
    if (!is_one_of(pointers, layout.pointer)) layout.pointer = "auto";
    if (layout.nunchuk_stick != "right") layout.nunchuk_stick = "left";
    constexpr std::array<std::string_view, 3> targets = {"remote", "nunchuk", "both"};
    if (!is_one_of(targets, layout.motion_target)) layout.motion_target = "both";
    // NaN has to be caught first, because clamp cannot order it. Infinity also becomes 1.0 here
    // instead of 4.0, while finite values go to the nearest limit: 0 gives 0.1 and 9 gives 4.0.
    if (!std::isfinite(layout.motion_sensitivity))
        layout.motion_sensitivity = 1.0;
    else
        layout.motion_sensitivity = std::clamp(layout.motion_sensitivity, 0.1, 4.0);
    return layout;
}

RawSetup normalise_setup(RawSetup setup) {
    std::map<std::string, Controls> pads;
    for (auto& [slot, layout] : setup.pads) {
        if (is_one_of(k_slots, slot)) pads[slot] = normalise_controls(std::move(layout));
    }
    // A setup keeps at least one pad. Pad "0" is added just when no valid slot is left, so a setup
    // with pad "2" alone stays without it.
    if (pads.empty()) pads["0"] = Controls{};
    setup.pads = std::move(pads);
    if (!setup.pads.contains(setup.active)) setup.active = "0";
    return setup;
}

const std::vector<std::string>& wii_input_keys() {
    // Built on the first call and kept, so callers may hold on to the reference.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& entry : k_default_map) out.emplace_back(entry.first);
        return out;
    }();
    return keys;
}

// Keys are case-sensitive. The view points into the constant table and does not expire, and an
// empty result doubles as the test for an unknown key.
std::string_view default_binding(std::string_view key) {
    for (const auto& [name, binding] : k_default_map) {
        if (name == key) return binding;
    }
    return {};
}

// A layout without an entry for "z" gives RightShoulder, LeftTrigger and Key:Left Shift, while one
// that stores "" gives nothing. Pass a normalised layout: a stored "foo" yields an empty list
// here, whereas normalise_controls would have removed it and let the default apply.
std::vector<std::string> effective_inputs(const Controls& layout, std::string_view key) {
    if (default_binding(key).empty()) return {};
    std::string_view binding;
    if (auto it = layout.bindings.find(std::string(key)); it != layout.bindings.end()) {
        binding = it->second;
    } else {
        binding = default_binding(key);
    }
    if (trim_unicode(binding).empty()) return {};
    return normalised_items(binding);
}

}  // namespace quarn::controls
