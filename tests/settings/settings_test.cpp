// Tests of the settings record: decoding, the file format, the save rules and the settings file writer.
#include "settings/settings.h"

#ifndef _WIN32
#include <csignal>

#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include "platform/files.h"

#include "settings/test_folder.h"

namespace quarn::settings {
namespace {

using Json = nlohmann::ordered_json;
using testing::put_blocking_folder;
using testing::put_file;
using testing::read_file;
using testing::TestFolder;

// Follows a settings record through its whole life: JSON text is decoded into Settings,
// normalise_for_save corrects or refuses values, and the record becomes text again and reaches the
// disk. Decoding checks types but leaves ranges alone, so most save rule tests decode an odd value
// first and then normalise it. The two helpers here unwrap results for the other tests. The disk
// tests work in a fresh folder and compare both the file and the names left beside it, so a failed
// save must neither harm the old file nor leave a partial one.
Settings decoded(const std::string& text) {
    auto result = decode_settings_text(text);
    EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error());
    return result ? *result : Settings{};
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
// failure the caller goes on with an empty string, so its own comparison will usually fail too.
std::string file_text(const Settings& settings) {
    auto text = settings_file_text(settings);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

// The expected bytes of a default record, and also the input of two decoding tests. A changed
// default, key order or indent has to be changed here as well. launcher_language is absent because
// it is written only when it differs from "system".
const char* const k_default_file = R"({
  "iso_path": null,
  "resolution_scale": 2,
  "window_width": 1280,
  "window_height": 720,
  "vsync": false,
  "custom_fps": 120.0,
  "frame_pacing": true,
  "camera_glide": false,
  "camera_glide_ms": 200,
  "input_mode": 6,
  "gyro_sensitivity": 1.0,
  "pointer_speed": 0.4,
  "safe_gpu_sync": false,
  "fps_log": false,
  "performance_census": false,
  "performance_histogram": false,
  "direct_fifo": true,
  "gx_batching": "adaptive4",
  "runtime_override": null,
  "widescreen": true,
  "language": "en",
  "button_prompts": "auto",
  "display_mode": "windowed",
  "game_speed": 1.0,
  "anisotropy": 1,
  "controls": {
    "active": "0",
    "pads": {
      "0": {
        "bindings": {},
        "pointer": "auto",
        "nunchuk_stick": "left",
        "gyro_invert_x": false,
        "gyro_invert_y": false,
        "motion": false,
        "motion_target": "both",
        "motion_sensitivity": 1.0,
        "motion_invert_x": false,
        "motion_invert_y": false
      }
    }
  },
  "start_direct": true
})";

TEST(SettingsFile, DefaultRecordIsWrittenInKeyOrderWithTwoSpaceIndentAndNoFinalLineFeed) {
    EXPECT_EQ(file_text(default_settings()), k_default_file);
}

TEST(SettingsDecode, EmptyObjectAndUnknownKeysGiveDefaults) {
    EXPECT_EQ(decoded("{}"), default_settings());
    // window_width_px resembles a real key and holds a string, which window_width would refuse; it
    // is ignored because key names must match in full.
    EXPECT_EQ(decoded(R"({"colour": "blue", "window_width_px": "x", "nested": {"a": [1]}})"), default_settings());
}

TEST(SettingsDecode, DefaultFileReadsBackAsDefaults) { EXPECT_EQ(decoded(k_default_file), default_settings()); }

TEST(SettingsDecode, EveryFieldRoundTripsThroughTheFile) {
    Settings s;
    // Letters outside ASCII have to survive both writing and reading.
    s.iso_path = "/home/ünï/Spiele/velmora.rvz";
    s.resolution_scale = 3;
    s.window_width = 1920;
    s.window_height = 1080;
    s.vsync = true;
    s.custom_fps = 59.94;
    s.frame_pacing = false;
    s.camera_glide = true;
    s.camera_glide_ms = 350;
    s.input_mode = 4;
    // The double next above 0.3, which needs all 17 significant digits. Written with 16 it would
    // become 0.3 and read back as a different number.
    s.gyro_sensitivity = 0.30000000000000004;
    s.pointer_speed = 2.5;
    s.safe_gpu_sync = true;
    s.fps_log = true;
    s.performance_census = true;
    s.performance_histogram = true;
    s.direct_fifo = false;
    s.gx_batching = "fixed8";
    // A single backslash in memory is escaped in the JSON text and must come back as one.
    s.runtime_override = "C:\\builds\\QuarnNative.exe";
    s.widescreen = false;
    s.language = "nl";
    s.button_prompts = "playstation";
    s.display_mode = "borderless";
    s.game_speed = 3.75;
    s.anisotropy = 16;
    // Decoding normalises the controls, so the values set here are already in normal form;
    // otherwise the record read back would differ from s.
    s.controls.active = "1";
    s.controls.pads["1"].bindings["a"] = "South,Key:Space";
    // An empty binding is not the same as a missing one: the key must still be there after the
    // round trip.
    s.controls.pads["1"].bindings["minus"] = "";
    s.controls.pads["1"].motion_sensitivity = 2.25;
    s.start_direct = false;
    EXPECT_EQ(decoded(file_text(s)), s);
}

TEST(SettingsDecode, NullableFieldsAcceptNull) {
    // For custom_fps null and a missing key differ: a missing key gives the default 120, null
    // gives no value. For controls null gives the default setup instead.
    Settings s = decoded(R"({"iso_path": null, "custom_fps": null, "runtime_override": null, "controls": null})");
    EXPECT_EQ(s.iso_path, std::nullopt);
    EXPECT_EQ(s.custom_fps, std::nullopt);
    EXPECT_EQ(s.runtime_override, std::nullopt);
    EXPECT_EQ(s.controls, controls::default_setup());
    // The null has to be written out, since leaving the key away would turn it into 120 on the
    // next load.
    EXPECT_NE(file_text(s).find(R"("custom_fps": null,)"), std::string::npos);
}

TEST(SettingsDecode, NumbersAcceptIntegersAndStoredControlsAreNormalised) {
    // Pad "7" is dropped and the active pad goes back with it, which leaves exactly the default
    // setup. The whole numbers 2 and 60 are accepted for fields that hold doubles.
    Settings s = decoded(R"({"gyro_sensitivity": 2, "custom_fps": 60, "window_width": 100,
                            "controls": {"pads": {"7": {}}, "active": "7"}})");
    EXPECT_EQ(s.gyro_sensitivity, 2.0);
    EXPECT_EQ(s.custom_fps, 60.0);
    EXPECT_EQ(s.window_width, 100u) << "loaded values are used as they are";
    EXPECT_EQ(s.controls, controls::default_setup());
}

