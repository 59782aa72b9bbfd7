// Handlers of the core commands: the state view, folders, settings and disc inspection.
#include "app/commands_core.h"

#include "app/state_feed.h"
#include "paths/paths.h"
#include "build/pack/builder_pack.h"
#include "disc/inspect/inspect.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/files.h"
#include "texts/texts.h"
#include "util/json_merge.h"

namespace quarn::app {
namespace fs = std::filesystem;

namespace {

// Builds the JSON picture of the launcher's state and carries out the settings, folder and disc
// commands around it. The state view works from one settings copy and one resolved set of folders,
// and hands these on to the RuntimeFacts callbacks. The setters hold the settings mutex from their
// first use of the live record until it is stored, so another setter cannot change it in between.
// Full and merged saves normalise the new record first and switch the text language once it is
// stored. Both disc commands end in the same inspection and the same JSON form.
settings::SettingsPaths settings_paths() { return {paths::settings_path(), paths::profile_dir()}; }

}  // namespace

// Three cases: a test URL replaces the build's own source, an empty test URL means no source at
// all, and an unset one falls through to the build's source.
std::optional<std::string> launcher_pack_source(const TestSwitches& test) {
    if (const auto& url = test.builder_manifest_url)
        return url->empty() ? std::nullopt : std::optional<std::string>(*url);
    return build::builder_pack_source();
}

// Starts from the default search and changes just what the test switches cover, so other defaults
// stay as the build module set them.
build::BuilderSearch launcher_builder_search(const TestSwitches& test) {
    build::BuilderSearch search = build::default_builder_search();
    // A testing build always finds the checkout's builder; this shows it as a player's launcher
    // with no builder beside it.
    if (test.no_dev_builder) {
        // Both development entries have to go: with one left, the search could still find
        // something from the checkout.
        search.development_root.reset();
        search.packs.development_pack.reset();
    }
    search.pack_source = launcher_pack_source(test);
    search.https = {test.https_stall_seconds, test.https_authority};
    return search;
}

Json state_view(AppState& state, const RuntimeFacts& facts) {
    auto copy = state.settings_copy();
    // The folders, the active release and the readiness marker are read once for the whole view.
    const paths::Folders folders = paths::resolve_folders();
    const std::string marker = paths::ready_marker_text(folders);
    const bool ready = paths::game_ready(folders, marker);
    Json view;
    view["settings"] = settings::settings_to_json(copy);
    view["data_dir"] = path_text(folders.data);
    view["game_ready"] = ready;
    view["game_dir"] = path_text(folders.game());
    view["runtime_embedded"] = false;
    auto runtime = facts.runtime(copy, folders, marker);
    view["runtime_ready"] = runtime.ready;
    view["runtime_label"] = runtime.label;
    view["builder_available"] = facts.builder_available(state, folders);
    view["builder_pack_downloadable"] = launcher_pack_source(state.test).has_value();
    view["building"] = state.building->load();
    view["running"] = facts.game_running(state);
    view["version"] = k_version;
    // Without a ready game the callback gets an empty marker, even if some marker text was read,
    // so no build is matched to a half-prepared game.
    auto built = facts.built_runtime(folders, ready ? std::string_view(marker) : std::string_view());
    view["built_runtime"] = built ? Json(path_text(*built)) : Json(nullptr);
    // Whether there is anything to delete, prepared completely or not.
    std::error_code ec;
    // The error_code overload of exists does not throw; a folder that cannot be examined counts as
    // absent.
    view["game_files"] = ready || fs::exists(folders.game(), ec);
    add_activity(state, view);
    return view;
}

// Any other name, a misspelt one included, gives the data folder, so callers get no error for an
// unknown name.
fs::path folder_for(std::string_view which) {
    if (which == "game") return paths::game_dir();
    if (which == "profile") return paths::profile_dir();
    if (which == "states") return paths::states_dir();
    return paths::data_dir();
}

// The result tells just whether the file explorer was started, not whether the folder could be
// created.
Status open_folder(std::string_view which) {
    fs::path folder = folder_for(which);
    ignore_failure(create_folders(folder));  // a missing folder shows up as the explorer's own error
    return platform::start_detached(platform::file_explorer_program(), {path_string(folder)});
}

Status save_settings(AppState& state, const settings::Settings& decoded) {
    // Normalising needs no shared state, so it runs before the lock; a record it rejects leaves
    // the live settings untouched.
    TRY_ASSIGN(auto next, settings::normalise_for_save(decoded));
    std::lock_guard lock(state.settings.mutex);
    TRY(settings::apply_settings(state.settings.value, next, settings_paths()));
    follow_launcher_language(state.settings.value);
    return {};
}

// The view returned may point into `settings`, so use it before that record changes or goes away.
std::string_view launcher_language(const settings::Settings& settings) {
    if (settings.launcher_language != "system") return settings.launcher_language;
    return texts::language_for(platform::preferred_ui_languages());
}

void follow_launcher_language(const settings::Settings& settings) { texts::use_language(launcher_language(settings)); }

Status save_settings_changes(AppState& state, const Json& base, const Json& mine) {
    auto invalid = [](std::string_view key, const std::string& error) {
        return fail("invalid args `" + std::string(key) + "` for command `save_settings`: " + error);
    };
    // Both arguments are decoded before the merge just to be checked, so that an error can name
    // the one at fault.
    if (auto decoded = settings::decode_settings(mine); !decoded) return invalid("settings", decoded.error());
    if (auto decoded = settings::decode_settings(base); !decoded) return invalid("base", decoded.error());
    std::lock_guard lock(state.settings.mutex);
    // The current record is read under the lock. Example: `base` and `mine` both hold a
    // camera_glide_ms of 200, `mine` turns frame_pacing on, and another view has since stored 300.
    // The result has frame_pacing on and keeps 300.
    auto merged =
        settings::decode_settings(merge_changes(base, mine, settings::settings_to_json(state.settings.value)));
    // The merged record mixes fields from two sources, so it is decoded anew; it has no argument
    // of its own and is reported under `settings`.
    if (!merged) return invalid("settings", merged.error());
    TRY_ASSIGN(auto next, settings::normalise_for_save(*merged));
    TRY(settings::apply_settings(state.settings.value, next, settings_paths()));
    follow_launcher_language(state.settings.value);
    return {};
}

Status set_frame_pacing(AppState& state, bool enabled) {
    std::lock_guard lock(state.settings.mutex);
    // The change is made on a copy, so apply_settings receives both the record in force and the
    // one wanted.
    auto next = state.settings.value;
    next.frame_pacing = enabled;
    return settings::apply_settings(state.settings.value, next, settings_paths());
}

Status set_camera_glide(AppState& state, bool enabled, std::uint32_t milliseconds) {
    std::lock_guard lock(state.settings.mutex);
    auto next = state.settings.value;
    next.camera_glide = enabled;
    // Caps the glide at 500 ms: 800 is stored as 500, while 250 and 0 pass unchanged.
    next.camera_glide_ms = std::min<std::uint32_t>(milliseconds, 500);
    return settings::apply_settings(state.settings.value, next, settings_paths());
}

Status set_start_direct(AppState& state, bool direct) {
    std::lock_guard lock(state.settings.mutex);
    state.settings.value.start_direct = direct;
    return settings::write_settings_file(paths::settings_path(), state.settings.value);
}

Result<Json> pick_iso(Host& host) {
    FileFilter filter{disc::disc_filter_name(), {}};
    for (const char* ext : disc::k_disc_extensions) filter.extensions.emplace_back(ext);
    TRY_ASSIGN(auto chosen, host.pick_file(filter));
    // Cancelling the picker is not an error: the answer is null.
    if (!chosen) return Json(nullptr);
    // The page keeps the path as text in the settings; a different path must not come back.
    if (path_from_text(path_text(*chosen)) != *chosen)
        return fail(
            texts::tr("The path of {path} is not valid UTF-8, so the launcher could not remember it. Rename the "
                      "file or its folder.",
                      {{"path", path_text(*chosen)}}));
    TRY_ASSIGN(auto info, disc::inspect_disc(*chosen));
    return disc::iso_info_json(info);
}

// Takes the path as text, the form in which the page keeps it, so a disc picked earlier can be
// inspected again without a dialog.
Result<Json> inspect_iso(const std::string& path) {
    TRY_ASSIGN(auto info, disc::inspect_disc(path_from_text(path)));
    return disc::iso_info_json(info);
}

}  // namespace quarn::app
