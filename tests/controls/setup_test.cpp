// Tests of the controller setup: its three JSON shapes, the normalisation of names, layouts and setups, and lookups.
#include "controls/setup.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quarn::controls {
namespace {

using Json = nlohmann::ordered_json;
using Bindings = std::map<std::string, std::string>;

// Parses and reads a setup that is expected to be valid. On failure the text and the error are
// recorded and a default-constructed setup is answered, so the calling test goes on and its own
// checks still run.
RawSetup read(const char* text) {
    auto setup = read_setup(Json::parse(text));
    EXPECT_TRUE(setup.has_value()) << text << ": " << (setup ? "" : setup.error());
    return setup.value_or(RawSetup{});
}

TEST(ReadSetup, NullGivesTheDefaultSetup) {
    RawSetup setup = read("null");
    EXPECT_EQ(setup, default_setup());
    EXPECT_EQ(setup.active, "0");
    ASSERT_EQ(setup.pads.size(), 1u);
    EXPECT_EQ(setup.pads.at("0"), Controls{});
}

// An object with neither "pads" nor "active" is taken as one controller's layout and wrapped into
// a setup with that layout at slot "0". The empty object counts as such a layout with every field
// at its default, hence the last check.
TEST(ReadSetup, ASingleLayoutBecomesPadZero) {
    RawSetup setup = read(R"({"bindings": {"a": "East"}, "pointer": "stick"})");
    EXPECT_EQ(setup.active, "0");
    ASSERT_EQ(setup.pads.size(), 1u);
    EXPECT_EQ(setup.pads.at("0").bindings, (Bindings{{"a", "East"}}));
    EXPECT_EQ(setup.pads.at("0").pointer, "stick");
    EXPECT_EQ(read("{}"), default_setup());
}

TEST(ReadSetup, ASetupObjectIsNormalised) {
    struct Case {
        const char* json;
        const char* active;
        std::vector<std::string> slots;
    };
    // Active "2" has no pad and falls back to "0". Slots "7" and "x" are dropped, while "3" is
    // accepted. When no pad is left, or none was given, a default pad "0" is put in. The third row
    // shows that active can be "0" although only pad "3" exists, so code that looks up the active
    // pad must be ready for a missing entry.
    const Case cases[] = {
        {R"({"active": "2", "pads": {"0": {}}})", "0", {"0"}},
        {R"({"active": "1", "pads": {"0": {}, "1": {}, "7": {}}})", "1", {"0", "1"}},
        {R"({"pads": {"3": {}}})", "0", {"3"}},
        {R"({"active": "3"})", "0", {"0"}},
        {R"({"active": "0", "pads": {"7": {}, "x": {}}, "extra": 1})", "0", {"0"}},
    };
    for (const auto& c : cases) {
        RawSetup setup = read(c.json);
        EXPECT_EQ(setup.active, c.active) << c.json;
        std::vector<std::string> slots;
        for (const auto& [slot, layout] : setup.pads) slots.push_back(slot);
        EXPECT_EQ(slots, c.slots) << c.json;
    }
}

TEST(ReadSetup, LayoutFieldsAreReadAndMissingOnesTakeDefaults) {
    // The order of the keys does not matter: "active" comes after "pads" here and still finds pad
    // "1". The sensitivity is given as an integer and read as 2.0.
    RawSetup setup = read(R"({"pads": {"1": {"nunchuk_stick": "right", "gyro_invert_y": true, "motion": true,
                              "motion_target": "remote", "motion_sensitivity": 2, "motion_invert_x": true}},
                              "active": "1"})");
    const Controls& layout = setup.pads.at("1");
    EXPECT_EQ(layout.pointer, "auto");
    EXPECT_EQ(layout.nunchuk_stick, "right");
    EXPECT_FALSE(layout.gyro_invert_x);
    EXPECT_TRUE(layout.gyro_invert_y);
    EXPECT_TRUE(layout.motion);
    EXPECT_EQ(layout.motion_target, "remote");
    EXPECT_EQ(layout.motion_sensitivity, 2.0);
    EXPECT_TRUE(layout.motion_invert_x);
    EXPECT_FALSE(layout.motion_invert_y);
}

