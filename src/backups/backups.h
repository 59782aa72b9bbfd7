// Versioned backups of the player's saves: what they hold, taking and keeping them, restoring one,
// and carrying saves between machines as one exported file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace quarn::backups {

// Where the saves are and where their backups are kept.
struct Folders {
    std::filesystem::path profile;  // the game's profile folder
    std::filesystem::path store;    // the backups folder inside the data folder
};

// True for a file under the profile folder (given relative, with "/" between its parts) that
// belongs to the player: everything except what the launcher itself writes before each launch.
bool is_save_file(std::string_view relative);

// One file of a backup: its place under the profile folder and its content's digest.
struct FileEntry {
    std::string path;  // relative, "/" between parts, the name's own bytes
    std::uint64_t size = 0;
    std::string sha256;
    std::int64_t mtime = 0;  // the file's modification time as the system's file clock counts it
    bool operator==(const FileEntry&) const = default;
};

struct Snapshot {
    std::string id;
    std::uint64_t taken_ms = 0;    // milliseconds since 1970, UTC
    std::string reason;            // "launch", "restore", "import", "delete"
    std::int64_t scanned_at = 0;   // the file clock when the scan began
    std::vector<FileEntry> files;  // sorted by path
};

// One backup as the page lists it, with what changed since the backup before it.
struct BackupSummary {
    std::string id;
    std::uint64_t taken_ms = 0;
    std::string reason;
    std::vector<std::string> states_added;
    std::vector<std::string> states_removed;
    std::uint64_t other_files_changed = 0;  // save files outside the states, added, removed or changed
    std::uint64_t file_count = 0;
    std::uint64_t bytes = 0;  // the saves' size in this backup
};

// The keep rule: the newest 10, the newest of each of the last 7 days, the newest of each of the
// last 4 weeks; then, oldest first, whatever makes the store larger than the limit (never the newest).
inline constexpr std::size_t k_keep_newest = 10;
inline constexpr int k_keep_days = 7;
inline constexpr int k_keep_weeks = 4;
inline constexpr std::uint64_t k_store_limit = 2'000'000'000;  // shown to the player as "2.0 GB"

struct KeepCandidate {
    std::string id;
    std::uint64_t taken_ms = 0;
    std::vector<std::string> digests;  // the content it refers to
    std::vector<std::uint64_t> sizes;  // beside each digest
};

// The ids the rule keeps, of `candidates` (any order), at time `now_ms`.
std::vector<std::string> ids_to_keep(const std::vector<KeepCandidate>& candidates, std::uint64_t now_ms,
                                     std::uint64_t limit_bytes);

// The process's guard over the store, and the last backup failure to show the player.
struct BackupShared {
    std::mutex mutex;  // one backup, restore, import or export at a time
    std::mutex failure_mutex;
    std::string last_failure;               // empty after a backup succeeded
    std::function<std::uint64_t()> now_ms;  // the clock; the system's when empty
    std::uint64_t limit_bytes = k_store_limit;
};

// Takes a backup when the saves differ from the newest one; the new backup's id, or nullopt when
// nothing changed. Written whole or not at all. Call with `shared.mutex` held.
Result<std::optional<std::string>> take_backup(const Folders& folders, BackupShared& shared, std::string_view reason);

// The backups, newest first.
std::vector<BackupSummary> list_backups(const Folders& folders);
nlohmann::ordered_json backups_json(const std::vector<BackupSummary>& backups);

// Bytes the store holds for its backups (each stored content counted once).
std::uint64_t store_bytes(const Folders& folders);

// Replaces the saves with those of backup `id` in one step, after a backup of the current saves.
// A crash part-way is finished by `recover` at the next start. Call with `shared.mutex` held and
// no game running.
Status restore_backup(const Folders& folders, BackupShared& shared, std::string_view id);

// Puts back the files of one save state from the newest backup that holds them (the undo of a
// deletion). Call with `shared.mutex` held.
Status restore_state(const Folders& folders, std::string_view state_id);

// Finishes a restore a crash interrupted and clears what an interrupted backup left. Run at
// start-up, before anything reads or writes the saves.
Status recover(const Folders& folders);

// What an exported file says about where its saves come from.
struct ExportOrigin {
    std::string release;       // the disc ID
    std::string main_program;  // the main program's SHA-256, or empty when the game is not prepared
    std::string launcher_version;
};

// Writes the current saves (after a backup of them) as one zip file at `path`.
Status export_saves(const Folders& folders, BackupShared& shared, const ExportOrigin& origin,
                    const std::filesystem::path& path);

// The import's answer: done, or a question for the player before anything is written.
struct ImportOutcome {
    bool imported = false;
    std::string question;  // why the file may not fit this game, when not imported
    std::uint64_t files = 0;
};

// Reads an exported file, checks every entry before writing anything, then backs up the current
// saves and replaces them with the file's. A file from another release or main program is only
// imported when `confirmed`. Call with `shared.mutex` held and no game running.
Result<ImportOutcome> import_saves(const Folders& folders, BackupShared& shared, const ExportOrigin& here,
                                   const std::filesystem::path& path, bool confirmed);

// The limits of an import.
inline constexpr std::uint64_t k_import_max_entries = 4096;
inline constexpr std::uint64_t k_import_max_file = 1ull << 30;
inline constexpr std::uint64_t k_import_max_total = 4ull << 30;

// The name of the manifest inside an exported file.
inline constexpr const char* k_export_manifest = "velmora-saves.json";

}  // namespace quarn::backups
