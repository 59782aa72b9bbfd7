// The table of every command the page can call: name, kind, argument decoding, handler.
#include <thread>

#include "app/commands_core.h"
#include "app/commands_saves.h"
#include "app/dispatcher.h"
#include "app/state_feed.h"
#include "paths/paths.h"
#include "prompts/prompts.h"
#include "build/identity/builder_identity.h"
#include "controls/gamepads.h"
#include "controls/input_map.h"
#include "controls/setup.h"
#include "disc/inspect/inspect.h"
#include "disc/prepare/game_check.h"
#include "disc/prepare/prepare.h"
#include "game_files/game_files.h"
#include "episodes/chapters.h"
#include "build/run/builder_run.h"
#include "launch/launch.h"
#include "savestates/savestates.h"
#include "soundtrack/soundtrack.h"
#include "title_art/title_art.h"
#include "platform/disc_places.h"
#include "platform/files.h"
#include "texts/texts.h"
#include "util/json_merge.h"
#include "util/text.h"
#include "util/test_switches.h"

namespace quarn::app {
namespace fs = std::filesystem;

namespace {

// Success with nothing to report. The bridge dumps it as the body null with status 200, so a page
// call that returns no value still gets valid JSON.
Answer null_answer() { return Json(nullptr); }

// Turns a Status into the handler's return type. The error text passes through unchanged and
// on_body in the bridge sends it as a JSON string with status 400; success becomes null.
Result<Answer> as_answer(Status status) {
    if (!status) return fail(status.error());
    return null_answer();
}

// Same for calls that give back JSON. The overload is picked by the argument's type, so a handler
// can wrap either kind of result in the same way. The value is moved out, which spares a copy of a
// large record.
Result<Answer> as_answer(Result<Json> result) {
    if (!result) return fail(result.error());
    return Answer(std::move(*result));
}

// Runs on the async pool (get_logo is an async command), so a slow composition holds one of its
// workers and none of the sync commands.
Result<Bytes> get_logo(AppState& state) {
    if (!paths::game_ready()) return fail(texts::tr("The game is not prepared yet."));
    auto iso_path = state.settings_copy().iso_path;
    TRY(title_art::refresh_title_art(paths::game_dir(), iso_path, title_art::supported_release_facts()));
    auto logo = title_art::read_logo(paths::game_dir());
    if (!logo) return fail(texts::tr("No composed logo yet."));
    return std::move(*logo);
}

// Track ids as the page sends them: unsigned integers.
Result<std::uint64_t> track_id(const Call& c, std::string_view key, const Json& value) {
    // The JSON type is tested before the conversion because get() casts between number types: -1
    // would become 18446744073709551615 and 2.5 would become 2. A parsed 7 passes; -1, 7.0 and the
    // string "7" are refused.
    if (!value.is_number_unsigned()) return fail(c.invalid(key, "expected an unsigned integer"));
    return value.get<std::uint64_t>();
}

// Keeps the page's order and any duplicates, and an empty array gives an empty list. One bad item
// fails the whole call, so the caller never works on part of a selection.
Result<std::vector<std::uint64_t>> track_ids(const Call& c, const Json& value) {
    if (!value.is_array()) return fail(c.invalid("ids", "expected an array of unsigned integers"));
    std::vector<std::uint64_t> ids;
    for (const auto& item : value) {
        // The key is passed on as "ids", so the error for a bad item names the argument the page
        // sent.
        TRY_ASSIGN(auto id, track_id(c, "ids", item));
        ids.push_back(id);
    }
    return ids;
}

// A folder typed by the player: it must be there already, so a slip of the keyboard does not
// make folders somewhere unexpected.
Result<std::optional<fs::path>> typed_folder(const std::string& text) {
    if (text.empty()) return fail(texts::tr("Type the folder to export to."));
    fs::path folder = path_from_text(text);
    std::error_code ec;
    auto status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found || ec)
        return fail(texts::tr("There is no folder at {path}.", {{"path", text}}));
    if (status.type() != fs::file_type::directory) return fail(texts::tr("{path} is not a folder.", {{"path", text}}));
    return std::optional<fs::path>(folder);
}

// Starts from an explicit array, so no lines gives [] and not null. Bytes that are not valid UTF-8
// are replaced later, when the bridge dumps the answer.
Json string_list(const std::vector<std::string>& lines) {
    Json out = Json::array();
    for (const auto& line : lines) out.push_back(line);
    return out;
}

// Stores the setup and rewrites the files that follow it; the settings lock is held throughout so
// two saves never interleave their files and a launch sees the old or the new setup whole. With a
// `base` (the setup the view's edit started from) only what that view changed is stored over the
// current setup, so a binding saved in another view stays.
Result<Answer> save_controls(Call& c) {
    TRY_ASSIGN(const Json& value, c.value_arg("controls"));
    auto setup = controls::read_setup(value);
    if (!setup) return fail(c.invalid("controls", setup.error()));
    const Json* base = c.optional_value_arg("base");
    if (base) {
        if (auto read = controls::read_setup(*base); !read) return fail(c.invalid("base", read.error()));
    }
    std::lock_guard lock(c.state.settings.mutex);
    auto& current = c.state.settings.value;
    if (base) {
        auto merged = controls::read_setup(merge_changes(*base, value, controls::setup_to_json(current.controls)));
        if (!merged) return fail(c.invalid("controls", merged.error()));
        setup = std::move(merged);
    }
    current.controls = *setup;
    TRY(settings::write_settings_file(paths::settings_path(), current));
    TRY(controls::write_input_maps(paths::profile_dir(), *setup, current.input_mode, current.button_prompts));
    // A running game reads the pack again, so its prompts follow the new bindings at once.
    TRY(prompts::refresh_prompt_pack(paths::game_dir(), paths::profile_dir(), *setup));
    return null_answer();
}

// Every view hears of a change a command made, whatever its outcome.
std::function<Result<Answer>(Call&)> announcing(std::function<Result<Answer>(Call&)> handler) {
    return [handler = std::move(handler)](Call& c) {
        auto answer = handler(c);
        announce_change(c.state, c.events);
        return answer;
    };
}

// A preparation or build: every view hears when it starts, sees its progress, and learns how it ended.
Status run_step(Call& c, Step step, const std::function<Status(std::function<void()>)>& run) {
    bool started = false;
    auto status = run([&] {
        started = true;
        step_started(c.state, c.events, step);
    });
    // A refusal (one already running) is no outcome of its own: the running one's stays.
    if (started) step_ended(c.state, c.events, step, status);
    return status;
}

// The pad pictures of one family as data URLs by input name, for the page's controller hints.
Result<Answer> prompt_pictures(Call& c) {
    TRY_ASSIGN(auto name, c.string_arg("family"));
    controls::PadFamily family;
    if (name == "xbox")
        family = controls::PadFamily::Xbox;
    else if (name == "playstation")
        family = controls::PadFamily::PlayStation;
    else
        return fail(c.invalid("family", "expected \"xbox\" or \"playstation\""));
    Json out = Json::object();
    for (const auto& key : prompts::library_keys(family)) {
        auto png = prompts::library_picture(family, key);
        if (!png.empty()) out[key] = "data:image/png;base64," + base64_encode(png);
    }
    return Answer(std::move(out));
}

#ifdef QUARN_TESTING
// Virtual controllers for the page tests, driven through the bridge on machines without devices.
Result<Answer> test_gamepad(Call& c) {
    Json args = Json::object();
    for (const char* key :
         {"action", "name", "vendor", "product", "id", "button", "axis", "value", "kind", "percent"}) {
        if (auto value = c.value_arg(key)) args[key] = value->get();
    }
    TRY_ASSIGN(auto action, controls::pad_test_action(args));
    TRY_ASSIGN(Json answer, c.state.gamepads.tests->run(std::move(action)));
    return Answer(std::move(answer));
}
#endif

}  // namespace

