// The family rule and the vocabulary handed to the page.
#include "controls/vocabulary.h"

#include <initializer_list>
#include <string>

#include "controls/setup.h"
#include "util/text.h"

namespace quarn::controls {
namespace {

// Sorts controllers into families by looking for marks in their names, and gathers the shared
// input names and defaults into one JSON object for the page. The marks are tried family by family
// and the first hit wins, so the order of the tests is part of the rule. Marks must be lower case,
// since the name is lowered before the search.
bool holds_any(const std::string& lower, std::initializer_list<std::string_view> marks) {
    for (std::string_view mark : marks)
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

}  // namespace

PadFamily pad_family(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (holds_any(lower, {"xbox", "xinput", "x-box"})) return PadFamily::Xbox;
    if (holds_any(lower, {"dualsense", "dualshock", "playstation", "ps3", "ps4", "ps5", "wireless controller"}))
        return PadFamily::PlayStation;
    if (holds_any(lower, {"switch", "pro controller", "joy-con", "nintendo"})) return PadFamily::Nintendo;
    return PadFamily::Generic;
}

// Without a default label, a compiler can warn when a new family is not handled here.
PadFamily prompt_family(PadFamily family) {
    switch (family) {
    case PadFamily::PlayStation:
    case PadFamily::Keyboard: return family;
    case PadFamily::Xbox:
    case PadFamily::Nintendo:
    case PadFamily::Generic: break;
    }
    return PadFamily::Xbox;
}

std::string_view family_name(PadFamily family) {
    switch (family) {
    case PadFamily::Xbox: return "xbox";
    case PadFamily::PlayStation: return "playstation";
    case PadFamily::Keyboard: return "kbm";
    case PadFamily::Nintendo: return "nintendo";
    case PadFamily::Generic: break;
    }
    return "generic";
}

nlohmann::ordered_json vocabulary_json() {
    using Json = nlohmann::ordered_json;
    Json inputs = Json::array();
    for (std::string_view name : k_pad_inputs) inputs.push_back(name);
    Json mouse = Json::array();
    for (std::string_view name : k_mouse_buttons) mouse.push_back(name);
    Json defaults = Json::object();
    // Assigned in wii_input_keys order, which ordered_json preserves, so the page receives the
    // keys in the same order as the map file.
    for (const auto& key : wii_input_keys()) defaults[key] = default_binding(key);
    Json out = Json::object();
    out["inputs"] = std::move(inputs);
    out["mouse_buttons"] = std::move(mouse);
    out["defaults"] = std::move(defaults);
    // A fresh layout has no bindings of its own, so its "bindings" is {} and the page needs
    // `defaults` to show what each key does.
    out["layout"] = controls_to_json(Controls{});
    return out;
}

}  // namespace quarn::controls
