// The runtime's launch configuration: config.toml, SYSCONF, input map, frame pacing, program cache, environment.
#include <charconv>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "controls/input_map.h"

#include "texts/texts.h"
#include "launch/launch.h"
#include "paths/paths.h"
#include "settings/render_wait.h"
#include "platform/files.h"
#include "prompts/prompts.h"
#include "util/text.h"

namespace quarn::launch {
namespace fs = std::filesystem;

namespace {

// The width is a minimum, padded with zeros: 0x2F4 gives 000002F4 at width 8 and plain 2F4 at
// width 0. A 32-bit value never needs more than eight digits, so the buffer is ample for the
// widths used here.
std::string hex_upper(std::uint32_t value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", width, value);
    return buffer;
}

// The shortest decimal that reads back as the same number, never with an exponent.
std::string shortest_decimal(double value) {
    // Fixed notation spells out every digit, and the largest double has 309 before the point,
    // hence the large buffer. 60.0 comes out as 60 and 59.94 as 59.94.
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

std::string env_path(const fs::path& path) { return path_string(path); }

// Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10, so a
// two-byte letter counts once. The text isn't validated.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// Ties a settings language code to the stem of its .rcf archive in the game's files folder and to
// the number stored in SYSCONF.
struct Language {
    const char* code;
    const char* file;
    std::uint8_t number;
};

constexpr Language k_languages[] = {
    {"en", "english", 1}, {"de", "german", 2},  {"fr", "french", 3},
    {"es", "spanish", 4}, {"it", "italian", 5}, {"nl", "dutch", 6},
};

// Accepts exactly 16 hex digits of either case followed by a lowercase .bin, such as
// 0123456789abcdef.bin. The temporary names made by copy_cache_file end in .partial, so a leftover
// one is never picked up as an entry.
bool is_cache_file_name(const fs::path& name) {
    if (name.extension() != ".bin") return false;
    std::string stem = path_string(name.stem());
    if (stem.size() != 16) return false;
    for (char c : stem)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

constexpr std::uintmax_t k_max_cache_file_size = 67108888;
// Both entry limits count everything the directory walk visits, including entries that are then
// skipped, so a crowded folder can't hold up a launch.
constexpr int k_max_build_entries = 32;
constexpr int k_max_source_entries = 4096;

// Copies through a temporary name so an interrupted copy never leaves a truncated cache entry
// that the runtime would take for a whole one.
void copy_cache_file(const fs::path& from, const fs::path& cache, const fs::path& name, int serial) {
    std::error_code ec;
    fs::path target = cache / name;
    std::string temp_name = ".";  // built step by step: g++ 12 misreports operator+ chains (-Wrestrict)
    temp_name += path_string(name);
    temp_name += '.';
    // The serial is the entry's position in its source folder: 0123456789abcdef.bin at position 7
    // is first written as .0123456789abcdef.bin.7.partial. It sits in the cache folder itself, so
    // the final rename stays within one folder.
    temp_name += std::to_string(serial);
    temp_name += ".partial";
    fs::path temp = cache / path_from_text(temp_name);
    // Whatever is under the temporary name goes first (a link goes, not its target); the copy then
    // only creates, so a link planted meanwhile makes it fail rather than write through the link.
    fs::remove(temp, ec);
    if (!fs::copy_file(from, temp, fs::copy_options::none, ec) || ec) {
        fs::remove(temp, ec);
        return;
    }
    // Asked just before the rename because a rename can replace an existing file. symlink_status
    // doesn't follow links, so even a dangling link counts as present.
    if (fs::exists(fs::symlink_status(target, ec))) {  // appeared meanwhile: the first copy wins
        fs::remove(temp, ec);
        return;
    }
    fs::rename(temp, target, ec);
    if (ec) fs::remove(temp, ec);
}

// Best effort: a source that is missing or can't be opened adds nothing, and no failure reaches
// the caller.
void copy_cache_source(const fs::path& source, const fs::path& cache) {
    std::error_code ec;
    // The source can be the cache folder itself, reached by another path; there is nothing to copy
    // then.
    if (fs::equivalent(source, cache, ec)) return;
    fs::directory_iterator it(source, ec);
    if (ec) return;
    int read = 0;
    for (; it != fs::directory_iterator() && read < k_max_source_entries; it.increment(ec), ++read) {
        if (ec) break;
        const fs::path& path = it->path();
        fs::path name = path.filename();
        if (!is_cache_file_name(name)) continue;
        // Kept apart from the loop's own error code, so trouble with one file skips that file and
        // doesn't end the walk.
        std::error_code item_ec;
        // The status is that of the entry itself, so a link is skipped even when it points to a
        // regular file.
        auto status = fs::symlink_status(path, item_ec);
        if (item_ec || !fs::is_regular_file(status)) continue;
        auto size = fs::file_size(path, item_ec);
        if (item_ec || size > k_max_cache_file_size) continue;
        // Entries already in the cache are kept, so when two sources hold the same name the one
        // copied first stays.
        if (fs::exists(fs::symlink_status(cache / name, item_ec))) continue;
        copy_cache_file(path, cache, name, read);
    }
}

// A pack the game can switch live; without one, the chosen family goes into the game font instead
// (that edit's own failure leaves the game's pictures, which is no reason to stop the launch).
bool write_prompt_pack(const LaunchContext& context) {
    fs::path archive = context.game_dir / "files" / "default.rcf";
    controls::Controls player1 = prompts::player_one_layout(context.settings.controls);
    auto built = prompts::build_prompt_pack(archive, player1, context.profile_dir / "button-prompts.bin");
    if (built) return true;
    if (context.note)
        context.note("[Launcher] " + texts::tr("live button prompts unavailable: {error}", {{"error", built.error()}}));
    // Runs only when the pack failed and a family was chosen. launch_game has already had
    // choose_prompts undo the previous edit of this same archive, so this one starts from the
    // prepared font.
    if (context.prompt_family) ignore_failure(prompts::patch_archive_prompts(archive, *context.prompt_family, player1));
    return false;
}

}  // namespace

// In TOML a key belongs to the last header above it, so a new setting must be added under its own
// section and not simply at the end.
std::string config_toml_text(const settings::Settings& s, const disc::SupportedRelease& release) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string t;
    t += "# Generated by Quarn Launcher. Edit settings in the launcher instead.\n";
    t += "[system]\n";
    t += "platform = \"Wii\"\n";
    t += "\n";
    t += "[game]\n";
    t += "id = \"" + release.disc_id + "\"\n";
    t += "\n";
    t += "[graphics]\n";
    t += "backend = \"OpenGL\"\n";
    t += "resolution_scale = " + std::to_string(s.resolution_scale) + "\n";
    t += "window_width = " + std::to_string(s.window_width) + "\n";
    t += "window_height = " + std::to_string(s.window_height) + "\n";
    t += std::string("vsync = ") + flag(s.vsync) + "\n";
    t += "\n";
    t += "[input]\n";
    t += "mode = " + std::to_string(s.input_mode) + "\n";
    t += "gyro_sensitivity = " + fixed_decimals(s.gyro_sensitivity, 2) + "\n";
    t += "pointer_speed = " + fixed_decimals(s.pointer_speed, 2) + "\n";
    t += "\n";
    t += "[hle]\n";
    // The dispatch value is padded to eight digits, while the offset below is written without
    // padding.
    t += "ext_interrupt_dispatch = 0x" + hex_upper(release.ext_interrupt_dispatch, 8) + "\n";
    t += "sched_lock_offset = 0x" + hex_upper(release.sched_lock_offset, 0) + "\n";
    return t;
}

// A language counts only if its archive is there: "de" gives 2 when files/german.rcf exists and 1
// otherwise. An unknown code, or an error while looking, also gives 1, the number for English.
std::uint8_t game_language_number(std::string_view code, const fs::path& game_dir) {
    for (const auto& language : k_languages) {
        if (code != language.code) continue;
        std::error_code ec;
        if (fs::exists(game_dir / "files" / (std::string(language.file) + ".rcf"), ec)) return language.number;
        return 1;
    }
    return 1;
}

// Builds the whole file in memory: a magic word, the item count at 4, a table of item offsets from
// 6, the items from 18, and a closing word in the last four bytes. Numbers are big-endian and the
// unused space stays zero.
std::vector<std::uint8_t> sysconf_image(bool widescreen, std::uint8_t language) {
    std::vector<std::uint8_t> image(16384, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        image[at] = static_cast<std::uint8_t>(v >> 8);
        image[at + 1] = static_cast<std::uint8_t>(v);
    };
    std::memcpy(image.data(), "SCv0", 4);
    struct Item {
        std::string_view name;
        bool four_bytes;
        std::uint32_t value;
    } items[] = {
        {"IPL.CB", true, 0},          {"IPL.AR", false, widescreen ? 1u : 0u},
        {"IPL.E60", false, 0},        {"IPL.PGS", false, 0},
        {"IPL.LNG", false, language},
    };
    put16(4, static_cast<std::uint16_t>(std::size(items)));
    // The first item follows the offset table: five item offsets and one end offset take 6 * 2
    // bytes from position 6, which gives 18. Adding or removing an item moves this start.
    std::size_t at = 18;
    for (std::size_t i = 0; i < std::size(items); ++i) {
        const auto& item = items[i];
        put16(6 + 2 * i, static_cast<std::uint16_t>(at));
        std::uint8_t type = item.four_bytes ? 0xA0 : 0x60;
        // One byte holds both the type and the name length less one: IPL.CB gives 0xA0 + 6 - 1 =
        // 0xA5, IPL.LNG gives 0x60 + 7 - 1 = 0x66. A name over 32 characters would spill into the
        // type bits.
        image[at++] = static_cast<std::uint8_t>(type + item.name.size() - 1);
        std::memcpy(image.data() + at, item.name.data(), item.name.size());
        at += item.name.size();
        if (item.four_bytes) {
            for (int shift = 24; shift >= 0; shift -= 8) image[at++] = static_cast<std::uint8_t>(item.value >> shift);
        } else {
            image[at++] = static_cast<std::uint8_t>(item.value);
        }
    }
    // The extra table slot marks where the items end. The five items start at 18, 29, 37, 46 and
    // 55, so 64 is written at position 16.
    put16(6 + 2 * std::size(items), static_cast<std::uint16_t>(at));
    std::memcpy(image.data() + 16380, "SCed", 4);
    return image;
}

// Gathers entries from the runtime's own folder and from earlier builds into one cache in the data
// folder. Only a cache folder that can't be made gives nullopt, and the launch then goes on
// without naming a cache.
std::optional<fs::path> prepare_program_cache(const fs::path& data_dir, const fs::path& runtime) {
    fs::path cache = data_dir / "cache" / "program-cache";
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec || !fs::is_directory(cache, ec)) return std::nullopt;