TEST(ReadSetup, ValuesOfTheWrongTypeNameTheExpectedStruct) {
    struct Case {
        const char* json;
        const char* struct_name;
    };
    // The struct in the message tells at which level reading stopped. A value that is no object,
    // or a bad field of a layout, names Controls, also when the layout sits inside "pads". A bad
    // "pads" or "active" names RawSetup. Nothing is converted: 1 is no boolean, null no string,
    // and the number 0 no slot name.
    const Case cases[] = {
        {"5", "struct Controls"},
        {R"("0")", "struct Controls"},
        {"[]", "struct Controls"},
        {R"({"bindings": 5})", "struct Controls"},
        {R"({"bindings": {"a": ["South"]}})", "struct Controls"},
        {R"({"pointer": null})", "struct Controls"},
        {R"({"motion": "yes"})", "struct Controls"},
        {R"({"motion_sensitivity": "high"})", "struct Controls"},
        {R"({"pads": 5})", "struct RawSetup"},
        {R"({"active": 0})", "struct RawSetup"},
        {R"({"pads": {"0": 5}})", "struct Controls"},
        {R"({"pads": {"0": {"gyro_invert_x": 1}}})", "struct Controls"},
    };
    for (const auto& c : cases) {
        auto setup = read_setup(Json::parse(c.json));
        ASSERT_FALSE(setup.has_value()) << c.json;
        EXPECT_NE(setup.error().find(c.struct_name), std::string::npos) << c.json << ": " << setup.error();
    }
    // The table above only looks for the struct's name; these two checks fix the whole message,
    // with and without a field name in it.
    EXPECT_EQ(read_setup(Json::parse("5")).error(), "invalid type: integer `5`, expected struct Controls");
    EXPECT_EQ(read_setup(Json::parse(R"({"bindings": 5})")).error(),
              "invalid type: integer `5`, expected a map for `bindings` in struct Controls");
}

TEST(SetupJson, KeysFollowTheRecordOrderAndReadBack) {
    RawSetup setup;
    setup.active = "1";
    // The bindings go in as z, a and come out as a, z because the map sorts its keys. Pad "0" in
    // the expected text was not added here: a default-constructed setup already has it.
    setup.pads["1"].bindings = {{"z", "RightShoulder"}, {"a", ""}};
    setup.pads["1"].motion_sensitivity = 0.25;
    // ordered_json keeps keys in the order they were inserted, so the dump below fixes the order
    // of the record's fields too.
    Json json = setup_to_json(setup);
    EXPECT_EQ(json.dump(), R"({"active":"1","pads":{"0":{"bindings":{},"pointer":"auto","nunchuk_stick":"left",)"
                           R"("gyro_invert_x":false,"gyro_invert_y":false,"motion":false,"motion_target":"both",)"
                           R"("motion_sensitivity":1.0,"motion_invert_x":false,"motion_invert_y":false},)"
                           R"("1":{"bindings":{"a":"","z":"RightShoulder"},"pointer":"auto","nunchuk_stick":"left",)"
                           R"("gyro_invert_x":false,"gyro_invert_y":false,"motion":false,"motion_target":"both",)"
                           R"("motion_sensitivity":0.25,"motion_invert_x":false,"motion_invert_y":false}}})");
    // Reading back must lose nothing, not even the empty binding of "a", which means something
    // else than no binding at all.
    EXPECT_EQ(read_setup(json), setup);
}

