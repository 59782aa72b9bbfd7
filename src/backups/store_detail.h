// What the files of the backups library share: the store's layout, manifests, scanning the saves
// and copying content in and out of the store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backups/backups.h"
#include "util/result.h"

namespace quarn::backups::detail {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Where a restore stages its files: inside the profile folder, so publishing one is a rename on
// the same file system; the backups leave it out.
inline constexpr const char* k_staging_name = ".restore-staging";

// The most a backup's manifest or a restore's journal may hold: a hundred thousand files' names.
inline constexpr std::uint64_t k_manifest_limit = 64ull << 20;

fs::path objects_dir(const Folders& folders);
fs::path snapshots_dir(const Folders& folders);
fs::path work_dir(const Folders& folders);  // temporary files of backups in progress
fs::path journal_path(const Folders& folders);
fs::path staging_dir(const Folders& folders);
fs::path object_path(const Folders& folders, std::string_view sha256);

// A relative path with "/" between its parts, as backups name their files, and back.
std::string relative_key(const fs::path& relative);
fs::path key_path(const fs::path& root, std::string_view key);
// No absolute path, drive, "..", "." or empty part, backslash or control character.
bool is_safe_key(std::string_view key);
bool is_sha256_hex(std::string_view text);

// Names travel in JSON as text; a name that is not UTF-8 (Linux allows any bytes) travels in hex.
void put_key(Json& object, std::string_view key);
std::optional<std::string> get_key(const Json& object);

// The player's save files now, sorted by path. Links and other non-files are not saves.
struct LiveFile {
    std::string key;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};
Result<std::vector<LiveFile>> scan_saves(const fs::path& profile);

std::int64_t file_clock_now();

// Snapshots in creation order, oldest first; manifests that cannot be read are left out.
std::vector<Snapshot> read_snapshots(const Folders& folders);
Result<Snapshot> read_snapshot(const Folders& folders, std::string_view id);
Json snapshot_json(const Snapshot& snapshot);
Result<Snapshot> snapshot_from_json(const Json& json);
// Publishes a snapshot whose content is already in the store; whole or not at all.
Status write_snapshot(const Folders& folders, const Snapshot& snapshot);
std::string next_snapshot_id(const std::vector<Snapshot>& existing);

// Copies a file into the store under its digest, hashing as it reads; the digest and size read.
struct Stored {
    std::string sha256;
    std::uint64_t size = 0;
};
Result<Stored> store_file(const Folders& folders, const fs::path& source);
// Copies stored content to `target` (a new file), checking it against its digest on the way.
Status copy_out(const Folders& folders, const FileEntry& entry, const fs::path& target);

// Drops the snapshots the keep rule lets go and the content nothing refers to any more.
void prune(const Folders& folders, std::uint64_t now_ms, std::uint64_t limit_bytes);

// Makes the saves those of `target` in one step, `current` describing them as they are now (the
// newest backup, just taken).
Status replace_saves(const Folders& folders, const Snapshot& target, const Snapshot* current);

// Creates a folder of the store or of a restore, its failure naming the folder.
Status make_folder(const fs::path& folder);

// A new temporary name in the work folder.
fs::path work_file(const Folders& folders, std::string_view suffix);

}  // namespace quarn::backups::detail
