// The table of every command the page can call: name, kind, argument decoding, handler.
#include "app/commands_core.h"
#include "app/dispatcher.h"
#include "app/paths.h"
#include "util/files.h"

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

bool inside_builds_folder(const fs::path& path) {
    auto builds = builds_dir().lexically_normal();
    auto candidate = path.lexically_normal();
    auto b = builds.begin(), c = candidate.begin();
    for (; b != builds.end(); ++b, ++c) {
        if (b->empty() && std::next(b) == builds.end()) break;  // trailing separator
        if (c == candidate.end() || *b != *c) return false;
    }
    return true;
}

}  // namespace

RuntimeFacts launcher_runtime_facts() {
    RuntimeFacts facts;
    facts.runtime = [](const settings::Settings& s) -> RuntimeStatus {
        if (!s.runtime_override) return {false, "no runtime embedded"};
        fs::path runtime = path_from_text(*s.runtime_override);
        if (inside_builds_folder(runtime)) return {false, "built from your disc"};
        std::error_code ec;
        bool exists = fs::exists(runtime, ec);
        return {!ec && exists, "custom runtime"};
    };
    facts.builder_available = [] { return false; };
    facts.game_running = [](AppState&) { return false; };
    return facts;
}

std::vector<Command> launcher_commands() {
    std::vector<Command> table;
    auto add = [&](std::string name, Kind kind, std::function<Result<Answer>(Call&)> handler) {
        table.push_back(Command{std::move(name), kind, std::move(handler)});
    };

    add("get_state", Kind::Async, [](Call& c) -> Result<Answer> {
        return Answer(state_view(c.state, launcher_runtime_facts()));
    });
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
    return table;
}

}  // namespace quarn::app