TEST(InputNames, AreNormalisedOrRejected) {
    struct Case {
        const char* item;
        const char* result;
    };
    // An empty result means rejected. Button, mouse and prefix names ignore case and come back in
    // their standard spelling, but the text of a key keeps its case: "key : q" gives "Key:q". Only
    // the first colon splits, so "Key:a:b" is the key "a:b". Spaces at the ends and around that
    // colon go; inside a button name they reject it. A key may have 24 characters, not 25, and
    // must not contain "=" or "#", which have a meaning in the map files, or anything beyond
    // ASCII.
    const Case cases[] = {
        {"South", "South"},
        {"south", "South"},
        {"  dpadleft\t", "DpadLeft"},
        {"PADDLE4", "Paddle4"},
        {"touchpad", "Touchpad"},
        {"key : q", "Key:q"},
        {"KEY:Left Shift", "Key:Left Shift"},
        {"Key:Space", "Key:Space"},
        {"key:~", "Key:~"},
        {"Key:abcdefghijklmnopqrstuvwx", "Key:abcdefghijklmnopqrstuvwx"},
        {"Key:abcdefghijklmnopqrstuvwxy", ""},
        {"Key:a=b", ""},
        {"Key:#", ""},
        {"Key:", ""},
        {"Key:  ", ""},
        {"Key:\xc3\xa9", ""},
        {"Key:a:b", "Key:a:b"},
        {"MOUSE:x1", "Mouse:X1"},
        {"mouse : middle", "Mouse:Middle"},
        {"Mouse:Wheel", ""},
        {"Pad:South", ""},
        {"jump", ""},
        {"", ""},
        {"Sout h", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_input_name(c.item), c.result) << '"' << c.item << '"';
}

TEST(NormaliseControls, BindingsAreCleanedDeduplicatedOrDropped) {
    Controls layout;
    // In "a" the second South is a duplicate and "jump" no input, which leaves "South,Key:q". "b"
    // had text but nothing usable, so the whole entry goes and the default applies again. Blank
    // entries stay as empty bindings, meaning unbound. The key "jump" is no Wii input and is
    // dropped. Duplicates are found after normalising, so "mouse:left" equals "Mouse:Left".
    layout.bindings = {
        {"a", "south, key : q ,South,jump"},
        {"b", "jump"},
        {"minus", "   "},
        {"home", ""},
        {"jump", "South"},
        {"one", "Key:abcdefghijklmnopqrstuvwxy,Key:a=b,MOUSE:x1"},
        {"two", "Mouse:Left,mouse:left,,Key:2"},
    };
    EXPECT_EQ(
        normalise_controls(layout).bindings,
        (Bindings{
            {"a", "South,Key:q"}, {"minus", ""}, {"home", ""}, {"one", "Mouse:X1"}, {"two", "Mouse:Left,Key:2"}}));
}

TEST(NormaliseControls, ChoicesMustBeExactAndSensitivityIsClamped) {
    struct Case {
        Controls in;
        const char* pointer;
        const char* stick;
        const char* target;
        double sensitivity;
    };
    // Unlike input names, these choices are compared with their case: "Gyro" gives auto, "gyro" is
    // kept. Sensitivity is held between 0.1 and 4, so 10 gives 4 and 0 gives 0.1. Values that are
    // not finite are replaced by 1 instead of clamped; minus infinity would otherwise end up at
    // 0.1.
    const Case cases[] = {
        {Controls{.bindings = {}, .pointer = "Gyro"}, "auto", "left", "both", 1.0},
        {Controls{.bindings = {}, .pointer = "none", .nunchuk_stick = "right", .motion_target = "nunchuk"}, "none",
         "right", "nunchuk", 1.0},
        {Controls{.bindings = {}, .pointer = "gyro", .nunchuk_stick = "Right", .motion_target = "Remote"}, "gyro",
         "left", "both", 1.0},
        {Controls{.bindings = {}, .motion_sensitivity = 10}, "auto", "left", "both", 4.0},
        {Controls{.bindings = {}, .motion_sensitivity = 0}, "auto", "left", "both", 0.1},
        {Controls{.bindings = {}, .motion_sensitivity = 2.5}, "auto", "left", "both", 2.5},
        {Controls{.bindings = {}, .motion_sensitivity = std::numeric_limits<double>::quiet_NaN()}, "auto", "left",
         "both", 1.0},
        {Controls{.bindings = {}, .motion_sensitivity = -std::numeric_limits<double>::infinity()}, "auto", "left",
         "both", 1.0},
    };
    for (const auto& c : cases) {
        Controls out = normalise_controls(c.in);
        EXPECT_EQ(out.pointer, c.pointer);
        EXPECT_EQ(out.nunchuk_stick, c.stick);
        EXPECT_EQ(out.motion_target, c.target);
        EXPECT_EQ(out.motion_sensitivity, c.sensitivity);
    }
}

TEST(NormaliseSetup, KeepsActiveOnlyWhenItNamesAPad) {
    RawSetup setup{.active = "1", .pads = {{"1", Controls{}}}};
    EXPECT_EQ(normalise_setup(setup).active, "1");
    // A setup without pads cannot keep its active slot and becomes the default setup as a whole.
    RawSetup no_pads{.active = "2", .pads = {}};
    EXPECT_EQ(normalise_setup(no_pads), default_setup());
    // An empty active turns into "0" even though "2" is the only pad. The layouts inside are
    // normalised in the same call, which the pointer shows.
    RawSetup empty_active{.active = "", .pads = {{"2", Controls{.bindings = {}, .pointer = "Gyro"}}}};
    RawSetup normalised = normalise_setup(empty_active);
    EXPECT_EQ(normalised.active, "0");
    EXPECT_EQ(normalised.pads.at("2").pointer, "auto");
}

TEST(InputKeys, AreTheTwentyOneKeysInMapOrderEachWithADefault) {
    // The comparison is on a list, so adding, removing or moving a key fails here.
    const std::vector<std::string> expected = {"a",
                                               "b",
                                               "one",
                                               "two",
                                               "plus",
                                               "minus",
                                               "home",
                                               "up",
                                               "down",
                                               "left",
                                               "right",
                                               "c",
                                               "z",
                                               "shake_remote",
                                               "shake_nunchuk",
                                               "gorva_special",
                                               "recenter",
                                               "stick_up",
                                               "stick_down",
                                               "stick_left",
                                               "stick_right"};
    EXPECT_EQ(wii_input_keys(), expected);
    for (const auto& key : expected) EXPECT_FALSE(default_binding(key).empty()) << key;
    EXPECT_EQ(default_binding("z"), "RightShoulder,LeftTrigger,Key:Left Shift");
    EXPECT_EQ(default_binding("recenter"), "Mouse:Middle");
    // An unknown key answers with an empty string. Since every real key has a default, as the loop
    // shows, empty can only mean that the name is no Wii input.
    EXPECT_EQ(default_binding("jump"), "");
}

TEST(EffectiveInputs, FollowTheBindingOrTheDefaultMap) {
    Controls layout;
    // "a" replaces its default completely and keeps its own order. "b" is bound to nothing, "z"
    // and "home" have no entry and use the default map. "plus" has an entry without a usable name
    // and answers nothing: the layout is taken as it stands, whereas normalise_controls would have
    // removed such an entry first and so brought the default back.
    layout.bindings = {{"a", "Key:Q,South,East"}, {"b", ""}, {"plus", "jump"}};
    using Names = std::vector<std::string>;
    EXPECT_EQ(effective_inputs(layout, "a"), (Names{"Key:Q", "South", "East"}));
    EXPECT_EQ(effective_inputs(layout, "b"), Names{});
    EXPECT_EQ(effective_inputs(layout, "z"), (Names{"RightShoulder", "LeftTrigger", "Key:Left Shift"}));
    EXPECT_EQ(effective_inputs(layout, "home"), Names{"Guide"});
    EXPECT_EQ(effective_inputs(layout, "plus"), Names{});
    EXPECT_EQ(effective_inputs(layout, "jump"), Names{});
    // Even an explicit binding to a valid button does not turn an unknown key into an input.
    layout.bindings["jump"] = "South";
    EXPECT_EQ(effective_inputs(layout, "jump"), Names{}) << "only the 21 Wii inputs answer to anything";
}

}  // namespace
}  // namespace quarn::controls