TEST(SettingsDecode, UnsignedFieldsTakeTheWholeThirtyTwoBitRange) {
    EXPECT_EQ(decoded(R"({"window_width": 0})").window_width, 0u);
    // The last value that fits in 32 bits; 4294967296 is among the refused inputs below.
    EXPECT_EQ(decoded(R"({"window_width": 4294967295})").window_width, 4294967295u);
}

// One refused text and a piece its error must contain. For a wrong field value that piece is the
// key in backticks; where an object was expected it is the name of the struct.
struct BadInput {
    const char* json;
    const char* key_in_message;
};

class SettingsDecodeRejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(SettingsDecodeRejects, WithAMessageNamingTheField) {
    auto result = decode_settings_text(GetParam().json);
    ASSERT_FALSE(result.has_value()) << GetParam().json;
    EXPECT_NE(result.error().find(GetParam().key_in_message), std::string::npos) << result.error();
}

// Number types are strict in one direction only: 1280.0 is refused for an unsigned field although
// it is whole, while double fields take integers. null passes only for the nullable fields, so
// anisotropy and game_speed refuse it.
INSTANTIATE_TEST_SUITE_P(
    WrongTypesAndRanges, SettingsDecodeRejects,
    ::testing::Values(
        BadInput{R"({"vsync": "yes"})", "`vsync`"}, BadInput{R"({"vsync": 1})", "`vsync`"},
        BadInput{R"({"window_width": "1280"})", "`window_width`"},
        BadInput{R"({"window_width": 1280.0})", "`window_width`"},
        BadInput{R"({"window_width": -1})", "`window_width`"},
        BadInput{R"({"window_width": 4294967296})", "`window_width`"},
        BadInput{R"({"anisotropy": null})", "`anisotropy`"}, BadInput{R"({"custom_fps": "120"})", "`custom_fps`"},
        BadInput{R"({"game_speed": null})", "`game_speed`"}, BadInput{R"({"iso_path": 5})", "`iso_path`"},
        BadInput{R"({"runtime_override": false})", "`runtime_override`"},
        BadInput{R"({"language": null})", "`language`"}, BadInput{R"({"gx_batching": ["fixed8"]})", "`gx_batching`"},
        BadInput{R"({"start_direct": null})", "`start_direct`"},
        BadInput{R"({"controls": {"pads": 5}})", "struct RawSetup"}, BadInput{R"({"controls": 5})", "struct Controls"},
        BadInput{R"({"controls": {"bindings": {"a": 1}}})", "struct Controls"},
        BadInput{R"([1, 2])", "struct Settings"}, BadInput{R"("settings")", "struct Settings"}));

