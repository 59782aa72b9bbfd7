// The settings record: JSON reading and writing, the save rules, and the save with its rollback order.
#include "settings/settings.h"

#include "texts/texts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "settings/render_wait.h"
#include "controls/prompt_mode.h"
#include "platform/files.h"
#include "util/text.h"
#include "util/json_text.h"

namespace quarn::settings {
namespace {

// Generous for any setup the launcher writes (its bindings are bounded by the bridge's body limit),
// small enough that a wrong file named settings.json costs nothing to refuse.
constexpr std::uint64_t k_settings_file_limit = 16 * k_mib;

using Json = nlohmann::ordered_json;

// Converts the settings record to and from JSON, corrects values before a save, and applies a save
// across the settings file and two small files for the running game. decode_settings lays the
// fields it finds over the defaults through FieldReader, whose errors name the offending key,
// while settings_to_json writes the same keys back. Decoding checks types but not the limits of a
// setting; those belong to normalise_for_save, which apply_settings does not call itself.
// apply_settings changes the record in memory last, after its file writes have succeeded.
std::unexpected<std::string> type_error(const Json& value, std::string_view expected, std::string_view key) {
    return fail("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected) + " for `" +
                std::string(key) + "`");
}

// Reads each field the JSON holds into the record; absent fields keep the value already there.
class FieldReader {
public:
    // Keeps a reference and no copy, so the JSON object must outlive the reader.
    explicit FieldReader(const Json& object) : m_object(object) {}

    // Only JSON true and false are accepted; 0, 1 and "true" are type errors. On failure `out`
    // keeps its previous value.
    Status boolean(std::string_view key, bool& out) const {
        const Json* value = find(key);
        if (!value) return {};
        if (!value->is_boolean()) return type_error(*value, "a boolean", key);
        out = value->get<bool>();
        return {};
    }

    // Handles the library's two integer representations separately so that the range is checked
    // before narrowing. 4294967296 and -1 are reported as out of range, while 2.0 is a type error
    // because it is stored as a float.
    Status u32(std::string_view key, std::uint32_t& out) const {
        const Json* value = find(key);
        if (!value) return {};
        if (value->is_number_unsigned()) {
            auto number = value->get<std::uint64_t>();
            if (number > std::numeric_limits<std::uint32_t>::max()) return out_of_range(*value, key);
            out = static_cast<std::uint32_t>(number);
            return {};
        }
        if (value->is_number_integer()) {
            auto number = value->get<std::int64_t>();
            if (number < 0 || number > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
                return out_of_range(*value, key);
            }
            out = static_cast<std::uint32_t>(number);
            return {};
        }
        return type_error(*value, "u32", key);
    }

    // Integers are accepted too, so a hand-edited 2 reads as 2.0.
    Status number(std::string_view key, double& out) const {
        const Json* value = find(key);
        if (!value) return {};
        if (!value->is_number()) return type_error(*value, "f64", key);
        out = value->get<double>();
        return {};
    }

    // Null and an absent key differ: null clears the value, while an absent key leaves what the
    // record already held, which in decode_settings is the default.
    Status optional_number(std::string_view key, std::optional<double>& out) const {
        const Json* value = find(key);
        if (!value) return {};
        if (value->is_null()) {
            out.reset();
            return {};
        }
        if (!value->is_number()) return type_error(*value, "f64 or null", key);
        out = value->get<double>();
        return {};
    }

    Status string(std::string_view key, std::string& out) const {
        const Json* value = find(key);
        if (!value) return {};
        if (!value->is_string()) return type_error(*value, "a string", key);
        out = value->get<std::string>();
        return {};
    }

    Status optional_string(std::string_view key, std::optional<std::string>& out) const {
        const Json* value = find(key);
        if (!value) return {};
        if (value->is_null()) {
            out.reset();
            return {};
        }
        if (!value->is_string()) return type_error(*value, "a string or null", key);
        out = value->get<std::string>();
        return {};
    }

    Status setup(std::string_view key, controls::RawSetup& out) const {
        const Json* value = find(key);
        if (!value) return {};
        // Read into a separate value and moved over only on success, so a bad setup leaves `out`
        // untouched. The key is appended because read_setup is not told which field it is reading.
        auto read = controls::read_setup(*value);
        if (!read) return fail(read.error() + " for `" + std::string(key) + "`");
        out = std::move(*read);
        return {};
    }

private:
    // Null pointer means the key is absent. A key holding JSON null is still found, which is why
    // null for a plain boolean or number is a type error and not a request for the default.
    const Json* find(std::string_view key) const {
        auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

    static std::unexpected<std::string> out_of_range(const Json& value, std::string_view key) {
        return fail("invalid value: " + describe_json_value(value) + ", expected u32 for `" + std::string(key) + "`");
    }

    const Json& m_object;
};

// JSON parser messages start with the library's internal tag, which means nothing to a player.
std::string without_library_tag(std::string message) {
    if (message.starts_with("[json.exception.")) {
        if (size_t end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    return message;
}

}  // namespace

Settings default_settings() { return Settings{}; }

Result<Settings> decode_settings(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return fail("invalid type: " + describe_json_value(value) + ", expected struct Settings");
    Settings s = default_settings();
    FieldReader r(value);
    TRY(r.optional_string("iso_path", s.iso_path));
    TRY(r.u32("resolution_scale", s.resolution_scale));
    TRY(r.u32("window_width", s.window_width));
    TRY(r.u32("window_height", s.window_height));
    TRY(r.boolean("vsync", s.vsync));
    TRY(r.optional_number("custom_fps", s.custom_fps));
    TRY(r.boolean("frame_pacing", s.frame_pacing));
    TRY(r.boolean("camera_glide", s.camera_glide));
    TRY(r.u32("camera_glide_ms", s.camera_glide_ms));
    TRY(r.u32("input_mode", s.input_mode));
    TRY(r.number("gyro_sensitivity", s.gyro_sensitivity));
    TRY(r.number("pointer_speed", s.pointer_speed));
    TRY(r.boolean("safe_gpu_sync", s.safe_gpu_sync));
    TRY(r.boolean("fps_log", s.fps_log));
    TRY(r.boolean("performance_census", s.performance_census));
    TRY(r.boolean("performance_histogram", s.performance_histogram));
    TRY(r.boolean("direct_fifo", s.direct_fifo));
    TRY(r.string("gx_batching", s.gx_batching));
    TRY(r.optional_string("runtime_override", s.runtime_override));
    TRY(r.boolean("widescreen", s.widescreen));
    TRY(r.string("language", s.language));
    TRY(r.string("button_prompts", s.button_prompts));
    TRY(r.string("display_mode", s.display_mode));
    TRY(r.number("game_speed", s.game_speed));
    TRY(r.u32("anisotropy", s.anisotropy));
    TRY(r.setup("controls", s.controls));
    TRY(r.boolean("start_direct", s.start_direct));
    // Added after the other keys: a file from before it, or with a value this launcher does not
    // know (a later one's language), still loads whole and follows the system.
    if (!r.string("launcher_language", s.launcher_language) || !is_one_of(k_launcher_languages, s.launcher_language))
        s.launcher_language = "system";
    return s;
}

Result<Settings> decode_settings_text(std::string_view text) {
    // A settings file may be large (up to its read bound); one pass keeps a file of many keys cheap.
    auto value = parse_ordered_json(text);
    if (!value) return fail(without_library_tag(value.error().text));
    return decode_settings(*value);
}

nlohmann::ordered_json settings_to_json(const Settings& s) {
    Json out = Json::object();
    out["iso_path"] = s.iso_path ? Json(*s.iso_path) : Json(nullptr);
    out["resolution_scale"] = s.resolution_scale;
    out["window_width"] = s.window_width;
    out["window_height"] = s.window_height;
    out["vsync"] = s.vsync;
    out["custom_fps"] = s.custom_fps ? Json(*s.custom_fps) : Json(nullptr);
    out["frame_pacing"] = s.frame_pacing;
    out["camera_glide"] = s.camera_glide;
    out["camera_glide_ms"] = s.camera_glide_ms;
    out["input_mode"] = s.input_mode;
    out["gyro_sensitivity"] = s.gyro_sensitivity;
    out["pointer_speed"] = s.pointer_speed;
    out["safe_gpu_sync"] = s.safe_gpu_sync;
    out["fps_log"] = s.fps_log;
    out["performance_census"] = s.performance_census;
    out["performance_histogram"] = s.performance_histogram;
    out["direct_fifo"] = s.direct_fifo;
    out["gx_batching"] = s.gx_batching;
    out["runtime_override"] = s.runtime_override ? Json(*s.runtime_override) : Json(nullptr);
    out["widescreen"] = s.widescreen;
    out["language"] = s.language;
    out["button_prompts"] = s.button_prompts;
    out["display_mode"] = s.display_mode;
    out["game_speed"] = s.game_speed;
    out["anisotropy"] = s.anisotropy;
    out["controls"] = controls::setup_to_json(s.controls);
    out["start_direct"] = s.start_direct;
    // Only a chosen language is written: a player who never chose keeps the file's older form.
    if (s.launcher_language != "system") out["launcher_language"] = s.launcher_language;
    return out;
}

// Writing can fail as well as reading: the library throws when a string, such as a path, is not
// valid UTF-8. The exception is turned into an ordinary error here.
Result<std::string> settings_file_text(const Settings& settings) {
    try {
        // The writer already prints floats in their shortest exact form with a fractional part (120.0).
        return settings_to_json(settings).dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(without_library_tag(e.what()));
    }
}

namespace {

// A bare "No space left on device" would leave the player guessing which file it was about.
std::string could_not_save_text(const std::filesystem::path& settings_file, const std::string& error) {
    return "Could not save the settings to " + path_text(settings_file) + ": " + error;
}

}  // namespace

Status write_settings_file(const std::filesystem::path& settings_file, const Settings& settings) {
    TRY_ASSIGN(std::string text, settings_file_text(settings));
    // Replaced whole through a temporary file: a crash or a full disk mid-write must not leave a
    // truncated file, which the next start would read as "no settings" and so lose them all.
    if (auto written = write_file_replacing(settings_file, text); !written)
        return fail(could_not_save_text(settings_file, written.error()));
    return {};
}

Settings load_settings(const std::filesystem::path& settings_file) {
    auto text = read_text_file(settings_file, k_settings_file_limit);
    if (!text) return default_settings();
    auto decoded = decode_settings_text(*text);
    if (!decoded) return default_settings();
    return std::move(*decoded);
}

Result<Settings> normalise_for_save(Settings s) {
    if (s.custom_fps && !(std::isfinite(*s.custom_fps) && *s.custom_fps >= 10.0 && *s.custom_fps <= 1000.0)) {
        return fail(texts::tr("Custom FPS must be a finite number between 10 and 1000."));
    }
    if (s.resolution_scale == 0) s.resolution_scale = 1;
    if (s.resolution_scale > 4) s.resolution_scale = 4;
    s.camera_glide_ms = std::min<std::uint32_t>(s.camera_glide_ms, 500);
    s.window_width = std::clamp<std::uint32_t>(s.window_width, 640, 7680);
    s.window_height = std::clamp<std::uint32_t>(s.window_height, 480, 4320);
    s.gyro_sensitivity = std::clamp(s.gyro_sensitivity, 0.1, 5.0);
    s.pointer_speed = std::clamp(s.pointer_speed, 0.1, 5.0);
    if (s.input_mode != 2 && s.input_mode != 3 && s.input_mode != 4 && s.input_mode != 6) s.input_mode = 6;
    constexpr std::array<std::string_view, 6> languages = {"en", "fr", "de", "es", "it", "nl"};
    if (!is_one_of(languages, s.language)) s.language = "en";
    constexpr std::array<std::string_view, 6> prompts = {"auto", "follow", "wii", "xbox", "playstation", "keyboard"};
    if (!is_one_of(prompts, s.button_prompts)) s.button_prompts = "auto";
    if (s.display_mode != "borderless") s.display_mode = "windowed";
    s.game_speed = std::clamp(s.game_speed, 1.0, 4.0);
    if (s.anisotropy != 1 && s.anisotropy != 2 && s.anisotropy != 4 && s.anisotropy != 8 && s.anisotropy != 16) {
        s.anisotropy = 1;
    }
    s.controls = controls::normalise_setup(std::move(s.controls));
    if (!is_one_of(k_launcher_languages, s.launcher_language)) s.launcher_language = "system";
    return s;
}

Status apply_settings(Settings& current, const Settings& next, const SettingsPaths& paths) {
    TRY_ASSIGN(std::string text, settings_file_text(next));
    TRY(write_render_wait(paths.profile_dir, next.frame_pacing));
    if (auto written = write_file_replacing(paths.settings_file, text); !written) {
        ignore_failure(write_render_wait(paths.profile_dir, current.frame_pacing));
        return fail(could_not_save_text(paths.settings_file, written.error()));
    }
    // From here the file is one save ahead of memory until the next successful save.
    TRY(controls::write_prompt_mode(paths.profile_dir, next.input_mode, next.button_prompts));
    current = next;
    return {};
}

}  // namespace quarn::settings
