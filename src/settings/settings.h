// The launcher settings record, its JSON form and file, and the changes the page can make to it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "controls/setup.h"
#include "util/result.h"

namespace quarn::settings {

// Field order is the JSON key order of "settings.json".
struct Settings {
    std::optional<std::string> iso_path;
    std::uint32_t resolution_scale = 2;
    std::uint32_t window_width = 1280;
    std::uint32_t window_height = 720;
    bool vsync = false;
    std::optional<double> custom_fps = 120.0;
    bool frame_pacing = true;
    bool camera_glide = false;
    std::uint32_t camera_glide_ms = 200;
    std::uint32_t input_mode = 6;
    double gyro_sensitivity = 1.0;
    double pointer_speed = 0.4;
    bool safe_gpu_sync = false;
    bool fps_log = false;
    bool performance_census = false;
    bool performance_histogram = false;
    bool direct_fifo = true;
    std::string gx_batching = "adaptive4";
    std::optional<std::string> runtime_override;
    bool widescreen = true;
    std::string language = "en";
    std::string button_prompts = "auto";
    std::string display_mode = "windowed";
    double game_speed = 1.0;
    std::uint32_t anisotropy = 1;
    controls::RawSetup controls;
    bool start_direct = true;
    // The language of the launcher's own texts: "system" (follow the system), or one of the game's
    // six languages.
    std::string launcher_language = "system";
    bool operator==(const Settings&) const = default;
};

// The launcher's current settings; every writer of the settings files holds `mutex` across the write.
struct SettingsSlot {
    std::mutex mutex;
    Settings value;

    Settings copy() {
        std::lock_guard lock(mutex);
        return value;
    }
};

// Where the settings files live; the app supplies them from its path functions.
struct SettingsPaths {
    std::filesystem::path settings_file;  // "settings.json"
    std::filesystem::path profile_dir;    // render-wait.txt and input-maps/prompt-mode.txt
};

Settings default_settings();
Result<Settings> decode_settings(const nlohmann::ordered_json& value);
Result<Settings> decode_settings_text(std::string_view text);
nlohmann::ordered_json settings_to_json(const Settings& settings);
// Pretty-printed with a two-space indent, no final line feed; fails only on text that is not UTF-8.
Result<std::string> settings_file_text(const Settings& settings);

// The only writer of "settings.json". Callers hold the settings mutex.
Status write_settings_file(const std::filesystem::path& settings_file, const Settings& settings);

// The values `launcher_language` can hold; anything else stored means "system".
inline constexpr std::array<std::string_view, 7> k_launcher_languages{"system", "en", "fr", "de", "es", "it", "nl"};

// Startup load: defaults when the file is missing, unreadable or does not decode.
Settings load_settings(const std::filesystem::path& settings_file);

// Applies the save rules (custom FPS refusal, clamps, normalisation) to a decoded record.
Result<Settings> normalise_for_save(Settings settings);

// The complete save with its rollback order; replaces `current` only on full success.
// Callers hold the settings mutex.
Status apply_settings(Settings& current, const Settings& next, const SettingsPaths& paths);

}  // namespace quarn::settings