TEST(SettingsDecode, MessagesDescribeTheValueFound) {
    EXPECT_EQ(decode_settings_text(R"({"window_width": "wide"})").error(),
              "invalid type: string \"wide\", expected u32 for `window_width`");
    // A number of the right kind but out of range is reported as "invalid value", whereas a string
    // in the same field is an "invalid type".
    EXPECT_EQ(decode_settings_text(R"({"window_width": -5})").error(),
              "invalid value: integer `-5`, expected u32 for `window_width`");
}

TEST(SettingsDecode, SyntaxErrorIsReportedWithoutTheLibraryTag) {
    // The text breaks off inside "true". The JSON library starts its messages with a tag such as
    // [json.exception.parse_error.101]; the tag must go while the description stays.
    auto result = decode_settings_text("{\"vsync\": tru");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().find("[json.exception"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
}

// The launcher's language was added after the other keys: a file without it, or with a value this
// launcher does not know, follows the system and loses nothing else; only a choice is written.
TEST(SettingsDecode, LauncherLanguageIsSystemUnlessOneOfTheSixIsChosen) {
    EXPECT_EQ(decoded(k_default_file).launcher_language, "system");
    for (const char* value : {"system", "en", "fr", "de", "es", "it", "nl"}) {
        // Builds, for "de", {"window_width": 1500, "launcher_language": "de"}. The width differs
        // from the default 1280, so finding 1500 proves that the rest of the record was kept.
        auto s = decoded(std::string(R"({"window_width": 1500, "launcher_language": ")") + value + "\"}");
        EXPECT_EQ(s.launcher_language, value);
        EXPECT_EQ(s.window_width, 1500u);
        auto text = file_text(s);
        bool written = text.find("\"launcher_language\"") != std::string::npos;
        // The string_view makes this a comparison of text; two plain const char pointers would be
        // compared by address.
        EXPECT_EQ(written, std::string_view(value) != "system") << text;
        if (written) {
            // The key comes last, after start_direct, so files without it keep the same layout up
            // to that point.
            EXPECT_TRUE(
                text.ends_with(std::string("\"start_direct\": true,\n  \"launcher_language\": \"") + value + "\"\n}"))
                << text;
            EXPECT_EQ(decoded(text), s);
        }
    }
    // Unlike other fields, a wrong type here does not fail the decoding. "DE" also counts as
    // unknown: case is not adjusted, although the separate language field turns "EN" into "en" on
    // saving.
    for (const char* unknown : {R"("pt")", R"("DE")", R"("")", "3", "null", R"(["de"])"}) {
        auto s = decoded(std::string(R"({"window_width": 1500, "launcher_language": )") + unknown + "}");
        EXPECT_EQ(s.launcher_language, "system") << unknown;
        EXPECT_EQ(s.window_width, 1500u) << unknown;
    }
    Settings made = default_settings();
    // Set directly, because decoding would already have replaced it; this reaches the same
    // fallback in normalise_for_save.
    made.launcher_language = "klingon";
    auto saved = normalise_for_save(made);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->launcher_language, "system");
}

TEST(SettingsFile, FloatsUseTheShortestExactFormWithAFractionalPart) {
    struct Case {
        double value;
        const char* text;
    };
    for (auto [value, text] : {Case{120, "120.0"}, Case{0.1, "0.1"}, Case{1.0, "1.0"}, Case{59.94, "59.94"},
                               Case{0.30000000000000004, "0.30000000000000004"}}) {
        Settings s;
        s.custom_fps = value;
        // The closing comma and line feed belong to the search, so 59.94 does not match a longer
        // form such as 59.940000.
        std::string expected = std::string("\"custom_fps\": ") + text + ",\n";
        EXPECT_NE(file_text(s).find(expected), std::string::npos) << expected;
    }
}

