// The commands that keep the player's saves: backups, restore, undoing a deletion, export and import.
#include "app/commands_saves.h"

#include "texts/texts.h"

#include <chrono>
#include <iostream>

#include "app/commands_core.h"
#include "disc/prepare/game_check.h"
#include "launch/launch.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "platform/system.h"
#include "util/text.h"
#include "savestates/savestates.h"

namespace quarn::app {
namespace fs = std::filesystem;

namespace {

// Carries out the save commands and the crash report, and registers them in the command table. A
// table entry reads its arguments, calls a function here and turns the outcome into an Answer
// through as_answer. Work on the backup store runs under the backups mutex, and folders are looked
// up anew for each operation. Restoring and importing are refused while a game runs or is being
// launched. A dialog the player cancels gives a null answer, not an error.
backups::Folders save_folders() { return {paths::profile_dir(), paths::backups_dir()}; }

// Export and import both pass this, so an archive is written and read against the same three
// facts: disc id, readiness marker and launcher version.
backups::ExportOrigin origin_here() { return {paths::active_release().disc_id, paths::ready_marker_text(), k_version}; }

// The failure text has its own mutex. Where both are needed, the backups mutex is taken first, as
// in recover_saves and list_backups; the reverse order could deadlock.
void note_failure(backups::BackupShared& shared, std::string text) {
    std::lock_guard lock(shared.failure_mutex);
    shared.last_failure = std::move(text);
}

// A game running, or one on its way: its saves are not ours to replace.
bool game_active(launch::GameProcessSlot& slot) {
    {
        // The inner scope releases the slot's mutex before is_game_running receives the slot,
        // leaving that function free to lock it.
        std::lock_guard lock(slot.mutex);
        if (slot.launch_pending) return true;
    }
    return launch::is_game_running(slot);
}

// One lock covers the listing and the size, so no other command here can change the store between
// the two figures.
Result<Json> list_backups(AppState& state) {
    std::lock_guard lock(state.backups->mutex);
    auto folders = save_folders();
    Json out;
    out["backups"] = backups::backups_json(backups::list_backups(folders));
    out["used_bytes"] = backups::store_bytes(folders);
    out["limit_bytes"] = state.backups->limit_bytes;
    std::lock_guard failure(state.backups->failure_mutex);
    // An empty text means that no failure is noted, and the page gets null for it.
    out["last_failure"] = state.backups->last_failure.empty() ? Json(nullptr) : Json(state.backups->last_failure);
    return out;
}

Status restore_backup(AppState& state, const std::string& id) {
    if (game_active(*state.game_process)) return fail(texts::tr("Close the game before restoring saves."));
    std::lock_guard lock(state.backups->mutex);
    return backups::restore_backup(save_folders(), *state.backups, id);
}

// A deletion the page can undo: the saves are backed up first, and without that copy nothing is deleted.
Status delete_state(AppState& state, const std::string& id) {
    // The id is checked first, so a malformed one causes neither a backup nor a deletion.
    if (!savestates::is_valid_state_id(id)) return fail(texts::tr("Unknown save state."));
    std::lock_guard lock(state.backups->mutex);
    // The lock taken above stays held through the deletion, so no other save command comes between
    // the copy and the removal it covers.
    if (auto taken = backups::take_backup(save_folders(), *state.backups, "delete"); !taken)
        return fail(texts::tr("Could not keep a copy of this save state, so it was not deleted: {error}",
                              {{"error", taken.error()}}));
    return savestates::delete_state(paths::states_dir(), id);
}

// Takes the id of the save state, not of a backup: restore_state is given just the folders and
// that id, and has to find the copy itself.
Status undo_delete_state(AppState& state, const std::string& id) {
    if (!savestates::is_valid_state_id(id)) return fail(texts::tr("Unknown save state."));
    std::lock_guard lock(state.backups->mutex);
    return backups::restore_state(save_folders(), id);
}

// Milliseconds since the epoch by the system clock, the same unit as a crash's ended_ms, so both
// can go to utc_file_stamp.
std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string export_file_name() { return "velmora-saves-" + utc_file_stamp(now_ms()) + ".zip"; }

// Where a file the player saves goes: the path a caller gave (a folder holds it under `name`), or
// a folder the player picks. nullopt when they cancel.
Result<std::optional<fs::path>> chosen_file(Call& c, const std::string& name) {
    TRY_ASSIGN(auto given, c.optional_string_arg("path"));
    if (given) {
        fs::path target = path_from_text(*given);
        // If `saves` is an existing folder, the target becomes `saves/` plus `name`. Any other
        // path is taken as the file itself, even if nothing exists there yet.
        if (folder_exists(target)) target /= name;
        return std::optional<fs::path>(target);
    }
    TRY_ASSIGN(auto folder, c.host.pick_folder());
    // An empty optional inside a successful Result marks a cancelled dialog, which callers must
    // tell apart from a failed one; they answer it with null.
    if (!folder) return std::optional<fs::path>{};
    return std::optional<fs::path>(*folder / name);
}

// Gives null when there is no crash. The game's output is left out here and goes into the crash
// report instead.
Json crash_json(const std::optional<launch::CrashRecord>& record) {
    if (!record) return Json(nullptr);
    Json out;
    out["code"] = record->crash.code;
    out["cause"] = record->crash.cause;
    out["ended_ms"] = record->crash.ended_ms;
    return out;
}

// The game files' check in a report's words; a check that cannot run says why.
std::string game_files_text(AppState& state) {
    struct Unheard final : EventSink {
        void emit(std::string_view, const nlohmann::ordered_json&) override {}
    } unheard;  // the check's progress is not the page's business here
    auto check = disc::verify_game(state.prepare(), unheard);
    if (!check) return texts::tr("not made: {error}", {{"error", check.error()}});
    auto listed = [](const std::vector<std::string>& paths) {
        std::string out;
        // At most 20 paths are written out. With 23 paths the text ends in ", and 3 more"; with
        // exactly 20 nothing is added. The size test below also keeps the unsigned subtraction
        // from wrapping.
        for (std::size_t i = 0; i < paths.size() && i < 20; ++i) out += (i ? ", " : "") + paths[i];
        if (paths.size() > 20) out += texts::tr(", and {count} more", {{"count", std::uint64_t{paths.size() - 20}}});
        return out;
    };
    // The opening words give the file count, and each non-empty list then adds its own part, so
    // one text can name damaged, missing and extra files together.
    std::string text = check->intact() ? texts::trn("all {n} file intact", "all {n} files intact", check->files)
                                       : texts::trn("{n} file listed", "{n} files listed", check->files);
    if (!check->damaged.empty()) text += texts::tr("; damaged: {files}", {{"files", listed(check->damaged)}});
    if (!check->missing.empty()) text += texts::tr("; missing: {files}", {{"files", listed(check->missing)}});
    if (!check->extra.empty()) text += texts::tr("; not from the disc: {files}", {{"files", listed(check->extra)}});
    // A record made from these very files cannot show what was wrong with them before, so the
    // reader is told.
    if (check->record_made) text += texts::tr(" (the record was made from the files now)");
    return text;
}

Result<Json> crash_report(Call& c) {
    // The crash is read once, so the file name, the crash facts and the output belong to the same
    // game even if another one crashes meanwhile.
    auto record = launch::last_crash();
    if (!record) return fail(texts::tr("The last game did not crash, so there is nothing to report."));
    // The stamp is the time the crash ended, not the time of saving, so repeated reports of one
    // crash suggest the same name. The target is settled before the facts are gathered, so
    // cancelling skips the file check.
    TRY_ASSIGN(auto target, chosen_file(c, "velmora-crash-report-" + utc_file_stamp(record->crash.ended_ms) + ".txt"));
    if (!target) return Json(nullptr);
    launch::CrashReportFacts facts;
    facts.launcher_version = k_version;
    facts.crash = record->crash;
    facts.settings = c.state.settings_copy();
    // The build record is looked for beside the chosen runtime: `play/game.exe` leads to
    // `play/runtime-build.json`. If it cannot be read, the fact stays unset and the report is
    // still made. The inner `record` hides the crash record within this block.
    if (facts.settings.runtime_override) {
        auto record = read_text_file(
            path_from_text(*facts.settings.runtime_override).parent_path() / "runtime-build.json", k_mib);
        if (record) facts.runtime_build = *record;
    }
    facts.system = platform::system_description();
    facts.processor = platform::processor_description();
    facts.output = record->output;
    // A check that fails comes back as text, so it does not stop the report from being written.
    facts.game_files_check = game_files_text(c.state);
    facts.data_dir = paths::data_dir();
    facts.home = platform::home_folder();
    if (auto written = write_file_replacing(*target, launch::crash_report_text(facts)); !written)
        return fail(texts::tr("Could not save the crash report to {path}: {error}",
                              {{"path", path_text(*target)}, {"error", written.error()}}));
    return Json(path_text(*target));
}

// The page's call chooses a folder; a caller's path names the file, or a folder to put it in.
Result<Json> export_saves(Call& c) {
    TRY_ASSIGN(auto target, chosen_file(c, export_file_name()));
    if (!target) return Json(nullptr);
    // Locked after the target is chosen, so an open folder dialog does not hold up the other save
    // commands.
    std::lock_guard lock(c.state.backups->mutex);
    TRY(backups::export_saves(save_folders(), *c.state.backups, origin_here(), *target));
    return Json(path_text(*target));
}

Result<Json> import_saves(Call& c) {
    TRY_ASSIGN(auto given, c.optional_string_arg("path"));
    TRY_ASSIGN(auto confirm, c.optional_bool_arg("confirm"));
    fs::path source;
    if (given) {
        source = path_from_text(*given);
    } else {
        // Without a path the player picks a zip file; cancelling ends the command with null before
        // anything is touched.
        TRY_ASSIGN(auto picked, c.host.pick_file(FileFilter{texts::tr("Exported saves"), {"zip"}}));
        if (!picked) return Json(nullptr);
        source = *picked;
    }
    // Checked after the picker closes, so a game started while the dialog was open is noticed too.
    if (game_active(*c.state.game_process)) return fail(texts::tr("Close the game before importing saves."));
    std::lock_guard lock(c.state.backups->mutex);
    // Without `confirm` the import runs as unconfirmed; it may then come back with a question
    // instead of importing.
    TRY_ASSIGN(auto outcome,
               backups::import_saves(save_folders(), *c.state.backups, origin_here(), source, confirm.value_or(false)));
    if (!outcome.imported) {
        // A caller that named the file has its answer; the page asks the player and calls again.
        if (given)
            return fail(texts::tr("{question} (Call again with \"confirm\": true to import them.)",
                                  {{"question", outcome.question}}));
        Json out;
        out["imported"] = false;
        out["question"] = outcome.question;
        // The path goes back with the question, so the page can call again with this `path` and
        // `confirm` true, without a second dialog.
        out["path"] = path_text(source);
        return out;
    }
    Json out;
    out["imported"] = true;
    out["files"] = outcome.files;
    return out;
}

// For commands with nothing to return: success becomes null, while an error keeps its text.
Result<Answer> as_answer(Status status) {
    if (!status) return fail(status.error());
    return Answer(Json(nullptr));
}

Result<Answer> as_answer(Result<Json> result) {
    if (!result) return fail(result.error());
    return Answer(std::move(*result));
}

}  // namespace

// A failed recovery is not returned to the caller. It goes to the error stream and is noted as the
// last failure, which list_backups then hands to the page.
void recover_saves(AppState& state) {
    std::lock_guard lock(state.backups->mutex);
    if (auto recovered = backups::recover(save_folders()); !recovered) {
        std::string text =
            texts::tr("Could not finish an interrupted restore of your saves: {error}", {{"error", recovered.error()}});
        std::cerr << text << '\n';
        note_failure(*state.backups, text);
    }
}

void add_save_commands(std::vector<Command>& table) {
    // Captures the table by reference, which is fine because `add` is used just within this
    // function; the handlers stored in the table capture nothing.
    auto add = [&](std::string name, Kind kind, std::function<Result<Answer>(Call&)> handler) {
        table.push_back(Command{std::move(name), kind, std::move(handler)});
    };
    add("delete_state", Kind::Sync, [](Call& c) -> Result<Answer> {
        // A missing or wrong `id` ends the call here, before any lock is taken or any save is
        // touched.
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
    // Needs no as_answer, as crash_json cannot report an error: without a crash the answer is
    // null, whereas crash_report fails in that case.
    add("crash_info", Kind::Sync, [](Call&) -> Result<Answer> { return Answer(crash_json(launch::last_crash())); });
    add("crash_report", Kind::Async, [](Call& c) -> Result<Answer> { return as_answer(crash_report(c)); });
}

}  // namespace quarn::app
