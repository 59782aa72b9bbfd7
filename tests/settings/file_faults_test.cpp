// The settings file where players' setups differ from ours: a decimal-comma locale and a
// settings.json that is a link into a dotfile manager's folder.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "platform/files.h"

#include "settings/test_folder.h"
#include "support/comma_locale.h"

namespace quarn::settings {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::put_file;
using testing::read_file;
using testing::TestFolder;

// Saves settings under two unusual setups and checks the result by reading it back. The locale
// test makes the same record into text before and after the switch, then decodes the second text.
// The link tests lay out symbolic links in a fresh folder, save through write_settings_file, and
// inspect the links, the final file and the folder contents.
TEST(SettingsInCommaLocale, NumbersAreWrittenAndReadWithADecimalPoint) {
    Settings s;
    s.gyro_sensitivity = 1.5;
    s.pointer_speed = 0.25;
    s.game_speed = 2.5;
    s.custom_fps = 59.94;
    s.controls.pads["0"].motion_sensitivity = 1.75;
    // Made before the locale changes, so it can serve as the reference; made afterwards, both
    // texts could hold the same wrong commas and still be equal.
    auto plain = settings_file_text(s);
    ASSERT_TRUE(plain);

    testsupport::CommaLocale comma;
    ASSERT_TRUE(comma.active()) << "the test needs a decimal-comma locale";
    auto text = settings_file_text(s);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *plain);
    // The comma after 1.5 is the JSON separator, not part of the number.
    EXPECT_NE(text->find("\"gyro_sensitivity\": 1.5,"), std::string::npos) << *text;
    EXPECT_NE(text->find("\"custom_fps\": 59.94,"), std::string::npos) << *text;
    auto back = decode_settings_text(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

// Each case links settings.json somewhere else; the write must go to the final file and keep
// every link on the way.
TEST(SettingsFileWriter, WritesThroughALinkedSettingsFileAndKeepsTheLink) {
    struct Case {
        const char* name;
        bool relative;
        bool chained;
        bool target_exists;
    };
    for (auto c :
         {Case{"absolute link", false, false, true}, Case{"relative link", true, false, true},
          Case{"link to a link", true, true, true}, Case{"link to a file not made yet", false, false, false}}) {
        TestFolder folder;
        fs::path dotfiles = folder / "dotfiles" / "quarn";
        fs::path data = folder / "data";
        fs::create_directories(dotfiles);
        fs::create_directories(data);
        fs::path target = dotfiles / "settings.json";
        if (c.target_exists) put_file(target, "{}");
        fs::path first_hop = target;
        if (c.chained) {
            first_hop = folder / "dotfiles" / "current.json";
            // The link text is resolved from the folder that holds the link, so this leads from
            // dotfiles/current.json to dotfiles/quarn/settings.json.
            fs::create_symlink(fs::path("quarn") / "settings.json", first_hop);
        }
        fs::path link = data / "settings.json";
        // A relative link starts from its own folder, data, hence the leading "..": the chained
        // case gives ../dotfiles/current.json.
        fs::create_symlink(c.relative ? fs::path("..") / fs::relative(first_hop, folder.path()) : first_hop, link);

        Settings s;
        s.vsync = true;
        s.iso_path = "/discs/velmora.iso";
        ASSERT_TRUE(write_settings_file(link, s)) << c.name;
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        // Without a chain first_hop is the target itself and must be a plain file; with one it
        // must still be a link.
        EXPECT_EQ(fs::is_symlink(first_hop), c.chained) << c.name;
        EXPECT_EQ(read_file(target), settings_file_text(s).value()) << c.name;
        EXPECT_EQ(load_settings(link), s) << c.name;
        EXPECT_EQ(names_in(data), std::set<std::string>{"settings.json"}) << c.name << ": no temporary file left";
        EXPECT_EQ(names_in(dotfiles), std::set<std::string>{"settings.json"}) << c.name << ": no temporary file left";
    }
}

TEST(SettingsFileWriter, ALoopOfLinksIsReportedAndChangesNothing) {
    TestFolder folder;
    // settings.json leads to b.json and back again, so following the links never reaches a file.
    fs::create_symlink("b.json", folder / "settings.json");
    fs::create_symlink("settings.json", folder / "b.json");
    auto written = write_settings_file(folder / "settings.json", Settings{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Could not save the settings to " + path_text(folder / "settings.json") +
                                   ": Too many levels of symbolic links");
    EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"b.json", "settings.json"}));
}

}  // namespace
}  // namespace quarn::settings