TEST(SaveRules, OutOfRangeValuesAreCorrected) {
    struct Case {
        const char* sent;
        const char* field;
        Json stored;
    };
    // Sizes, times and factors move to the nearest limit: a width of 100 becomes 640 and 10000
    // becomes 7680. Values chosen from a list go to a fixed fallback instead, so anisotropy 3
    // becomes 1 and not 2 or 4, and input_mode 5 becomes 6. An unknown gx_batching is kept as
    // sent.
    const Case cases[] = {
        {R"({"resolution_scale": 0})", "resolution_scale", 1},
        {R"({"resolution_scale": 9})", "resolution_scale", 4},
        {R"({"resolution_scale": 3})", "resolution_scale", 3},
        {R"({"window_width": 100})", "window_width", 640},
        {R"({"window_width": 10000})", "window_width", 7680},
        {R"({"window_width": 1920})", "window_width", 1920},
        {R"({"window_height": 0})", "window_height", 480},
        {R"({"window_height": 99999})", "window_height", 4320},
        {R"({"camera_glide_ms": 50})", "camera_glide_ms", 50},
        {R"({"camera_glide_ms": 0})", "camera_glide_ms", 0},
        {R"({"camera_glide_ms": 9000})", "camera_glide_ms", 500},
        {R"({"gyro_sensitivity": 0.01})", "gyro_sensitivity", 0.1},
        {R"({"gyro_sensitivity": 9})", "gyro_sensitivity", 5.0},
        {R"({"pointer_speed": 0})", "pointer_speed", 0.1},
        {R"({"pointer_speed": 7.5})", "pointer_speed", 5.0},
        {R"({"pointer_speed": 1.25})", "pointer_speed", 1.25},
        {R"({"input_mode": 5})", "input_mode", 6},
        {R"({"input_mode": 0})", "input_mode", 6},
        {R"({"input_mode": 3})", "input_mode", 3},
        {R"({"language": "EN"})", "language", "en"},
        {R"({"language": "nl"})", "language", "nl"},
        {R"({"language": "pt"})", "language", "en"},
        {R"({"button_prompts": "Xbox"})", "button_prompts", "auto"},
        {R"({"button_prompts": "follow"})", "button_prompts", "follow"},
        {R"({"display_mode": "fullscreen"})", "display_mode", "windowed"},
        {R"({"display_mode": "borderless"})", "display_mode", "borderless"},
        {R"({"game_speed": 0.5})", "game_speed", 1.0},
        {R"({"game_speed": 8})", "game_speed", 4.0},
        {R"({"anisotropy": 3})", "anisotropy", 1},
        {R"({"anisotropy": 0})", "anisotropy", 1},
        {R"({"anisotropy": 8})", "anisotropy", 8},
        {R"({"gx_batching": "nonsense"})", "gx_batching", "nonsense"},
    };
    for (const auto& c : cases) {
        auto saved = normalise_for_save(decoded(c.sent));
        ASSERT_TRUE(saved.has_value()) << c.sent;
        // Json compares numbers by value across its integer and floating types, so the table may
        // write 1 for a field stored as unsigned.
        EXPECT_EQ(settings_to_json(*saved)[c.field], c.stored) << c.sent;
    }
}

TEST(SaveRules, ControlsAreNormalisedAndMissingControlsGiveTheDefaultSetup) {
    auto without = normalise_for_save(decoded(R"({"vsync": true})"));
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->controls, controls::default_setup());

    Settings s;
    s.controls.active = "3";
    // The binding shows three corrections: spaces go, known names get their usual capitals and the
    // key letter stays as typed, giving "South,Key:q". The unknown control "jump" and pad "9" are
    // dropped.
    s.controls.pads = {{"1", controls::Controls{.bindings = {{"a", " south , key : q "}, {"jump", "South"}}}},
                       {"9", controls::Controls{}}};
    auto saved = normalise_for_save(s);
    ASSERT_TRUE(saved.has_value());
    // Pad "3" is not stored, so the active pad falls back to "0", even though "1" is the only pad
    // left.
    EXPECT_EQ(saved->controls.active, "0");
    ASSERT_EQ(saved->controls.pads.size(), 1u);
    EXPECT_EQ(saved->controls.pads.at("1").bindings, (std::map<std::string, std::string>{{"a", "South,Key:q"}}));
}

