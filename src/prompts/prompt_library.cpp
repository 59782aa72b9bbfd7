// The 167 prompt pictures carried in the executable, looked up by family and key.
#include <algorithm>

#include "prompts/prompts.h"
#include "util/embedded.h"
#include "util/text.h"

namespace quarn {
// Declared by hand in the outer namespace, so this signature must stay in step with the definition
// that supplies the table.
std::span<const EmbeddedFile> prompt_pictures_embedded();
}

namespace quarn::prompts {

namespace {

// Every pad input has its picture; the library lists them by name.
std::vector<std::string> pad_keys() {
    std::vector<std::string> keys(controls::k_pad_inputs.begin(), controls::k_pad_inputs.end());
    // Sorting only fixes the order callers see when listing keys; library_picture scans linearly
    // and doesn't depend on it.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The order here is the order library_keys hands out, and it is not alphabetical: F2 comes before
// F10. The spellings must match what keyboard_picture_key produces, so "Key:Left Alt" finds
// "Key_Left_Alt" only because "Left_Alt" is listed with an underscore.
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
    // The prefix keeps names that occur on both devices apart: the arrow key becomes "Key_Left"
    // and the mouse button "Mouse_Left".
    for (const auto& name : names) keys.push_back("Key_" + name);
    for (const char* button : {"Left", "Middle", "Right", "X1", "X2"}) keys.push_back(std::string("Mouse_") + button);
    return keys;
}

}  // namespace

// The lists are function statics, built on the first call for whichever family, so the returned
// reference stays valid after the call and must not be bound to a local list instead.
const std::vector<std::string>& library_keys(PadFamily family) {
    static const std::vector<std::string> pads = pad_keys();
    static const std::vector<std::string> keyboard = keyboard_keys();
    static const std::vector<std::string> none;
    switch (family) {
    case PadFamily::Xbox:
    case PadFamily::PlayStation: return pads;
    case PadFamily::Keyboard: return keyboard;
    // These families get the empty list, which makes each library_picture call for them end
    // without a picture.
    case PadFamily::Nintendo:
    case PadFamily::Generic: break;
    }
    return none;
}

std::span<const std::uint8_t> library_picture(PadFamily family, std::string_view key) {
    // Only the listed keys count, so a stray file in the assets folder can never answer a lookup.
    const auto& keys = library_keys(family);
    auto known = std::find_if(keys.begin(), keys.end(), [&](const std::string& k) { return ascii_iequals(k, key); });
    if (known == keys.end()) return {};
    // The file name is built from the list's spelling, not the caller's, because the comparison
    // below is exact: a request for "key_space" still looks for "Key_Space.png" under the family's
    // name.
    std::string wanted = std::string(family_name(family)) + "/" + *known + ".png";
    for (const auto& file : prompt_pictures_embedded())
        if (file.name == wanted) return file.bytes;
    // A listed key with no embedded file also gives an empty span, which replacement_key takes as
    // a reason to try the next input.
    return {};
}

}  // namespace quarn::prompts