RuntimeFacts launcher_runtime_facts() {
    RuntimeFacts facts;
    facts.runtime = [](const settings::Settings& s, const paths::Folders& folders, std::string_view marker) {
        return RuntimeStatus{build::runtime_ready(s, folders.builds(), marker),
                             build::runtime_label(s, folders.builds())};
    };
    facts.built_runtime = [](const paths::Folders& folders,
                             std::string_view marker) -> std::optional<std::filesystem::path> {
        // Only a verified game has a build to offer; the marker then names its main.dol.
        if (marker.empty()) return std::nullopt;
        return build::current_build(folders.builds(), marker);
    };
    facts.builder_available = [](AppState& state, const paths::Folders& folders) {
        return state.builder_lookup.find(folders.data, [&state] { return state.builder_search(); }).has_value();
    };
    facts.game_running = [](AppState& state) { return launch::is_game_running(*state.game_process); };
    return facts;
}

std::vector<Command> launcher_commands() {
    std::vector<Command> table;
    auto add = [&](std::string name, Kind kind, std::function<Result<Answer>(Call&)> handler) {
        table.push_back(Command{std::move(name), kind, std::move(handler)});
    };
    // What a one-shot run of a command needs beyond the state (the rest need nothing).
    auto needs = [&](std::string_view name, Needs what) {
        for (auto& command : table)
            if (command.name == name) command.needs = what;
    };

    add("get_state", Kind::Async, [](Call& c) -> Result<Answer> {
        Json view = state_view(c.state, launcher_runtime_facts());
        view["window"] = c.host.in_window();
        view["file_dialogs"] = c.host.shows_dialogs();
        return Answer(std::move(view));
    });
    // The page's texts in the launcher's language, asked for once as the page starts.
    add("page_texts", Kind::Sync, [](Call&) -> Result<Answer> { return Answer(texts::page_catalogue()); });
    add("open_folder", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto which, c.string_arg("which"));
        return as_answer(open_folder(which));
    });
    add("save_settings", Kind::Sync, announcing([](Call& c) -> Result<Answer> {
            TRY_ASSIGN(const Json& value, c.value_arg("settings"));
            if (const Json* base = c.optional_value_arg("base"))
                return as_answer(save_settings_changes(c.state, *base, value));
            auto decoded = settings::decode_settings(value);
            if (!decoded) return fail(c.invalid("settings", decoded.error()));
            return as_answer(save_settings(c.state, *decoded));
        }));
    add("set_frame_pacing", Kind::Sync, announcing([](Call& c) -> Result<Answer> {
            TRY_ASSIGN(auto enabled, c.bool_arg("enabled"));
            return as_answer(set_frame_pacing(c.state, enabled));
        }));
    add("set_camera_glide", Kind::Sync, announcing([](Call& c) -> Result<Answer> {
            TRY_ASSIGN(auto enabled, c.bool_arg("enabled"));
            TRY_ASSIGN(auto milliseconds, c.u32_arg("milliseconds"));
            return as_answer(set_camera_glide(c.state, enabled, milliseconds));
        }));
    add("set_start_direct", Kind::Sync, announcing([](Call& c) -> Result<Answer> {
            TRY_ASSIGN(auto direct, c.bool_arg("direct"));
            return as_answer(set_start_direct(c.state, direct));
        }));
    add("pick_iso", Kind::Async, [](Call& c) -> Result<Answer> { return as_answer(pick_iso(c.host)); });
    add("inspect_iso", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto path, c.string_arg("path"));
        return as_answer(inspect_iso(path));
    });
    add("prepare_game", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto iso, c.string_arg("iso"));
        return as_answer(run_step(c, Step::prepare, [&](std::function<void()> started) {
            auto shared = c.state.prepare();
            shared.started = std::move(started);
            return disc::prepare_game(shared, c.events, path_from_text(iso));
        }));
    });
    add("find_discs", Kind::Async, [](Call&) -> Result<Answer> {
        return Answer(Json(disc::disc_search_json(disc::find_discs(platform::disc_places()))));
    });
    add("verify_game", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto check, disc::verify_game(c.state.prepare(), c.events));
        return Answer(Json(game_files::check_json(check)));
    });
    add("repair_game", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto check, disc::repair_game(c.state.prepare(), c.events));
        return Answer(Json(game_files::check_json(check)));
    });
    add("reset_game_files", Kind::Sync,
        announcing([](Call& c) -> Result<Answer> { return as_answer(disc::reset_game_files(c.state.prepare())); }));
    add("get_logo", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto bytes, get_logo(c.state));
        return Answer(std::move(bytes));
    });
    add("build_runtime", Kind::Async, [](Call& c) -> Result<Answer> {
        return as_answer(run_step(c, Step::build, [&](std::function<void()> started) {
            auto shared = c.state.build();
            shared.started = std::move(started);
            return build::build_runtime(shared, c.events, c.state.builder_search());
        }));
    });
    add("launch_game", Kind::Async, announcing([](Call& c) -> Result<Answer> {
            launch::LaunchRequest request;
            TRY_ASSIGN(request.state_id, c.optional_string_arg("stateId"));
            TRY_ASSIGN(request.episode, c.optional_string_arg("episode"));
            TRY_ASSIGN(request.skip_menus, c.optional_bool_arg("skipMenus"));
            return as_answer(launch::launch_game(c.state.game(), c.events, request));
        }));
    add("stop_game", Kind::Sync,
        [](Call& c) -> Result<Answer> { return Answer(Json(launch::stop_game(*c.state.game_process))); });
    add("game_running", Kind::Sync,
        [](Call& c) -> Result<Answer> { return Answer(Json(launch::is_game_running(*c.state.game_process))); });
    add("get_logs", Kind::Sync, [](Call& c) -> Result<Answer> {
        // With `after` (a count of the run's lines), only the lines appended since, and the count
        // now: the page's "Clear" holds across a reopen, a reload and the game's next start.
        if (c.optional_value_arg("after")) {
            TRY_ASSIGN(auto after, c.u64_arg("after"));
            auto held = output::lines_after(*c.state.game_log, after);
            return Answer(Json{{"lines", string_list(held.lines)}, {"appended", held.appended}});
        }
        return Answer(string_list(launch::get_logs(*c.state.game_log)));
    });
    add("list_chapters", Kind::Sync, [](Call&) -> Result<Answer> {
        return Answer(episodes::chapters_json(episodes::list_chapters(episodes::menu_archive_path(paths::game_dir()))));
    });
    add("list_states", Kind::Async, [](Call&) -> Result<Answer> {
        return Answer(
            savestates::states_json(savestates::list_states(paths::states_dir(), paths::ready_marker_text())));
    });
    add("list_gamepads", Kind::Sync,
        [](Call& c) -> Result<Answer> { return Answer(controls::list_gamepads(*c.state.gamepads.pads)); });
    add("begin_capture", Kind::Sync, [](Call& c) -> Result<Answer> {
        controls::begin_capture(*c.state.gamepads.capture);
        return null_answer();
    });
    add("poll_capture", Kind::Sync, [](Call& c) -> Result<Answer> {
        auto caught = controls::poll_capture(*c.state.gamepads.capture);
        return Answer(caught ? Json(*caught) : Json(nullptr));
    });
    add("cancel_capture", Kind::Sync, [](Call& c) -> Result<Answer> {
        controls::cancel_capture(*c.state.gamepads.capture);
        return null_answer();
    });
    add("save_controls", Kind::Sync, announcing(save_controls));
    add("prompt_pictures", Kind::Sync, prompt_pictures);
    add("controller_vocabulary", Kind::Sync,
        [](Call&) -> Result<Answer> { return Answer(controls::vocabulary_json()); });
    add_save_commands(table);
