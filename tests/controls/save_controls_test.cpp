// save_controls through the command table: the settings file, the map files and their order.
#include <gtest/gtest.h>

#include "support/comma_locale.h"
#include "app/app_env.h"
#include "app/dispatcher.h"
#include "paths/paths.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

// Sends a setup through the command table and reads back what reached the disk. stored() parses
// the settings file anew on each call, so it shows the state after the latest save, while
// rig.state.settings_copy() shows the copy in memory.
struct Rig : testsupport::CommandRig {
    Result<Answer> save(const Json& controls) { return dispatcher.call("save_controls", {{"controls", controls}}); }
    Json stored() { return Json::parse(apptest::read_file(paths::settings_path()))["controls"]; }
};

// The option lines of a default setup in the order of the file, with the sensitivity written to
// two decimals. Whole files are compared with this text, so a new option, another default or
// another order has to be changed here too.
const std::string k_options =
    "nunchuk_stick=left\ngyro_invert_x=false\ngyro_invert_y=false\nmotion=false\nmotion_target=both\n"
    "motion_sensitivity=1.00\nmotion_invert_x=false\nmotion_invert_y=false\n";
// Binding lines, where a setup has them, stand between this line and the options.
const std::string k_comment =
    "# Written by Quarn Launcher from the Controls page. Edit the launcher settings instead.\n";

// Default bindings are not spelled out in the maps: a file made from the default setup goes
// straight from the comment to the options.
TEST(SaveControls, NullStoresTheDefaultSetupAndWritesOnlyOptionLines) {
    Rig rig;
    auto saved = rig.save(nullptr);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    // The answer is a variant, and std::get throws if the command answered with something other
    // than Json.
    EXPECT_EQ(std::get<Json>(*saved), nullptr);
    EXPECT_EQ(rig.stored()["active"], "0");
    EXPECT_EQ(rig.stored()["pads"].size(), 1u);
    auto profile = paths::profile_dir();
    EXPECT_EQ(apptest::read_file(profile / "input-map.txt"), k_comment + k_options);
    EXPECT_EQ(apptest::read_file(profile / "input-maps" / "controller-0.txt"), k_comment + k_options);
    EXPECT_TRUE(fs::exists(profile / "input-maps" / "prompt-mode.txt"));
    EXPECT_EQ(rig.state.settings_copy().controls, controls::default_setup());
}

// Odd values of the right type are mended, not refused. In the binding for a, " south " becomes
// South, " key : q " becomes Key:q, the second South is a duplicate and "nonsense" is unknown,
// which leaves "South,Key:q".
TEST(SaveControls, StoresTheNormalisedSetupAndDropsStaleControllerFiles) {
    Rig rig;
    auto two = Json::parse(R"({"active":"1","pads":{
        "0":{"bindings":{"a":" south , key : q ,South,nonsense","minus":"  "},"pointer":"Gyro"},
        "1":{"bindings":{"b":"MOUSE:x1"},"motion_sensitivity":10},
        "7":{}}})");
    ASSERT_TRUE(rig.save(two).has_value());
    auto stored = rig.stored();
    EXPECT_EQ(stored["active"], "1");
    // The blank binding for minus stays as an empty string, and the map gets the line "minus=" for
    // it. A button that is not named in the setup gets no line.
    EXPECT_EQ(stored["pads"]["0"]["bindings"], Json::parse(R"({"a":"South,Key:q","minus":""})"));
    // "Gyro" is not taken as a pointer value, and the field falls back to auto.
    EXPECT_EQ(stored["pads"]["0"]["pointer"], "auto");
    EXPECT_FALSE(stored["pads"].contains("7"));
    auto maps = paths::profile_dir() / "input-maps";
    EXPECT_EQ(apptest::read_file(maps / "controller-0.txt"), k_comment + "a=South,Key:q\nminus=\n" + k_options);
    EXPECT_NE(apptest::read_file(maps / "controller-1.txt").find("b=Mouse:X1\n"), std::string::npos);
    // The 10 from the setup is limited to 4.
    EXPECT_NE(apptest::read_file(maps / "controller-1.txt").find("motion_sensitivity=4.00\n"), std::string::npos);

    // The map files follow the latest setup, so controller-1.txt from the save before must go. The
    // active pad "2" is not among the pads given here and falls back to "0".
    ASSERT_TRUE(rig.save(Json::parse(R"({"active":"2","pads":{"0":{}}})")).has_value());
    EXPECT_TRUE(fs::exists(maps / "controller-0.txt"));
    EXPECT_FALSE(fs::exists(maps / "controller-1.txt"));
    EXPECT_EQ(rig.stored()["active"], "0");
}

// A value of the wrong type, here a number for bindings, refuses the whole setup before the file
// or the copy in memory changes.
TEST(SaveControls, AnUnreadableSetupChangesNothing) {
    Rig rig;
    // East differs from the default binding, so a fall back to the defaults would show up as well.
    ASSERT_TRUE(rig.save(Json::parse(R"({"pads":{"0":{"bindings":{"a":"East"}}}})")).has_value());
    auto before = apptest::read_file(paths::settings_path());
    auto refused = rig.save(Json::parse(R"({"pads":{"0":{"bindings":5}}})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("struct Controls"), std::string::npos) << refused.error();
    EXPECT_EQ(apptest::read_file(paths::settings_path()), before);
    EXPECT_EQ(rig.state.settings_copy().controls.pads.at("0").bindings.at("a"), "East");
    // Leaving the argument out is an error, whereas an explicit null asks for the default setup.
    EXPECT_FALSE(rig.dispatcher.call("save_controls", Json::object()).has_value());  // no argument
}

// The settings file comes first: when a map cannot be written it already holds the new setup.
TEST(SaveControls, AMapWriteFailureLeavesTheSettingsSaved) {
    Rig rig;
    fs::create_directories(paths::profile_dir() / "input-maps" / "controller-0.txt");
    // A folder at the map's path blocks the write. The entry inside it matters too: a rename or a
    // plain remove cannot clear away a folder that is not empty.
    fs::create_directories(paths::profile_dir() / "input-maps" / "controller-0.txt" / "keep");
    auto saved = rig.save(Json::parse(R"({"pads":{"0":{"bindings":{"a":"West"}}}})"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("Could not write the controller mapping: ")) << saved.error();
    EXPECT_EQ(rig.stored()["pads"]["0"]["bindings"]["a"], "West");
}

TEST(SaveControls, SensitivityIsWrittenWithAPointInACommaLocale) {
    Rig rig;
    // Declared outside the block because the result is checked after it. It starts as a failure,
    // so the later check can pass only if the save has run.
    Result<Answer> saved = fail("not saved");
    {
        testsupport::CommaLocale german;
        // Under a locale with a decimal point the test would pass without proving anything, so it
        // stops here if the comma is not in force.
        ASSERT_TRUE(testsupport::CommaLocale::active()) << "the comma-decimal locale could not be set";
        saved = rig.save(Json::parse(R"({"motion_sensitivity":2.5})"));
    }
    ASSERT_TRUE(saved.has_value()) << saved.error();
    auto text = apptest::read_file(paths::profile_dir() / "input-map.txt");
    // Formatting that follows the locale would write 2,50 here.
    EXPECT_NE(text.find("motion_sensitivity=2.50\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quarn::app
