// The controller vocabulary the whole launcher shares: the pad input names, the controller families
// and the rule that tells a controller's family from its name. The page is given these (and the
// default bindings) by the backend rather than keeping copies of its own.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarn::controls {

// The pad input names in the controller library's order. The first 17 are the buttons the watcher
// reports and captures (the order capture ranks them); the rest can be bound but are not reported.
inline constexpr std::array<std::string_view, 23> k_pad_inputs = {
    "South",     "East",     "West",  "North",     "LeftShoulder", "RightShoulder", "LeftTrigger", "RightTrigger",
    "Back",      "Start",    "Guide", "LeftStick", "RightStick",   "DpadUp",        "DpadDown",    "DpadLeft",
    "DpadRight", "Touchpad", "Misc1", "Paddle1",   "Paddle2",      "Paddle3",       "Paddle4",
};
inline constexpr std::size_t k_reported_count = 17;

inline constexpr std::array<std::string_view, 5> k_mouse_buttons = {"Left", "Right", "Middle", "X1", "X2"};

// A controller's family, and the keyboard. Xbox, PlayStation and keyboard are the three prompt
// families, numbered 0, 1, 2 as the runtime's prompt pack orders them; Nintendo and generic pads
// have caps of their own on the page and show Xbox prompts in the game.
enum class PadFamily { Xbox = 0, PlayStation = 1, Keyboard = 2, Nintendo = 3, Generic = 4 };

// The family a controller's name says: Xbox when the lower-cased name holds "xbox", "xinput" or
// "x-box" (before any PlayStation word: an Xbox pad over Bluetooth is an "Xbox Wireless
// Controller"); PlayStation for "dualsense", "dualshock", "playstation", "ps3", "ps4", "ps5" or
// "wireless controller"; Nintendo for "switch", "pro controller", "joy-con" or "nintendo"; else generic.
PadFamily pad_family(std::string_view name);

// The prompt family a family shows in the game: its own for Xbox, PlayStation and keyboard, else Xbox.
PadFamily prompt_family(PadFamily family);

// "xbox", "playstation", "kbm", "nintendo", "generic": the prompt library's folder names and the
// page's family names.
std::string_view family_name(PadFamily family);

// What the page needs to edit a layout: the pad input names, the mouse buttons, the Wii input keys
// with their default bindings, and a fresh layout.
nlohmann::ordered_json vocabulary_json();

}  // namespace quarn::controls
