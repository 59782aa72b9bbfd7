// The commands that keep the player's saves: backups, restore, undoing a deletion, export and import.
#include "app/commands_saves.h"

#include <chrono>
#include <ctime>
#include <iostream>

#include "app/commands_core.h"
#include "launch/launch.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "savestates/savestates.h"

namespace quarn::app {
namespace fs = std::filesystem;

namespace {

backups::Folders save_folders() { return {paths::profile_dir(), paths::backups_dir()}; }

backups::ExportOrigin origin_here() { return {paths::active_release().disc_id, paths::ready_marker_text(), k_version}; }

void note_failure(backups::BackupShared& shared, std::string text) {
    std::lock_guard lock(shared.failure_mutex);
    shared.last_failure = std::move(text);
}

// A game running, or one on its way: its saves are not ours to replace.
bool game_active(launch::GameProcessSlot& slot) {
    {
        std::lock_guard lock(slot.mutex);
        if (slot.launch_pending) return true;
    }
    return launch::is_game_running(slot);
}

Result<Json> list_backups(AppState& state) {
    std::lock_guard lock(state.backups->mutex);
    auto folders = save_folders();
    Json out;
    out["backups"] = backups::backups_json(backups::list_backups(folders));
    out["used_bytes"] = backups::store_bytes(folders);
    out["limit_bytes"] = state.backups->limit_bytes;
    std::lock_guard failure(state.backups->failure_mutex);
    out["last_failure"] = state.backups->last_failure.empty() ? Json(nullptr) : Json(state.backups->last_failure);
    return out;
}

Status restore_backup(AppState& state, const std::string& id) {
    if (game_active(*state.game_process)) return fail("Close the game before restoring saves.");
    std::lock_guard lock(state.backups->mutex);
    return backups::restore_backup(save_folders(), *state.backups, id);
}

// A deletion the page can undo: the saves are backed up first, and without that copy nothing is deleted.
Status delete_state(AppState& state, const std::string& id) {
    if (!savestates::is_valid_state_id(id)) return fail("Unknown save state.");
    std::lock_guard lock(state.backups->mutex);
    if (auto taken = backups::take_backup(save_folders(), *state.backups, "delete"); !taken)
        return fail("Could not keep a copy of this save state, so it was not deleted: " + taken.error());
    return savestates::delete_state(paths::states_dir(), id);
}

Status undo_delete_state(AppState& state, const std::string& id) {
    if (!savestates::is_valid_state_id(id)) return fail("Unknown save state.");
    std::lock_guard lock(state.backups->mutex);
    return backups::restore_state(save_folders(), id);
}

std::string export_file_name() {
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[64];
    std::strftime(text, sizeof text, "velmora-saves-%Y-%m-%d-%H%M.zip", &parts);
    return text;
}

// The page's call chooses a folder; a caller's path names the file, or a folder to put it in.
Result<Json> export_saves(Call& c) {
    TRY_ASSIGN(auto given, c.optional_string_arg("path"));
    fs::path target;
    if (given) {
        target = path_from_text(*given);
        if (folder_exists(target)) target /= export_file_name();
    } else {
        TRY_ASSIGN(auto folder, c.host.pick_folder());
        if (!folder) return Json(nullptr);
        target = *folder / export_file_name();
    }
    std::lock_guard lock(c.state.backups->mutex);
    TRY(backups::export_saves(save_folders(), *c.state.backups, origin_here(), target));
    return Json(path_text(target));
}

Result<Json> import_saves(Call& c) {
    TRY_ASSIGN(auto given, c.optional_string_arg("path"));
    TRY_ASSIGN(auto confirm, c.optional_bool_arg("confirm"));
    fs::path source;
    if (given) {
        source = path_from_text(*given);
    } else {
        TRY_ASSIGN(auto picked, c.host.pick_file(FileFilter{"Exported saves", {"zip"}}));
        if (!picked) return Json(nullptr);
        source = *picked;
    }
    if (game_active(*c.state.game_process)) return fail("Close the game before importing saves.");
    std::lock_guard lock(c.state.backups->mutex);
    TRY_ASSIGN(auto outcome,
               backups::import_saves(save_folders(), *c.state.backups, origin_here(), source, confirm.value_or(false)));
    if (!outcome.imported) {
        // A caller that named the file has its answer; the page asks the player and calls again.
        if (given) return fail(outcome.question + " (Call again with \"confirm\": true to import them.)");
        Json out;
        out["imported"] = false;
        out["question"] = outcome.question;
        out["path"] = path_text(source);
        return out;
    }
    Json out;
    out["imported"] = true;
    out["files"] = outcome.files;
    return out;
}

Result<Answer> as_answer(Status status) {
    if (!status) return fail(status.error());
    return Answer(Json(nullptr));
}

Result<Answer> as_answer(Result<Json> result) {
    if (!result) return fail(result.error());
    return Answer(std::move(*result));
}

}  // namespace

void recover_saves(AppState& state) {
    std::lock_guard lock(state.backups->mutex);
    if (auto recovered = backups::recover(save_folders()); !recovered) {
        std::cerr << "Could not finish an interrupted restore of your saves: " << recovered.error() << '\n';
        note_failure(*state.backups, "Could not finish an interrupted restore of your saves: " + recovered.error());
    }
}

void add_save_commands(std::vector<Command>& table) {
    auto add = [&](std::string name, Kind kind, std::function<Result<Answer>(Call&)> handler) {
        table.push_back(Command{std::move(name), kind, std::move(handler)});
    };
    add("delete_state", Kind::Sync, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto id, c.string_arg("id"));
        return as_answer(delete_state(c.state, id));
    });
    add("undo_delete_state", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto id, c.string_arg("id"));
        return as_answer(undo_delete_state(c.state, id));
    });
    add("list_backups", Kind::Async, [](Call& c) -> Result<Answer> { return as_answer(list_backups(c.state)); });
    add("restore_backup", Kind::Async, [](Call& c) -> Result<Answer> {
        TRY_ASSIGN(auto id, c.string_arg("id"));
        return as_answer(restore_backup(c.state, id));
    });
    add("export_saves", Kind::Async, [](Call& c) -> Result<Answer> { return as_answer(export_saves(c)); });
    add("import_saves", Kind::Async, [](Call& c) -> Result<Answer> { return as_answer(import_saves(c)); });
}

}  // namespace quarn::app
