// Restoring a backup in one step: everything that needs room is staged first, a journal written
// by rename marks the point of no return, and after it only renames and deletions remain, which a
// later start can finish however often the launcher was stopped part-way.
#include <map>
#include <set>

#include "backups/store_detail.h"

#include "texts/texts.h"
#include "platform/files.h"

namespace quarn::backups {
using namespace detail;

namespace {

// `staged` is the move's index in decimal, so the first files staged are "0", "1" and "2"; the
// save's real name is kept in `key` alone.
struct Move {
    std::string staged;  // the file's name in the staging folder
    std::string key;     // where it goes under the profile folder
};

// The whole plan of a restore. finish_restore works from this record and the staging folder
// without reading a snapshot, which is what lets recover resume after a restart. A key in `moves`
// must also be in `keep`: otherwise a second pass would delete the file that the first pass had
// already moved into place.
struct Journal {
    std::vector<Move> moves;
    std::set<std::string> keep;  // every save file of the restored backup
};

// Keys go through put_key because dump() throws on a string that is not UTF-8, and a file name may
// hold such bytes.
Json journal_json(const Journal& journal) {
    Json json;
    json["format"] = 1;
    Json moves = Json::array();
    for (const auto& m : journal.moves) {
        Json item;
        item["staged"] = m.staged;
        put_key(item, m.key);
        moves.push_back(std::move(item));
    }
    json["moves"] = std::move(moves);
    Json keep = Json::array();
    for (const auto& key : journal.keep) {
        Json item;
        put_key(item, key);
        keep.push_back(std::move(item));
    }
    json["keep"] = std::move(keep);
    return json;
}

// The strings read here become paths that files are renamed from and to, so they are checked
// before a Journal exists. A staged name must be a bare name: "7" passes, "../7" does not. A
// missing field or a wrong type makes at() or get() throw, which ends in the same failure as a bad
// key.
Result<Journal> journal_from_json(const Json& json) {
    try {
        Journal journal;
        for (const auto& item : json.at("moves")) {
            auto key = get_key(item);
            auto staged = item.at("staged").get<std::string>();
            if (!key || !is_safe_key(*key) || !is_save_file(*key) || staged.find_first_of("/\\.") != std::string::npos)
                return fail(texts::tr("The unfinished restore's record is damaged."));
            journal.moves.push_back({staged, *key});
        }
        for (const auto& item : json.at("keep")) {
            auto key = get_key(item);
            if (!key || !is_safe_key(*key)) return fail(texts::tr("The unfinished restore's record is damaged."));
            journal.keep.insert(*key);
        }
        return journal;
    } catch (const Json::exception&) {
        return fail(texts::tr("The unfinished restore's record is damaged."));
    }
}

// Everything after the journal: idempotent, so a start after a crash simply runs it again.
Status finish_restore(const Folders& folders, const Journal& journal) {
    // Deletions come before moves so that an old file cannot block a folder the backup needs: if
    // the live saves have a file "a" and the backup has "a/b", "a" must be gone before
    // create_directories runs. The staging folder lies inside the profile, but is_save_file
    // excludes it, so the staged copies are not in this list.
    TRY_ASSIGN(auto live, scan_saves(folders.profile));
    for (const auto& file : live) {
        if (journal.keep.count(file.key)) continue;
        std::error_code ec;
        fs::remove(key_path(folders.profile, file.key), ec);
        if (ec)
            return fail(
                texts::tr("Could not remove {name}: {error}", {{"name", file.key}, {"error", os_error_text(ec)}}));
    }
    for (const auto& move : journal.moves) {
        fs::path from = staging_dir(folders) / move.staged;
        fs::path to = key_path(folders.profile, move.key);
        // A missing staged copy is normal on a second pass, where an earlier one already renamed
        // it. It counts as done when a file stands at the destination, and as lost otherwise.
        if (!entry_exists(from)) {
            if (!file_exists(to)) return fail(texts::tr("The restore lost its copy of {name}.", {{"name", move.key}}));
            continue;  // moved before the interruption
        }
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        if (ec)
            return fail(
                texts::tr("Could not restore {name}: {error}", {{"name", move.key}, {"error", os_error_text(ec)}}));
        // A folder standing where the file goes was a save folder of the replaced saves, now empty.
        if (fs::is_directory(fs::symlink_status(to, ec))) fs::remove_all(to, ec);
        if (auto moved = rename_over(from, to); !moved)
            return fail(texts::tr("Could not restore {name}: {error}", {{"name", move.key}, {"error", moved.error()}}));
    }
    // The moves are flushed before the journal goes, so that the record outlives the work it
    // describes. Removing the journal is what ends the restore: a stop after that leaves at most a
    // staging folder, which recover deletes when it finds no journal.
    flush_folder(folders.profile);
    std::error_code ec;
    fs::remove(journal_path(folders), ec);
    if (ec) return fail(texts::tr("Could not finish the restore: {error}", {{"error", os_error_text(ec)}}));
    flush_folder(folders.store);
    fs::remove_all(staging_dir(folders), ec);
    return {};
}

}  // namespace

// Makes the live saves equal to `target`. `current` must describe the saves as they are now,
// because a file whose digest matches there is left alone; with nullptr, everything is staged. For
// example, if the target holds a and b and only b differs, `keep` is {a, b}, `moves` is {"0", b},
// and a live c is deleted. Failures up to the journal's writing leave the saves untouched.
Status detail::replace_saves(const Folders& folders, const Snapshot& target, const Snapshot* current) {
    std::map<std::string, std::string> now;
    if (current)
        for (const auto& f : current->files) now[f.path] = f.sha256;
    std::error_code ec;
    fs::remove_all(staging_dir(folders), ec);
    TRY(make_folder(staging_dir(folders)));
    Journal journal;
    for (const auto& file : target.files) {
        journal.keep.insert(file.path);
        auto it = now.find(file.path);
        if (it != now.end() && it->second == file.sha256) continue;
        Move move{std::to_string(journal.moves.size()), file.path};
        if (auto copied = copy_out(folders, file, staging_dir(folders) / move.staged); !copied) {
            fs::remove_all(staging_dir(folders), ec);
            return fail(texts::tr("Nothing was restored: {error}", {{"error", copied.error()}}));
        }
        journal.moves.push_back(std::move(move));
    }
    // The staged names are flushed before the journal is written, since a journal that survived a
    // power cut without its staged files could not be finished.
    flush_folder(staging_dir(folders));
    if (auto written = write_file_replacing(journal_path(folders), journal_json(journal).dump()); !written) {
        fs::remove_all(staging_dir(folders), ec);
        return fail(texts::tr("Nothing was restored: {error}", {{"error", written.error()}}));
    }
    flush_folder(folders.store);
    return finish_restore(folders, journal);
}

// The target is read first, so an unknown or damaged id fails before a backup is taken.
Status restore_backup(const Folders& folders, BackupShared& shared, std::string_view id) {
    TRY_ASSIGN(Snapshot target, read_snapshot(folders, id));
    if (auto taken = take_backup(folders, shared, "restore"); !taken)
        return fail(texts::tr("Could not back up the current saves first, so nothing was restored: {error}",
                              {{"error", taken.error()}}));
    // The newest backup is now the saves as they are.
    auto snapshots = read_snapshots(folders);
    return replace_saves(folders, target, snapshots.empty() ? nullptr : &snapshots.back());
}

// Searches from the newest backup to the oldest and stops at the first that holds the state's
// .tsstate file; a backup with just its .json or .bmp is passed over. The dot at the end of `stem`
// keeps "slot1" from matching "savestates/slot10.tsstate". No journal is written, because this
// adds missing files and replaces none.
Status restore_state(const Folders& folders, std::string_view state_id) {
    const std::string stem = "savestates/" + std::string(state_id) + ".";
    auto snapshots = read_snapshots(folders);
    for (auto s = snapshots.rbegin(); s != snapshots.rend(); ++s) {
        std::vector<const FileEntry*> group;
        bool has_state = false;
        for (const auto& f : s->files) {
            if (!f.path.starts_with(stem) || f.path.find('/', stem.size()) != std::string::npos) continue;
            auto ext = f.path.substr(stem.size());
            if (ext != "tsstate" && ext != "json" && ext != "bmp") continue;
            group.push_back(&f);
            has_state = has_state || ext == "tsstate";
        }
        if (!has_state) continue;
        TRY(make_folder(staging_dir(folders)));
        for (const FileEntry* f : group) {
            fs::path target = key_path(folders.profile, f->path);
            if (entry_exists(target)) continue;  // a newer file of that name stays
            fs::path staged = staging_dir(folders) / ("state-" + f->sha256.substr(0, 16));
            TRY(copy_out(folders, *f, staged));
            TRY(make_folder(target.parent_path()));
            TRY(rename_over(staged, target));
        }
        std::error_code ignored;
        fs::remove_all(staging_dir(folders), ignored);
        return {};
    }
    return fail(texts::tr("No backup holds that save state any more."));
}

// A journal decides the direction: with one, the restore is carried forward; without one, the
// staging folder belongs to no committed restore and is dropped. When the journal cannot be read
// or finished, the function returns early and leaves it and the staged files in place for another
// attempt.
Status recover(const Folders& folders) {
    std::error_code ec;
    if (entry_exists(journal_path(folders))) {
        TRY_ASSIGN(std::string text, read_text_file(journal_path(folders), k_manifest_limit));
        Json json = Json::parse(text, nullptr, false);
        if (json.is_discarded()) return fail(texts::tr("The unfinished restore's record is damaged."));
        TRY_ASSIGN(Journal journal, journal_from_json(json));
        TRY(finish_restore(folders, journal));
    } else {
        fs::remove_all(staging_dir(folders), ec);
    }
    // What a backup stopped part-way left: content not yet published and unpublished manifests.
    fs::remove_all(work_dir(folders), ec);
    for (fs::directory_iterator it(folders.store, ec), end; !ec && it != end; it.increment(ec)) {
        if (path_string(it->path().filename()).starts_with("restore.json.tmp-")) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    // These are the temporary names write_snapshot uses, such as ".b00000042.json.tmp".
    // read_snapshots ignores them because they do not end in ".json".
    for (fs::directory_iterator it(snapshots_dir(folders), ec), end; !ec && it != end; it.increment(ec)) {
        auto name = path_string(it->path().filename());
        if (name.starts_with(".") && name.ends_with(".tmp")) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return {};
}

}  // namespace quarn::backups