TEST(SaveRules, CustomFpsOutsideTenToAThousandIsRefused) {
    // Unlike the values in the table above, these are not moved to the nearest limit: 9.99 does
    // not become 10, the save is refused.
    for (const char* sent :
         {R"({"custom_fps": 9.99})", R"({"custom_fps": 1000.5})", R"({"custom_fps": 0})", R"({"custom_fps": -60})"}) {
        auto saved = normalise_for_save(decoded(sent));
        ASSERT_FALSE(saved.has_value()) << sent;
        EXPECT_EQ(saved.error(), "Custom FPS must be a finite number between 10 and 1000.");
    }
    Settings infinite;
    // JSON has no way to write infinity, so this value can only be set in code.
    infinite.custom_fps = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(normalise_for_save(infinite).has_value());
    // Both limits are themselves allowed, and null, meaning no custom value, passes unchanged.
    for (const char* sent : {R"({"custom_fps": 10})", R"({"custom_fps": 1000})", R"({"custom_fps": null})"}) {
        auto saved = normalise_for_save(decoded(sent));
        ASSERT_TRUE(saved.has_value()) << sent;
        EXPECT_EQ(saved->custom_fps, decoded(sent).custom_fps);
    }
}

TEST(SettingsFileWriter, WritesTheFileAndLeavesNoTemporaryFiles) {
    TestFolder folder;
    put_file(folder / "settings.json", "old");
    Settings s;
    s.vsync = true;
    ASSERT_TRUE(write_settings_file(folder / "settings.json", s).has_value());
    EXPECT_EQ(read_file(folder / "settings.json"), file_text(s));
    EXPECT_EQ(testing::names_in(folder.path()), std::set<std::string>{"settings.json"});
}

#ifndef _WIN32
// Only Linux has a file-size limit (RLIMIT_FSIZE) to stand in for a full disk.
TEST(SettingsFileWriter, AFailedWriteKeepsThePreviousFile) {
    TestFolder folder;
    Settings before;
    // Differs from the default on purpose: load_settings answers a broken file with defaults, so a
    // default record here would hide the loss.
    before.iso_path = "/discs/velmora.iso";
    ASSERT_TRUE(write_settings_file(folder / "settings.json", before).has_value());

    // A file-size limit makes the write stop part-way, as a full disk would.
    Settings after;
    // 65536 characters make the new file far larger than the 8192 bytes allowed below.
    after.iso_path = std::string(64 * 1024, 'x');
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the writer can report.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    limited.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto written = write_settings_file(folder / "settings.json", after);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the result is checked, because a failing ASSERT
    // returns at once and would leave later tests under the limit.
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(),
              "Could not save the settings to " + path_text(folder / "settings.json") + ": File too large");
    EXPECT_EQ(read_file(folder / "settings.json"), file_text(before));
    EXPECT_EQ(load_settings(folder / "settings.json"), before);
    EXPECT_EQ(testing::names_in(folder.path()), std::set<std::string>{"settings.json"});
}
#endif

TEST(SettingsFileWriter, ReportsTheSystemTextWhenThePathIsAFolder) {
    TestFolder folder;
    put_blocking_folder(folder / "settings.json");
    auto written = write_settings_file(folder / "settings.json", default_settings());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Could not save the settings to " + path_text(folder / "settings.json") + ": " +
                                   testing::k_blocked_by_folder);
    EXPECT_EQ(testing::names_in(folder.path()), std::set<std::string>{"settings.json"});
}

TEST(LoadSettings, FallsBackToDefaultsOnMissingBrokenOrUndecodableFiles) {
    TestFolder folder;
    EXPECT_EQ(load_settings(folder / "settings.json"), default_settings());
    put_file(folder / "settings.json", "{\"vsync\": tr");
    EXPECT_EQ(load_settings(folder / "settings.json"), default_settings());
    // The valid vsync is lost too: one undecodable field rejects the whole file, so no half-read
    // record is returned.
    put_file(folder / "settings.json", R"({"vsync": true, "window_width": "wide"})");
    EXPECT_EQ(load_settings(folder / "settings.json"), default_settings());
    put_blocking_folder(folder / "folder.json");
    EXPECT_EQ(load_settings(folder / "folder.json"), default_settings());
}

TEST(LoadSettings, HandEditedValuesAreLoadedAsTheyAre) {
    TestFolder folder;
    // normalise_for_save would turn these into 640 and "en"; loading alone must not.
    put_file(folder / "settings.json", R"({"window_width": 100, "language": "EN", "vsync": true})");
    Settings s = load_settings(folder / "settings.json");
    EXPECT_EQ(s.window_width, 100u);
    EXPECT_EQ(s.language, "EN");
    EXPECT_TRUE(s.vsync);
}

}  // namespace
}  // namespace quarn::settings
