// The core command handlers, callable directly by tests and registered in the command table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "paths/paths.h"
#include "app/dispatcher.h"
#include "app/host.h"

namespace quarn::app {

inline constexpr const char* k_version = QUARN_VERSION;

struct RuntimeStatus {
    bool ready = false;
    std::string label;
};

// Facts owned by the build and launch subsystems, looked up when the state view is built.
// What the state view asks of the builds and the builder, on the command's folders (`marker` is
// the readiness marker's text, read once; empty when the game is not ready).
struct RuntimeFacts {
    std::function<RuntimeStatus(const settings::Settings&, const paths::Folders&, std::string_view marker)> runtime;
    // The current build for the prepared game, whatever the settings point at: a custom runtime
    // hides it, and clearing that runtime has to bring it back even on a page that never saw it.
    std::function<std::optional<std::filesystem::path>(const paths::Folders&, std::string_view marker)> built_runtime;
    std::function<bool(AppState&, const paths::Folders&)> builder_available;
    std::function<bool(AppState&)> game_running;
};

RuntimeFacts launcher_runtime_facts();

Json state_view(AppState& state, const RuntimeFacts& facts);
std::filesystem::path folder_for(std::string_view which);
Status open_folder(std::string_view which);
Status save_settings(AppState& state, const settings::Settings& decoded);
// The language of the launcher's texts for these settings: the one chosen, else the system's.
std::string_view launcher_language(const settings::Settings& settings);
// Makes every later text of this process speak `launcher_language(settings)`.
void follow_launcher_language(const settings::Settings& settings);
// A save from a view that may be behind: only the fields that lead from `base` (the record the
// view showed) to `mine` are stored over the current record, so what another view saved stays.
// Both are the JSON form; a text that does not decode names the argument it came in.
Status save_settings_changes(AppState& state, const Json& base, const Json& mine);
Status set_frame_pacing(AppState& state, bool enabled);
Status set_camera_glide(AppState& state, bool enabled, std::uint32_t milliseconds);
Status set_start_direct(AppState& state, bool direct);
Result<Json> pick_iso(Host& host);
Result<Json> inspect_iso(const std::string& path);

}  // namespace quarn::app
