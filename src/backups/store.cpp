// The backup store: content kept once under its digest, snapshots naming that content, the keep
// rule, and taking a backup.
//
// Content is addressed by its SHA-256 rather than hard-linked to the live files: a hard link shares
// the bytes with the save itself, so a game that rewrites its save in place would rewrite the
// backup too, and FAT and exFAT folders (memory cards of handhelds, USB sticks) have no hard links.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "backups/store_detail.h"

#include "texts/texts.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "platform/system.h"
#include "util/text.h"

namespace quarn::backups {
namespace detail {

namespace {

// A file changed within this time of a scan may change again within the same clock tick (FAT keeps
// two-second times), so its unchanged time proves nothing and its content is read again.
constexpr auto k_racy_window = std::chrono::seconds(2);

// Files the launcher writes into the profile before each launch (the configuration, the system
// settings, the frame pacing, the input maps and the button prompts), as lower-case relative paths.
constexpr std::array<std::string_view, 6> k_launcher_files = {
    "config.toml",   "nand/shared2/sys/sysconf", "render-wait.txt",
    "input-map.txt", "button-prompts.bin",       "button-prompts.pending",
};
// Folders the launcher writes whole: the per-player input maps with the prompt mode, and a
// restore's staging.
constexpr std::array<std::string_view, 2> k_launcher_folders = {"input-maps/", ".restore-staging/"};

// Numbers the work files of this process, so that two calls do not share a name.
std::atomic<unsigned long> g_work_counter{0};

}  // namespace

// The layout of the store: `objects` holds content, `snapshots` the manifests that name it, `work`
// the content still being copied, and restore.json exists while a restore is unfinished. Staging
// is in the profile instead, so that a restore's last step is a rename within that folder.
fs::path objects_dir(const Folders& folders) { return folders.store / "objects"; }
fs::path snapshots_dir(const Folders& folders) { return folders.store / "snapshots"; }
fs::path work_dir(const Folders& folders) { return folders.store / "work"; }
fs::path journal_path(const Folders& folders) { return folders.store / "restore.json"; }
fs::path staging_dir(const Folders& folders) { return folders.profile / k_staging_name; }
// The first two digits pick a subfolder, which spreads the content over up to 256 folders: a
// digest starting "3fa9" lies in objects/3f under its full name. The digest must have been checked
// or computed, because it becomes part of a path.
fs::path object_path(const Folders& folders, std::string_view sha256) {
    return objects_dir(folders) / std::string(sha256.substr(0, 2)) / std::string(sha256);
}

// For process 4711 the first call with ".part" gives "4711-0.part" and the next "4711-1.part". The
// process number keeps two running processes apart.
fs::path work_file(const Folders& folders, std::string_view suffix) {
    return work_dir(folders) / (std::to_string(platform::process_id()) + "-" +
                                std::to_string(g_work_counter.fetch_add(1)) + std::string(suffix));
}

Status make_folder(const fs::path& folder) {
    if (auto made = create_folders(folder); !made)
        return fail(texts::tr("Could not make the folder {path}: {error}",
                              {{"path", path_text(folder)}, {"error", made.error()}}));
    return {};
}

// Joins the parts with "/" whatever separator the platform uses, so a key is the same text on each
// system and manifests can be compared byte by byte.
std::string relative_key(const fs::path& relative) {
    std::string key;
    for (const auto& part : relative) {
        if (!key.empty()) key += '/';
        key += path_string(part);
    }
    return key;
}

// The reverse of relative_key: "nand/title/x" is appended to `root` part by part. It does not look
// for "..", so keys that come from JSON must pass is_safe_key before they get here.
fs::path key_path(const fs::path& root, std::string_view key) {
    fs::path out = root;
    std::size_t start = 0;
    while (start <= key.size()) {
        auto slash = key.find('/', start);
        auto end = slash == std::string_view::npos ? key.size() : slash;
        out /= path_from_text(key.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Accepts a key that stays below the folder it is appended to. Refused are a leading "/", a
// backslash or colon (separator and drive mark on Windows), control characters, and parts that are
// empty, "." or "..": "a//b", "a/" and "a/../b" all fail. Bytes from 0x80 up pass, so names that
// are not UTF-8 are accepted; reading them as unsigned char keeps them from comparing as negative
// and falling under 0x20.
bool is_safe_key(std::string_view key) {
    if (key.empty() || key.size() > 1024 || key.front() == '/') return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == '\\' || c == ':' || c == 0x7f) return false;
    std::size_t start = 0;
    for (;;) {
        auto slash = key.find('/', start);
        auto part = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Upper-case digits are refused: digests are compared as text and used as file names, so one
// content must have one spelling.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// JSON text has to be UTF-8, so a name with other bytes is stored as hex under a second field: the
// bytes 61 ff become "path_hex": "61ff". That way the exact name survives the round trip through
// get_key.
void put_key(Json& object, std::string_view key) {
    if (is_valid_utf8(key))
        object["path"] = std::string(key);
    else
        object["path_hex"] =
            hex_lower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

// Prefers "path" and falls back to "path_hex", where "61" gives 6 * 16 + 1 = 97, the letter a. An
// odd length, an upper-case digit or neither field present gives nullopt. The result is not
// checked as a path; callers do that with is_safe_key.
std::optional<std::string> get_key(const Json& object) {
    if (auto it = object.find("path"); it != object.end() && it->is_string()) return it->get<std::string>();
    auto it = object.find("path_hex");
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto hex = it->get<std::string>();
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Uses the clock of last_write_time rather than the system clock, because take_backup compares
// this value with file times tick for tick.
std::int64_t file_clock_now() { return fs::file_time_type::clock::now().time_since_epoch().count(); }

// Lists the saves with size and time, without reading their content. A profile that does not exist
// yet gives an empty list, not a failure. Linked folders are not entered, as the iterator is not
// told to follow them.
Result<std::vector<LiveFile>> scan_saves(const fs::path& profile) {
    std::vector<LiveFile> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(profile, ec))) return out;
    // A folder that cannot be read would leave saves out of the backup unseen: that is a failure.
    fs::recursive_directory_iterator it(profile, fs::directory_options::none, ec);
    if (ec)
        return fail(
            texts::tr("Could not read {path}: {error}", {{"path", path_text(profile)}, {"error", os_error_text(ec)}}));
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return fail(texts::tr("Could not read {path}: {error}",
                                  {{"path", path_text(profile)}, {"error", os_error_text(ec)}}));
        auto status = it->symlink_status(ec);
        if (ec)
            return fail(texts::tr("Could not read {path}: {error}",
                                  {{"path", path_text(it->path())}, {"error", os_error_text(ec)}}));
        if (!fs::is_regular_file(status)) continue;  // folders are walked; links and devices are no saves
        std::string key = relative_key(it->path().lexically_relative(profile));
        if (!is_save_file(key)) continue;
        auto size = it->file_size(ec);
        if (ec)
            return fail(texts::tr("Could not read {path}: {error}",
                                  {{"path", path_text(it->path())}, {"error", os_error_text(ec)}}));
        auto time = it->last_write_time(ec);
        if (ec)
            return fail(texts::tr("Could not read {path}: {error}",
                                  {{"path", path_text(it->path())}, {"error", os_error_text(ec)}}));
        out.push_back({std::move(key), static_cast<std::uint64_t>(size), time.time_since_epoch().count()});
    }
    // The same byte order as snapshot_from_json uses; take_backup compares two lists index by
    // index and would see changes everywhere if the orders differed.
    std::sort(out.begin(), out.end(), [](const LiveFile& a, const LiveFile& b) { return a.key < b.key; });
    return out;
}

Json snapshot_json(const Snapshot& snapshot) {
    Json json;
    json["format"] = 1;
    json["id"] = snapshot.id;
    json["taken_ms"] = snapshot.taken_ms;
    json["reason"] = snapshot.reason;
    json["scanned_at"] = snapshot.scanned_at;
    Json files = Json::array();
    for (const auto& file : snapshot.files) {
        Json entry;
        put_key(entry, file.path);
        entry["size"] = file.size;
        entry["sha256"] = file.sha256;
        entry["mtime"] = file.mtime;
        files.push_back(std::move(entry));
    }
    json["files"] = std::move(files);
    return json;
}

// Keys and digests are checked here, once, because they later become paths in the profile and the
// store. One bad entry rejects the whole snapshot, so a restore does not run from part of a list.
// Missing fields and wrong types arrive as Json exceptions and become failures too.
Result<Snapshot> snapshot_from_json(const Json& json) {
    try {
        Snapshot s;
        if (json.at("format").get<int>() != 1) return fail(texts::tr("unknown backup format"));
        s.id = json.at("id").get<std::string>();
        s.taken_ms = json.at("taken_ms").get<std::uint64_t>();
        s.reason = json.at("reason").get<std::string>();
        s.scanned_at = json.at("scanned_at").get<std::int64_t>();
        for (const auto& entry : json.at("files")) {
            auto key = get_key(entry);
            if (!key || !is_safe_key(*key) || !is_save_file(*key))
                return fail(texts::tr("a backup names a file it may not"));
            FileEntry file{*key, entry.at("size").get<std::uint64_t>(), entry.at("sha256").get<std::string>(),
                           entry.at("mtime").get<std::int64_t>()};
            if (!is_sha256_hex(file.sha256)) return fail(texts::tr("a backup names content it may not"));
            s.files.push_back(std::move(file));
        }
        // Sorted again rather than relying on the order in the file, since comparisons with a
        // fresh scan depend on it.
        std::sort(s.files.begin(), s.files.end(),
                  [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
        return s;
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

namespace {

// The letter b and exactly eight digits, as in "b00000042". An id can come from a caller and is
// put into a file name, so this also keeps separators and dots out of the path.
bool is_snapshot_id(std::string_view id) { return id.size() == 9 && id[0] == 'b' && all_digits(id.substr(1)); }

}  // namespace

// The id inside the manifest must match its file name, so a manifest copied or renamed to another
// id counts as damaged.
Result<Snapshot> read_snapshot(const Folders& folders, std::string_view id) {
    if (!is_snapshot_id(id)) return fail(texts::tr("That backup no longer exists."));
    auto text = read_text_file(snapshots_dir(folders) / (std::string(id) + ".json"), k_manifest_limit);
    if (!text) return fail(texts::tr("That backup no longer exists."));
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded()) return fail(texts::tr("That backup is damaged and cannot be read."));
    auto snapshot = snapshot_from_json(json);
    if (!snapshot || snapshot->id != id) return fail(texts::tr("That backup is damaged and cannot be read."));
    return snapshot;
}

// Manifests that cannot be read are left out without an error, so one damaged backup does not hide
// the others. prune takes account of this before it deletes content.
std::vector<Snapshot> read_snapshots(const Folders& folders) {
    std::vector<Snapshot> out;
    std::error_code ec;
    for (fs::directory_iterator it(snapshots_dir(folders), ec), end; !ec && it != end; it.increment(ec)) {
        auto name = path_string(it->path().filename());
        if (!name.ends_with(".json")) continue;
        auto snapshot = read_snapshot(folders, name.substr(0, name.size() - 5));
        if (snapshot) out.push_back(std::move(*snapshot));
    }
    // Ids have a fixed width, so text order is number order and back() is the latest backup made,
    // even if the system clock was set back in between.
    std::sort(out.begin(), out.end(), [](const Snapshot& a, const Snapshot& b) { return a.id < b.id; });
    return out;
}

// Needs the list sorted by id, as read_snapshots returns it. After "b00000041" the number is 42,
// and six zeros pad it to "b00000042"; an empty store starts at "b00000001".
std::string next_snapshot_id(const std::vector<Snapshot>& existing) {
    unsigned long next = 1;
    if (!existing.empty()) next = std::stoul(existing.back().id.substr(1)) + 1;
    std::string digits = std::to_string(next);
    return "b" + std::string(8 - std::min<std::size_t>(8, digits.size()), '0') + digits;
}

// Publishes a backup, so the content it names must already be in the store. The temporary name is
// in the same folder and ends in ".tmp", which keeps a half-written manifest out of
// read_snapshots. With the `replace` handler, invalid UTF-8 in a string such as the reason is
// substituted instead of making dump() throw.
Status write_snapshot(const Folders& folders, const Snapshot& snapshot) {
    TRY(make_folder(snapshots_dir(folders)));
    fs::path path = snapshots_dir(folders) / (snapshot.id + ".json");
    fs::path temp = snapshots_dir(folders) / ("." + snapshot.id + ".json.tmp");
    TRY(write_file_replacing(path, snapshot_json(snapshot).dump(1, '\t', false, Json::error_handler_t::replace), temp));
    flush_folder(snapshots_dir(folders));
    return {};
}

// Copies a save into the store and returns the digest and size of the bytes actually read, which
// may differ from the scan's if the file changed since. The digest, and with it the final name, is
// known only after the last byte, so the copy goes to a work file first.
Result<Stored> store_file(const Folders& folders, const fs::path& source) {
    auto opened = platform::ReadOnlyFile::open(source);
    if (!opened) {
        std::string why = opened.error().reason == platform::OpenFailure::Reason::System ? opened.error().system_text
                                                                                         : "not a regular file";
        return fail(texts::tr("Could not read {path}: {error}", {{"path", path_text(source)}, {"error", why}}));
    }
    opened->expect_sequential_reads();
    TRY(make_folder(work_dir(folders)));
    fs::path temp = work_file(folders, ".part");
    // A lambda, so that its early returns all lead to the removal of the work file below.
    auto copied = [&]() -> Result<Stored> {
        TRY_ASSIGN(DurableFile out, DurableFile::create(temp));
        platform::Sha256 hash;
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t offset = 0;
        for (;;) {
            auto got = opened->read_at(offset, buffer);
            if (!got)
                return fail(
                    texts::tr("Could not read {path}: {error}", {{"path", path_text(source)}, {"error", got.error()}}));
            if (*got == 0) break;
            std::span<const std::uint8_t> chunk(buffer.data(), *got);
            hash.update(chunk);
            TRY(out.append(chunk));
            offset += *got;
        }
        TRY(out.finish());
        Stored stored{hash.finish_hex(), offset};
        fs::path object = object_path(folders, stored.sha256);
        // Content already stored is not written again, and the work file is simply dropped.
        // Otherwise the rename gives the finished copy its digest name; the removal after the
        // lambda then finds nothing to delete.
        if (!file_exists(object)) {
            TRY(make_folder(object.parent_path()));
            TRY(rename_over(temp, object));
            flush_folder(object.parent_path());
        }
        return stored;
    }();
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (!copied)
        return fail(
            texts::tr("Could not back up {path}: {error}", {{"path", path_text(source)}, {"error", copied.error()}}));
    return copied;
}

// Hashes the content again while copying it out, so damage in the store is noticed before it
// reaches a save. The verdict comes after the last byte, when `target` is already written, and a
// failure leaves that file behind. The target must therefore be a staging path, renamed into place
// only on success.
Status copy_out(const Folders& folders, const FileEntry& entry, const fs::path& target) {
    fs::path object = object_path(folders, entry.sha256);
    auto opened = platform::ReadOnlyFile::open(object);
    if (!opened) return fail(texts::tr("The backup's copy of {path} is missing.", {{"path", entry.path}}));
    TRY_ASSIGN(DurableFile out, DurableFile::create(target));
    platform::Sha256 hash;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t offset = 0;
    for (;;) {
        TRY_ASSIGN(std::size_t got, opened->read_at(offset, buffer));
        if (got == 0) break;
        std::span<const std::uint8_t> chunk(buffer.data(), got);
        hash.update(chunk);
        TRY(out.append(chunk));
        offset += got;
    }
    TRY(out.finish());
    if (offset != entry.size || hash.finish_hex() != entry.sha256)
        return fail(texts::tr("The backup's copy of {path} is damaged.", {{"path", entry.path}}));
    return {};
}

// Runs after the new manifest is written, so the new backup takes part in the rule and its content
// counts as named. Manifests go before content: a stop in between leaves content no backup names,
// which a later run can remove, rather than a backup whose content is gone. Errors are ignored
// because the backup itself is already complete.
void prune(const Folders& folders, std::uint64_t now_ms, std::uint64_t limit_bytes) {
    auto snapshots = read_snapshots(folders);
    std::vector<KeepCandidate> candidates;
    for (const auto& s : snapshots) {
        KeepCandidate c{s.id, s.taken_ms, {}, {}};
        for (const auto& f : s.files) {
            c.digests.push_back(f.sha256);
            c.sizes.push_back(f.size);
        }
        candidates.push_back(std::move(c));
    }
    auto keep = ids_to_keep(candidates, now_ms, limit_bytes);
    std::set<std::string> kept(keep.begin(), keep.end());
    std::set<std::string> live_content;
    for (const auto& s : snapshots) {
        if (kept.count(s.id)) {
            for (const auto& f : s.files) live_content.insert(f.sha256);
            continue;
        }
        std::error_code ignored;
        fs::remove(snapshots_dir(folders) / (s.id + ".json"), ignored);
    }
    // Content a damaged manifest may still name is kept: only what no readable snapshot names
    // goes, and only when every manifest could be read.
    std::error_code ec;
    // With 12 readable manifests and 10 kept, 10 files should remain. A damaged manifest makes it
    // 11, as does a deletion that failed, and then no content is removed.
    std::size_t manifests = 0;
    for (fs::directory_iterator it(snapshots_dir(folders), ec), end; !ec && it != end; it.increment(ec))
        if (path_string(it->path().filename()).ends_with(".json")) ++manifests;
    if (ec || manifests != kept.size()) return;
    for (fs::recursive_directory_iterator it(objects_dir(folders), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        auto name = path_string(it->path().filename());
        // Files whose names are not digests were not put here by store_file and are left alone.
        if (is_sha256_hex(name) && !live_content.count(name)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace detail

using namespace detail;

// Compares in lower case, so "Config.toml" is the launcher's file too. A temporary name such as
// "config.toml.tmp-12" is excluded with it, while "config.toml.bak" counts as a save.
// snapshot_from_json applies the same test, so adding a name to the lists makes stored backups
// that hold such a file unreadable.
bool is_save_file(std::string_view relative) {
    std::string key = ascii_lower(relative);
    for (std::string_view file : k_launcher_files)
        if (key == file || (key.starts_with(file) && key.substr(file.size()).starts_with(".tmp-"))) return false;
    for (std::string_view folder : k_launcher_folders)
        if (key.starts_with(folder)) return false;
    // The frame-pacing file's temporary names, made beside it.
    if (key.starts_with(".render-wait-") && key.ends_with(".tmp") && key.find('/') == std::string::npos) return false;
    return true;
}

// A candidate stays if at least one of the three rules picks it, and the size limit then takes
// away from that set. The result is ordered newest first.
std::vector<std::string> ids_to_keep(const std::vector<KeepCandidate>& candidates, std::uint64_t now_ms,
                                     std::uint64_t limit_bytes) {
    std::vector<const KeepCandidate*> newest_first;
    for (const auto& c : candidates) newest_first.push_back(&c);
    // The id breaks a tie between equal times, so the order does not depend on how the candidates
    // came in.
    std::sort(newest_first.begin(), newest_first.end(), [](const KeepCandidate* a, const KeepCandidate* b) {
        return a->taken_ms != b->taken_ms ? a->taken_ms > b->taken_ms : a->id > b->id;
    });
    constexpr std::uint64_t k_day = 86400000;
    std::set<std::string> keep;
    std::set<std::uint64_t> days_seen, weeks_seen;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        const auto& c = *newest_first[i];
        if (i < k_keep_newest) keep.insert(c.id);
        // A backup dated in the future, after the clock was set back, gets age 0; the unsigned
        // subtraction would otherwise wrap to a huge age.
        std::uint64_t age = now_ms > c.taken_ms ? now_ms - c.taken_ms : 0;
        // Days are counted in UTC from 1970: 90,000,000 ms / 86,400,000 is day 1. Because the walk
        // goes from newest to oldest, the first backup to insert a day number is that day's
        // newest, and later ones find it taken.
        std::uint64_t day = c.taken_ms / k_day;
        if (age < k_keep_days * k_day && days_seen.insert(day).second) keep.insert(c.id);
        // Weeks are blocks of seven such days counted from 1970-01-01, a Thursday, so a new week
        // begins on Thursdays, not Mondays.
        std::uint64_t week = c.taken_ms / (7 * k_day);
        if (age < k_keep_weeks * 7 * k_day && weeks_seen.insert(week).second) keep.insert(c.id);
    }
    // Within the limit: the oldest kept go first, the newest always stays.
    auto kept_bytes = [&] {
        // Keyed by digest, so content shared by several backups counts once: two backups with the
        // same 30 MB file add 30 MB, not 60.
        std::map<std::string, std::uint64_t> content;
        for (const auto* c : newest_first)
            if (keep.count(c->id))
                for (std::size_t j = 0; j < c->digests.size(); ++j) content[c->digests[j]] = c->sizes[j];
        std::uint64_t total = 0;
        for (const auto& [digest, size] : content) total += size;
        return total;
    };
    // The test comes before the decrement: with three backups the indexes tried are 2 and 1, and
    // index 0, the newest, is not reached. The size is worked out again after each removal,
    // because dropping a backup frees just the content no other kept one shares. Erasing an id
    // that was not kept changes nothing.
    for (std::size_t i = newest_first.size(); i-- > 1 && kept_bytes() > limit_bytes;) keep.erase(newest_first[i]->id);
    std::vector<std::string> out;
    for (const auto* c : newest_first)
        if (keep.count(c->id)) out.push_back(c->id);
    return out;
}

// The order is content first, then the manifest, then pruning. A failure before the manifest
// leaves the list of backups as it was, with at most some stored content that no backup names.
Result<std::optional<std::string>> take_backup(const Folders& folders, BackupShared& shared, std::string_view reason) {
    std::uint64_t now_ms = shared.now_ms
                               ? shared.now_ms()
                               : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::system_clock::now().time_since_epoch())
                                                                .count());
    auto snapshots = read_snapshots(folders);
    const Snapshot* newest = snapshots.empty() ? nullptr : &snapshots.back();
    std::map<std::string, const FileEntry*> before;
    if (newest)
        for (const auto& f : newest->files) before[f.path] = &f;

    Snapshot next;
    next.reason = std::string(reason);
    next.taken_ms = now_ms;
    // Read before the scan, so a save written while the scan runs has a time near or after this
    // one and is read again at the next backup.
    next.scanned_at = file_clock_now();
    // The two seconds in the file clock's own ticks, whose length depends on the platform.
    const std::int64_t racy = std::chrono::duration_cast<fs::file_time_type::duration>(k_racy_window).count();
    TRY_ASSIGN(auto live, scan_saves(folders.profile));
    for (const auto& file : live) {
        // Counted in seconds, a file of time 100 is reused if the last scan began at 103, as 100 +
        // 2 < 103, but read again if it began at 102. The stored content must also still exist, so
        // a lost object is replaced from the live save. A match in `before` implies that `newest`
        // is not null.
        auto known = before.find(file.key);
        // Unchanged size and time since a scan that began well after the file's time: the content
        // is the one already stored. Everything else is read again.
        if (known != before.end() && known->second->size == file.size && known->second->mtime == file.mtime &&
            file.mtime + racy < newest->scanned_at && file_exists(object_path(folders, known->second->sha256))) {
            next.files.push_back(*known->second);
            continue;
        }
        // The time kept is the scan's. If the save is rewritten between scan and copy, its next
        // time differs from this one and it is read again.
        TRY_ASSIGN(Stored stored, store_file(folders, key_path(folders.profile, file.key)));
        next.files.push_back({file.key, stored.size, stored.sha256, file.mtime});
    }
    // Times are left out of the comparison: a file that was touched but has the same bytes does
    // not cause a backup. If the saves have all been deleted since the newest backup, the counts
    // differ and an empty backup is taken.
    auto same_content = [&] {
        if (!newest) return next.files.empty();  // no saves yet: nothing to keep
        if (newest->files.size() != next.files.size()) return false;
        for (std::size_t i = 0; i < next.files.size(); ++i)
            if (next.files[i].path != newest->files[i].path || next.files[i].sha256 != newest->files[i].sha256)
                return false;
        return true;
    };
    if (same_content()) return std::optional<std::string>{};
    next.id = next_snapshot_id(snapshots);
    TRY(write_snapshot(folders, next));
    prune(folders, now_ms, shared.limit_bytes);
    return std::optional<std::string>(next.id);
}

// Works from the manifests, not from the disk, so content that no readable backup names is not
// included.
std::uint64_t store_bytes(const Folders& folders) {
    std::map<std::string, std::uint64_t> content;
    for (const auto& s : read_snapshots(folders))
        for (const auto& f : s.files) content[f.sha256] = f.size;
    std::uint64_t total = 0;
    for (const auto& [digest, size] : content) total += size;
    return total;
}

namespace {

// "savestates/slot1.tsstate" has 24 characters; less 11 for the folder and 8 for the extension,
// the name is the 5 of "slot1". Files in deeper folders and an empty name give nullopt.
std::optional<std::string> state_of(std::string_view key) {
    constexpr std::string_view folder = "savestates/", ext = ".tsstate";
    if (!key.starts_with(folder) || !key.ends_with(ext)) return std::nullopt;
    auto name = key.substr(folder.size(), key.size() - folder.size() - ext.size());
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

// Compares path and digest with the backup before. Without one, each file counts as new. A state
// rewritten under its old name is not reported, and neither are other files beside the states,
// such as their .json and .bmp.
BackupSummary summarise(const Snapshot& s, const Snapshot* previous) {
    BackupSummary out{s.id, s.taken_ms, s.reason, {}, {}, 0, s.files.size(), 0};
    std::map<std::string, std::string> now, then;
    for (const auto& f : s.files) {
        now[f.path] = f.sha256;
        out.bytes += f.size;
    }
    if (previous)
        for (const auto& f : previous->files) then[f.path] = f.sha256;
    for (const auto& [path, digest] : now) {
        auto state = state_of(path);
        auto old = then.find(path);
        if (old == then.end()) {
            if (state)
                out.states_added.push_back(*state);
            else if (!path.starts_with("savestates/"))
                ++out.other_files_changed;
        } else if (old->second != digest && !path.starts_with("savestates/")) {
            ++out.other_files_changed;
        }
    }
    // The other direction: paths the previous backup had and this one lacks.
    for (const auto& [path, digest] : then) {
        if (now.count(path)) continue;
        if (auto state = state_of(path))
            out.states_removed.push_back(*state);
        else if (!path.starts_with("savestates/"))
            ++out.other_files_changed;
    }
    return out;
}

}  // namespace

// Walks from the highest id down and pairs each backup with the next older one still in the store.
// After pruning, the differences shown therefore cover the gap left by the removed ones.
std::vector<BackupSummary> list_backups(const Folders& folders) {
    auto snapshots = read_snapshots(folders);
    std::vector<BackupSummary> out;
    for (std::size_t i = snapshots.size(); i-- > 0;)
        out.push_back(summarise(snapshots[i], i ? &snapshots[i - 1] : nullptr));
    return out;
}

// Starts from an array so that an empty list gives [] and not null.
nlohmann::ordered_json backups_json(const std::vector<BackupSummary>& backups) {
    Json out = Json::array();
    for (const auto& b : backups) {
        Json item;
        item["id"] = b.id;
        item["taken_ms"] = b.taken_ms;
        item["reason"] = b.reason;
        item["states_added"] = b.states_added;
        item["states_removed"] = b.states_removed;
        item["other_files_changed"] = b.other_files_changed;
        item["file_count"] = b.file_count;
        item["bytes"] = b.bytes;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace quarn::backups
