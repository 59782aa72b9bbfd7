// The 167 prompt pictures carried in the executable, looked up by family and key.
#include <algorithm>

#include "prompts/prompts.h"
#include "util/embedded.h"
#include "util/text.h"

namespace quarn {
std::span<const EmbeddedFile> prompt_pictures_embedded();
}

namespace quarn::prompts {

namespace {

std::vector<std::string> pad_keys() {
    return {"Back",         "DpadDown",     "DpadLeft",  "DpadRight",   "DpadUp",        "East",
            "Guide",        "LeftShoulder", "LeftStick", "LeftTrigger", "Misc1",         "North",
            "Paddle1",      "Paddle2",      "Paddle3",   "Paddle4",     "RightShoulder", "RightStick",
            "RightTrigger", "South",        "Start",     "Touchpad",    "West"};
}

std::vector<std::string> keyboard_keys() {
    std::vector<std::string> names;
    for (char c = '0'; c <= '9'; ++c) names.emplace_back(1, c);
    for (char c = 'A'; c <= 'Z'; ++c) names.emplace_back(1, c);
    for (int f = 1; f <= 24; ++f) names.push_back("F" + std::to_string(f));
    for (const char* name : {"Application", "Backquote", "Backslash", "Backspace", "CapsLock", "Comma", "Delete",
                             "Down", "End", "Equals", "Home", "Insert"})
        names.emplace_back(name);
    for (char c = '0'; c <= '9'; ++c) names.push_back(std::string("Keypad_") + c);
    for (const char* name : {"Keypad_Divide",
                             "Keypad_Enter",
                             "Keypad_Equals",
                             "Keypad_Minus",
                             "Keypad_Multiply",
                             "Keypad_Period",
                             "Keypad_Plus",
                             "Left",
                             "LeftBracket",
                             "Left_Alt",
                             "Left_Ctrl",
                             "Left_GUI",
                             "Left_Shift",
                             "Minus",
                             "Numlock",
                             "PageDown",
                             "PageUp",
                             "Pause",
                             "Period",
                             "PrintScreen",
                             "Quote",
                             "Return",
                             "Right",
                             "RightBracket",
                             "Right_Alt",
                             "Right_Ctrl",
                             "Right_GUI",
                             "Right_Shift",
                             "ScrollLock",
                             "Semicolon",
                             "Slash",
                             "Space",
                             "Tab",
                             "Up"})
        names.emplace_back(name);
    std::vector<std::string> keys;
    for (const auto& name : names) keys.push_back("Key_" + name);
    for (const char* button : {"Left", "Middle", "Right", "X1", "X2"}) keys.push_back(std::string("Mouse_") + button);
    return keys;
}

}  // namespace

std::string_view family_name(PadFamily family) {
    switch (family) {
    case PadFamily::Xbox: return "xbox";
    case PadFamily::PlayStation: return "playstation";
    case PadFamily::Keyboard: break;
    }
    return "kbm";
}

const std::vector<std::string>& library_keys(PadFamily family) {
    static const std::vector<std::string> pads = pad_keys();
    static const std::vector<std::string> keyboard = keyboard_keys();
    return family == PadFamily::Keyboard ? keyboard : pads;
}

std::span<const std::uint8_t> library_picture(PadFamily family, std::string_view key) {
    // Only the listed keys count, so a stray file in the assets folder can never answer a lookup.
    const auto& keys = library_keys(family);
    auto known = std::find_if(keys.begin(), keys.end(), [&](const std::string& k) { return ascii_iequals(k, key); });
    if (known == keys.end()) return {};
    std::string wanted = std::string(family_name(family)) + "/" + *known + ".png";
    for (const auto& file : prompt_pictures_embedded())
        if (file.name == wanted) return file.bytes;
    return {};
}

}  // namespace quarn::prompts