#ifdef QUARN_TESTING
    if (test_switches().virtual_gamepads) add("test_gamepad", Kind::Async, test_gamepad);
#endif
    add("list_soundtrack", Kind::Async, [](Call&) -> Result<Answer> {
        if (!paths::game_ready())
            return fail(texts::tr("Prepare your game first. The soundtrack is read from your disc files."));
        TRY_ASSIGN(auto tracks, soundtrack::read_catalogue(paths::game_dir()));
        return Answer(soundtrack::tracks_json(tracks));
    });
    add("get_track_wav", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(const Json& value, c.value_arg("id"));
        TRY_ASSIGN(auto id, track_id(c, "id", value));
        if (!paths::game_ready()) return fail(texts::tr("Prepare your game first."));
        TRY_ASSIGN(auto wav, soundtrack::track_wav_stream(paths::game_dir(), id));
        return Answer(std::move(wav));
    });
    add("export_tracks", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(const Json& value, c.value_arg("ids"));
        TRY_ASSIGN(auto ids, track_ids(c, value));
        if (!paths::game_ready()) return fail(texts::tr("Prepare your game first."));
        // A folder typed where no folder picker can be shown, else the picker's answer.
        TRY_ASSIGN(auto typed, c.optional_string_arg("folder"));
        std::optional<fs::path> folder;
        if (typed) {
            TRY_ASSIGN(folder, typed_folder(*typed));
        } else {
            TRY_ASSIGN(folder, c.host.pick_folder());
            if (!folder) return null_answer();
        }
        TRY_ASSIGN(auto count, soundtrack::export_tracks(paths::game_dir(), *folder, ids, c.events));
        return Answer(Json(count));
    });

    needs("list_gamepads", Needs::FirstScan);
    for (std::string_view pads : {"begin_capture", "poll_capture", "cancel_capture", "test_gamepad"})
        needs(pads, Needs::Gamepads);
    needs("launch_game", Needs::GameExit);
    return table;
}

}  // namespace quarn::app
