// Which family a launch falls back to, and which picture stands for each Wii input.
#include <gtest/gtest.h>

#include "prompts/prompts.h"

namespace {

using namespace quarn::prompts;
using quarn::controls::Controls;

// Checks the decisions that lead to a button picture, without touching an archive. A family is
// chosen from the setting, the input mode and the connected pads; player one's layout is picked
// from the setup; and a Wii input is then turned into a picture key through its bindings. The
// functions are tested separately with tables of inputs and expected results, where an empty
// optional means that there is no replacement.
TEST(ChoosePromptFamily, FollowsTheSettingThenTheInputModeThenPlayerOnesPad) {
    const std::vector<PadSeen> none;
    const std::vector<PadSeen> dualsense = {{0, "DualSense Wireless Controller"}};
    const std::vector<PadSeen> xbox_named = {{0, "Xbox Wireless Controller"}};
    const std::vector<PadSeen> pro = {{0, "Pro Controller"}};
    // Slot numbers, not list positions, identify the pads. With no slot 0 the first listed pad
    // decides, here slot 3; in the next list slot 0 wins although it comes second.
    const std::vector<PadSeen> second_slot_only = {{3, "PS4 Controller"}, {2, "Pro Controller"}};
    const std::vector<PadSeen> slot_zero_later = {{1, "DualShock 4"}, {0, "Generic X-Box pad"}};
    struct Case {
        std::string setting;
        std::uint32_t mode;
        // Points to one of the lists above, which must therefore outlive the table.
        const std::vector<PadSeen>* pads;
        std::optional<PadFamily> expected;
    };
    // A named family wins over mode and pads, while "wii", "auto" and "follow" give none. Other
    // texts look further: mode 6 gives the keyboard even with a DualSense connected, and mode 2
    // does so only when no pad is there.
    const std::vector<Case> cases = {
        {"wii", 2, &dualsense, std::nullopt},
        {"auto", 6, &none, std::nullopt},
        {"follow", 2, &pro, std::nullopt},
        {"xbox", 6, &dualsense, PadFamily::Xbox},
        {"playstation", 2, &none, PadFamily::PlayStation},
        {"keyboard", 2, &dualsense, PadFamily::Keyboard},
        {"other", 6, &dualsense, PadFamily::Keyboard},
        {"other", 2, &none, PadFamily::Keyboard},
        {"other", 2, &dualsense, PadFamily::PlayStation},
        {"other", 3, &xbox_named, PadFamily::Xbox},  // "xbox" comes before "wireless controller"
        {"other", 4, &pro, PadFamily::Xbox},
        {"other", 2, &second_slot_only, PadFamily::PlayStation},  // no slot 0: the first listed
        {"other", 2, &slot_zero_later, PadFamily::Xbox},
        {"Xbox", 2, &dualsense, PadFamily::PlayStation},  // settings texts are compared exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + " mode " + std::to_string(c.mode));
        EXPECT_EQ(choose_prompt_family(c.setting, c.mode, *c.pads), c.expected);
    }
}

TEST(KeyboardPictureKey, FollowsTheNameRules) {
    // Punctuation is spelled out, spaces become underscores and letters keep their case. The
    // keypad has its own words for some signs: "/" is Slash on the main keys but Divide on the
    // keypad. An input without a Key: or Mouse: prefix, such as "South", is a pad input and has no
    // keyboard picture.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Key:;", "Key_Semicolon"},
        {"Key:'", "Key_Quote"},
        {"Key:,", "Key_Comma"},
        {"Key:-", "Key_Minus"},
        {"Key:.", "Key_Period"},
        {"Key:/", "Key_Slash"},
        {"Key:=", "Key_Equals"},
        {"Key:[", "Key_LeftBracket"},
        {"Key:\\", "Key_Backslash"},
        {"Key:]", "Key_RightBracket"},
        {"Key:`", "Key_Backquote"},
        {"Key:q", "Key_q"},
        {"Key:Keypad *", "Key_Keypad_Multiply"},
        {"Key:Keypad /", "Key_Keypad_Divide"},
        {"Key:Keypad -", "Key_Keypad_Minus"},
        {"Key:Keypad +", "Key_Keypad_Plus"},
        {"Key:Keypad .", "Key_Keypad_Period"},
        {"Key:Keypad =", "Key_Keypad_Equals"},
        {"Key:Keypad 7", "Key_Keypad_7"},
        {"Key:Left Shift", "Key_Left_Shift"},
        {"Key:Page Down", "Key_Page_Down"},
        {"Mouse:Left", "Mouse_Left"},
        {"Mouse:X2", "Mouse_X2"},
        {"South", std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(keyboard_picture_key(input), expected);
    }
}

TEST(ReplacementKey, TakesTheFirstBoundInputWithAPictureOfTheFamily) {
    // A binding may list several inputs separated by commas, tried in order. For "two", the
    // keyboard family passes over Page Down, which has no picture, and takes Key_q, while
    // PlayStation passes over both keys and takes South.
    Controls layout;
    layout.bindings["a"] = "Key:;";
    layout.bindings["b"] = "Mouse:Left";
    layout.bindings["one"] = "Key:Keypad *";
    layout.bindings["two"] = "Key:Page Down,Key:q,South";  // "Key_Page_Down" has no picture
    layout.bindings["minus"] = "";                         // unbound: nothing at all
    layout.bindings["c"] = "Key:F25,Misc1";

    struct Case {
        PadFamily family;
        std::string key;
        std::optional<std::string> expected;
    };
    // An empty binding and a missing one differ: "minus" is bound to nothing and gives no picture,
    // whereas "z" is absent from the layout and gets its default.
    const std::vector<Case> cases = {
        {PadFamily::Keyboard, "a", "Key_Semicolon"},
        {PadFamily::Xbox, "a", std::nullopt},
        {PadFamily::Keyboard, "b", "Mouse_Left"},
        {PadFamily::Xbox, "b", std::nullopt},  // "Mouse:Left" has no pad picture
        {PadFamily::Keyboard, "one", "Key_Keypad_Multiply"},
        {PadFamily::Keyboard, "two", "Key_q"},
        {PadFamily::PlayStation, "two", "South"},
        {PadFamily::Xbox, "minus", std::nullopt},
        {PadFamily::Keyboard, "c", std::nullopt},
        {PadFamily::PlayStation, "c", "Misc1"},
        // Keys without a binding answer to the default map.
        {PadFamily::Xbox, "z", "RightShoulder"},
        {PadFamily::Keyboard, "z", "Key_Left_Shift"},
        {PadFamily::Keyboard, "plus", "Key_Return"},
        {PadFamily::PlayStation, "plus", "Start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(family_name(c.family)) + " " + c.key);
        EXPECT_EQ(replacement_key(c.family, layout, c.key), c.expected);
    }
}

TEST(PlayerOneLayout, IsPadZeroOrADefaultLayout) {
    quarn::controls::RawSetup setup;
    // Starts from no pads at all, so that the result depends only on the entries added here.
    setup.pads.clear();
    Controls second;
    second.bindings["a"] = "Key:X";
    setup.pads["1"] = second;
    // A layout for pad "1" must not stand in for player one; without an entry "0" the result
    // equals a freshly made Controls.
    EXPECT_EQ(player_one_layout(setup), Controls{});
    setup.pads["0"] = second;
    EXPECT_EQ(player_one_layout(setup), second);
}

}  // namespace
