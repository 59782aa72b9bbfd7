// The table of every command the page can call: name, kind, argument decoding, handler.
#include <future>
#include <thread>

#include "app/commands_core.h"
#include "app/dispatcher.h"
#include "paths/paths.h"
#include "build/builder_identity.h"
#include "disc/prepare.h"
#include "build/builder_run.h"
#include "launch/launch.h"
#include "savestates/savestates.h"
#include "title_art/title_art.h"
#include "platform/files.h"

namespace quarn::app {
namespace fs = std::filesystem;

namespace {

Answer null_answer() { return Json(nullptr); }

Result<Answer> as_answer(Status status) {
    if (!status) return fail(status.error());
    return null_answer();
}

Result<Answer> as_answer(Result<Json> result) {
    if (!result) return fail(result.error());
    return Answer(std::move(*result));
}

// The logo is recomposed on its own thread so a slow composition never holds a command worker
// that other calls wait for.
Result<Bytes> get_logo(AppState& state) {
    if (!paths::game_ready()) return fail("The game is not prepared yet.");
    auto iso_path = state.settings_copy().iso_path;
    auto refreshed = std::async(std::launch::async, [iso_path] {
        return title_art::refresh_title_art(paths::game_dir(), iso_path, title_art::supported_release_facts());
    });
    TRY(refreshed.get());
    auto logo = title_art::read_logo(paths::game_dir());
    if (!logo) return fail("No composed logo yet.");
    return std::move(*logo);
}

Json string_list(const std::vector<std::string>& lines) {
    Json out = Json::array();
    for (const auto& line : lines) out.push_back(line);
    return out;
}

}  // namespace

RuntimeFacts launcher_runtime_facts() {
    RuntimeFacts facts;
    facts.runtime = [](const settings::Settings& s) {
        return RuntimeStatus{build::runtime_ready(s), build::runtime_label(s)};
    };
    facts.builder_available = [] { return build::find_builder_root().has_value(); };
    facts.game_running = [](AppState& state) { return launch::is_game_running(*state.game_process); };
    return facts;
}

std::vector<Command> launcher_commands() {
    std::vector<Command> table;
    auto add = [&](std::string name, Kind kind, std::function<Result<Answer>(Call&)> handler) {
        table.push_back(Command{std::move(name), kind, std::move(handler)});
    };

    add("get_state", Kind::Async,
        [](Call& c) -> Result<Answer> { return Answer(state_view(c.state, launcher_runtime_facts())); });
    add("open_folder", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto which, c.string_arg("which"));
        return as_answer(open_folder(which));
    });
    add("save_settings", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto value, c.value_arg("settings"));
        auto decoded = settings::decode_settings(value);
        if (!decoded) return fail(c.invalid("settings", decoded.error()));
        return as_answer(save_settings(c.state, *decoded));
    });
    add("set_frame_pacing", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto enabled, c.bool_arg("enabled"));
        return as_answer(set_frame_pacing(c.state, enabled));
    });
    add("set_camera_glide", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto enabled, c.bool_arg("enabled"));
        TRY_ASSIGN(auto milliseconds, c.u32_arg("milliseconds"));
        return as_answer(set_camera_glide(c.state, enabled, milliseconds));
    });
    add("set_start_direct", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto direct, c.bool_arg("direct"));
        return as_answer(set_start_direct(c.state, direct));
    });
    add("pick_iso", Kind::Async, [](Call& c) -> Result<Answer> { return as_answer(pick_iso(c.host)); });
    add("inspect_iso", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto path, c.string_arg("path"));
        return as_answer(inspect_iso(path));
    });
    add("prepare_game", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto iso, c.string_arg("iso"));
        return as_answer(disc::prepare_game(c.state.prepare(), c.events, path_from_text(iso)));
    });
    add("reset_game_files", Kind::Sync,
        [](Call& c) -> Result<Answer> { return as_answer(disc::reset_game_files(c.state.prepare())); });
    add("get_logo", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto bytes, get_logo(c.state));
        return Answer(std::move(bytes));
    });
    add("build_runtime", Kind::Async,
        [](Call& c) -> Result<Answer> { return as_answer(build::build_runtime(c.state.build(), c.events)); });
    add("launch_game", Kind::Async, [](Call& c) -> Result<Answer> {
        launch::LaunchRequest request;
        TRY_ASSIGN(request.state_id, c.optional_string_arg("stateId"));
        TRY_ASSIGN(request.episode, c.optional_string_arg("episode"));
        TRY_ASSIGN(request.skip_menus, c.optional_bool_arg("skipMenus"));
        return as_answer(launch::launch_game(c.state.game(), c.events, request));
    });
    add("stop_game", Kind::Sync,
        [](Call& c) -> Result<Answer> { return Answer(Json(launch::stop_game(*c.state.game_process))); });
    add("game_running", Kind::Sync,
        [](Call& c) -> Result<Answer> { return Answer(Json(launch::is_game_running(*c.state.game_process))); });
    add("get_logs", Kind::Sync,
        [](Call& c) -> Result<Answer> { return Answer(string_list(launch::get_logs(*c.state.game_log))); });
    add("list_states", Kind::Async, [](Call&) -> Result<Answer> {
        return Answer(
            savestates::states_json(savestates::list_states(paths::states_dir(), paths::ready_marker_text())));
    });
    add("delete_state", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto id, c.string_arg("id"));
        return as_answer(savestates::delete_state(paths::states_dir(), id));
    });
    return table;
}

}  // namespace quarn::app
