// Everything the game reads is written with a decimal point, also when the launcher runs in a
// decimal-comma locale (the window's toolkit adopts the player's locale at start).
#include <gtest/gtest.h>

#include <regex>

#include "launch/launch.h"
#include "platform/files.h"
#include "support/comma_locale.h"
#include "support/temp_folder.h"

namespace quarn::launch {
namespace {
namespace fs = std::filesystem;

// A digit, a comma and a digit: how a number looks after a comma-decimal printf.
bool has_comma_number(const std::string& text) { return std::regex_search(text, std::regex("[0-9],[0-9]")); }

TEST(LaunchConfigInCommaLocale, FilesAndEnvironmentKeepTheDecimalPoint) {
    testsupport::TempFolder temp("quarn-locale");
    LaunchContext context;
    context.release = {"KXVP4A", "PAL", std::string(64, 'a'), "data/function-index.tsv", 0x803B9574, 0x2950, 1632026};
    // The folders are set by hand below the temporary one, so the test does not depend on the data
    // home of the machine it runs on.
    context.data_dir = temp.path() / "data";
    context.game_dir = context.data_dir / "game" / "KXVP4A";
    context.profile_dir = context.data_dir / "profile";
    context.states_dir = context.profile_dir / "savestates";
    fs::create_directories(context.game_dir / "files");
    auto& s = context.settings;
    // Each value has a fraction, because only then does the decimal sign appear: 1.5 would be
    // written as 1,50 by a printf that follows the locale.
    s.gyro_sensitivity = 1.5;
    s.pointer_speed = 0.4;
    s.game_speed = 1.25;
    s.custom_fps = 59.94;
    // Pad "0" ends up in input-map.txt and pad "1" in input-maps/controller-1.txt, so both ways of
    // writing a map are covered.
    s.controls.pads["0"].motion_sensitivity = 2.75;
    s.controls.pads["1"].motion_sensitivity = 0.5;

    // Created after the settings are filled and kept to the end of the test, so the writing below
    // runs with the comma in force.
    testsupport::CommaLocale comma;
    ASSERT_TRUE(comma.active()) << "the test needs a decimal-comma locale";
    auto description = write_launch_configuration(context, context.data_dir / "runtime" / "QuarnNative.exe");
    ASSERT_TRUE(description) << description.error();

    auto config = read_text_file(context.profile_dir / "config.toml", k_mib).value();
    // The newlines on both sides match the whole line, so a longer key or extra digits would not
    // pass.
    EXPECT_NE(config.find("\ngyro_sensitivity = 1.50\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\npointer_speed = 0.40\n"), std::string::npos) << config;
    // A comma with a space after it, as in a list, does not count. Only a digit directly on each
    // side does.
    EXPECT_FALSE(has_comma_number(config)) << config;

    auto player_one = read_text_file(context.profile_dir / "input-map.txt", k_mib).value();
    EXPECT_NE(player_one.find("\nmotion_sensitivity=2.75\n"), std::string::npos) << player_one;
    auto player_two = read_text_file(context.profile_dir / "input-maps" / "controller-1.txt", k_mib).value();
    EXPECT_NE(player_two.find("\nmotion_sensitivity=0.50\n"), std::string::npos) << player_two;
    // Searches every other file too, so a number written by a part not named above is also caught.
    // The Wii's SYSCONF is binary and would mean nothing to a text search.
    for (const auto& entry : fs::recursive_directory_iterator(context.profile_dir)) {
        if (!entry.is_regular_file() || entry.path().filename() == "SYSCONF") continue;
        auto text = read_text_file(entry.path(), k_mib).value();
        EXPECT_FALSE(has_comma_number(text)) << entry.path() << ":\n" << text;
    }

    std::map<std::string, std::string> environment;
    // Changes without a value have no text to check and are passed over.
    for (const auto& change : description->environment)
        if (change.value) environment[change.name] = *change.value;
    // A name that is missing reads as an empty string here, so the comparison fails.
    EXPECT_EQ(environment["TESS_TURBO"], "1.25");
    EXPECT_EQ(environment["TESS_FPS_LIMIT"], "59.94");
    for (const auto& [name, value] : environment) EXPECT_FALSE(has_comma_number(value)) << name << "=" << value;
}

}  // namespace
}  // namespace quarn::launch