    std::vector<fs::path> sources;
    // Listed first so that the runtime's own entries win over those of the builds, whose directory
    // order is unspecified.
    if (runtime.has_parent_path()) sources.push_back(runtime.parent_path() / "program-cache");
    fs::directory_iterator builds(data_dir / "builds", ec);
    if (!ec) {
        int read = 0;
        for (; builds != fs::directory_iterator() && read < k_max_build_entries; builds.increment(ec), ++read) {
            if (ec) break;
            if (path_string(builds->path().filename()).starts_with("clean-room-"))
                sources.push_back(builds->path() / "storage" / "toolchain" / "program-cache");
        }
    }
    for (const auto& source : sources) copy_cache_source(source, cache);
    return cache;
}

// Writes the files the game will read, then describes the process without starting it. The first
// required file that fails ends the launch with its error; the prompt pack and the program cache
// may fail without stopping it.
Result<ProcessDescription> write_launch_configuration(const LaunchContext& context, const fs::path& runtime) {
    const auto& s = context.settings;
    const fs::path& profile = context.profile_dir;

    TRY(create_folders(profile));
    fs::path config = profile / "config.toml";
    // Whole or not at all: a full disk must not leave the game an empty configuration.
    if (auto written = write_file_replacing(config, config_toml_text(s, context.release)); !written)
        return fail(texts::tr("Could not write the game's configuration {path}: {error}",
                              {{"path", path_text(config)}, {"error", written.error()}}));

    fs::path sys_folder = profile / "nand" / "shared2" / "sys";
    TRY(create_folders(sys_folder));
    auto sysconf = sysconf_image(s.widescreen, game_language_number(s.language, context.game_dir));
    if (auto written = write_file_replacing(
            sys_folder / "SYSCONF", std::string_view(reinterpret_cast<const char*>(sysconf.data()), sysconf.size()));
        !written)
        return fail(texts::tr("Could not write the system settings: {error}", {{"error", written.error()}}));

    TRY_ASSIGN(fs::path input_map, controls::write_input_maps(profile, s.controls, s.input_mode, s.button_prompts));
    const bool prompt_pack_written = write_prompt_pack(context);

    TRY_ASSIGN(fs::path render_wait, settings::write_render_wait(profile, s.frame_pacing));
    auto cache = prepare_program_cache(context.data_dir, runtime);

    std::vector<platform::EnvChange> env;
    auto set = [&](const char* name, std::string value) { env.push_back({name, std::move(value)}); };
    // An entry without a value asks for the variable's removal, so a switch that is off isn't
    // turned on by something the launcher inherited.
    auto remove = [&](const char* name) { env.push_back({name, std::nullopt}); };
    // The value is evaluated even when the condition is false, so callers reading an optional must
    // guard it themselves, as the frame limit and the saved state do below.
    auto set_if = [&](const char* name, bool condition, std::string value) {
        condition ? set(name, std::move(value)) : remove(name);
    };

    set_if("TESS_FPS_LOG", s.fps_log, "1");
    set_if("TESS_PERF_CENSUS", s.performance_census, "1");
    set_if("TESS_PERF_PC_HISTOGRAM", s.performance_census && s.performance_histogram, "1");
    // Both ends are included. A rate outside 10 to 1000, or one that isn't finite, isn't clamped:
    // the limit is dropped, and TESS_SINGLE_VI with it.
    const bool fps_limit =
        s.custom_fps && std::isfinite(*s.custom_fps) && *s.custom_fps >= 10.0 && *s.custom_fps <= 1000.0;
    set_if("TESS_FPS_LIMIT", fps_limit, fps_limit ? shortest_decimal(*s.custom_fps) : "");
    set_if("TESS_SINGLE_VI", fps_limit, "1");
    set("TESS_RENDER_WAIT", s.frame_pacing ? "timer" : "cv");
    set("TESS_RENDER_WAIT_FILE", env_path(render_wait));
    set_if("TESS_NO_CAMERA_GLIDE", !s.camera_glide, "1");
    // Zero stands for the default of 200 and anything above 500 is cut to 500, so 120 stays 120
    // and 800 becomes 500.
    std::uint32_t glide_ms = s.camera_glide_ms == 0 ? 200 : std::min<std::uint32_t>(s.camera_glide_ms, 500);
    set_if("TESS_CAMERA_GLIDE_MS", s.camera_glide, std::to_string(glide_ms));
    set_if("TESS_DIRECT_FIFO", s.direct_fifo, "1");
    // Only these four spellings are passed on; any other text removes the variable.
    const bool batching = s.gx_batching == "adaptive4" || s.gx_batching == "adaptive8" || s.gx_batching == "fixed4" ||
                          s.gx_batching == "fixed8";
    set_if("TESS_GX_BATCHING", batching, s.gx_batching);
    set_if("TESS_VSYNC", s.vsync, "1");
    set_if("TESS_SYNC_GPU", s.safe_gpu_sync, "1");
    set("TESS_WALLTB", "1");
    set("TESS_INPUT_MAP", env_path(input_map));
    // The same path write_prompt_pack wrote to. When that failed the variable is removed, so a
    // pack left by an earlier launch isn't used.
    set_if("TESS_PROMPT_PACK", prompt_pack_written, env_path(profile / "button-prompts.bin"));
    set("TESS_INPUT_MAP_DIR", env_path(profile / "input-maps"));
    {
        std::error_code ignored;  // the runtime reports a missing states folder itself
        fs::create_directories(context.states_dir, ignored);
        set("TESS_STATE_DIR", env_path(context.states_dir));
    }
    if (auto marker = read_text_file(context.game_dir / paths::k_ready_marker_name, k_short_value_file_limit)) {
        std::string_view digest = trim_unicode(*marker);
        // Checks only the length after trimming, not that the characters are hex digits.
        if (code_points(digest) == 64) set("TESS_DOL_SHA256", std::string(digest));
    }
    set_if("TESS_LOAD_STATE", context.load_state.has_value(), context.load_state ? env_path(*context.load_state) : "");
    if (cache) set("TESS_PROGRAM_CACHE_DIR", env_path(*cache));
    // The speed is passed only above normal, so 1.5 becomes 1.50, while 1.0 or less removes the
    // variable.
    set_if("TESS_TURBO", s.game_speed > 1.0, fixed_decimals(s.game_speed, 2));
    set_if("TESS_ANISO", s.anisotropy >= 2, std::to_string(s.anisotropy));
    set_if("TESS_WINDOW_MODE", s.display_mode == "borderless", "borderless");

    ProcessDescription description;
    description.program = runtime;
    // The order matters: the game folder comes first, then the configuration file, and
    // start_game_process hands them on unchanged.
    description.arguments = {env_path(context.game_dir), env_path(config)};
    description.working_folder = profile;
    description.environment = std::move(env);
    return description;
}

}  // namespace quarn::launch
