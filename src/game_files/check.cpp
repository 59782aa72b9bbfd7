// The check of the game folder against its record: every listed file read and digested, several at
// once, and the files under sys/ and files/ that the record does not know.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "episodes/chapters.h"

#include "texts/texts.h"
#include "episodes/direct.h"
#include "game_files/game_files.h"
#include "platform/files.h"
#include "prompts/prompts.h"
#include "util/text.h"
#include "util/workers.h"

namespace quarn::game_files {
namespace fs = std::filesystem;

namespace {

// Compares the game folder with its record and sorts what differs into damaged, missing and extra
// paths. check_game first undoes the launcher's archive edits, then reads the record; a folder
// without one gets a record of its present files and no comparison. Otherwise a pool of readers
// checks the listed files, sharing the result lists under one mutex, while the calling thread
// waits and reports progress. The walk for unlisted files comes after the readers are done.
constexpr auto k_progress_interval = std::chrono::milliseconds(80);

std::size_t reader_threads() {
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into
    // one reader; 16 cores give 4.
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 4);
}

// A plain file (not a link, folder or pipe) and its size, or nothing.
std::optional<std::uint64_t> plain_file_size(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link fails the test for a regular file;
    // file_size below would follow it.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

// Every entry below sys/ and files/ that is not a folder, as record paths; links are listed, not followed.
std::vector<std::string> files_on_disk(const fs::path& game) {
    std::vector<std::string> found;
    for (const char* top : {"sys", "files"}) {
        std::error_code ec;
        fs::recursive_directory_iterator it(game / top, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code status_error;
            if (it->is_directory(status_error) && !it->is_symlink(status_error)) continue;
            found.push_back(record_path(fs::relative(it->path(), game, status_error)));
        }
    }
    return found;
}

// The record of a folder that has none: its files as they are now, edits undone.
Result<GameRecord> record_from_disk(const fs::path& game) {
    GameRecord record;
    for (const std::string& path : files_on_disk(game)) {
        if (!plain_file_size(game / record_path_to_fs(path))) continue;
        TRY_ASSIGN(RecordedFile file, digest_file(game, path));
        record.files.push_back(std::move(file));
    }
    // Directory order is unspecified, so sorting makes the same files give the same record text.
    std::sort(record.files.begin(), record.files.end(),
              [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
    return record;
}

}  // namespace

Status undo_archive_edits(const fs::path& game) {
    fs::path archive = episodes::menu_archive_path(game);
    if (!file_exists(archive)) return {};
    TRY(episodes::undo_direct_start(archive));
    // As at a plain launch: an archive without the menu script has no start episode to put back.
    ignore_failure(episodes::set_menu_start_episode(archive, "L1_E1"));
    return prompts::undo_archive_prompts(archive);
}

Result<GameCheck> check_game(const fs::path& game, const CheckProgress& progress) {
    // This must come before a record is made: one made from an edited archive would store the
    // edit's digest as the right one.
    if (auto undone = undo_archive_edits(game); !undone)
        return fail(
            texts::tr("Could not put the game's archive back as prepared: {error}", {{"error", undone.error()}}));
    TRY_ASSIGN(auto stored, read_record(game));
    GameCheck check;
    if (!stored) {
        TRY_ASSIGN(GameRecord made, record_from_disk(game));
        TRY(write_record(game, made));
        check.files = made.files.size();
        // The three lists stay empty, so intact() is true for a record made just now.
        check.record_made = true;
        return check;
    }
    const GameRecord& record = *stored;
    check.files = record.files.size();

    std::uint64_t total = 0;
    for (const RecordedFile& file : record.files) total += file.size;
    std::atomic<std::uint64_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t remaining = record.files.size();
    std::string current;
    std::vector<std::string> damaged, missing;
    {
        // The pool is declared after the locals its tasks refer to, so it is destroyed before
        // them.
        TaskPool pool(reader_threads());
        for (const RecordedFile& file : record.files) {
            pool.submit([&, &file = file] {
                {
                    std::lock_guard lock(mutex);
                    current = file.path;
                }
                auto size = plain_file_size(game / record_path_to_fs(file.path));
                bool is_missing = !size, is_damaged = false;
                // A wrong size settles it without reading the file.
                if (size && *size != file.size) {
                    is_damaged = true;
                } else if (size) {
                    auto found = digest_file(game, file.path);
                    // A file that cannot be read counts as damaged too, and the size is compared
                    // again because the file may change after the first look.
                    is_damaged = !found || found->digest != file.digest || found->size != file.size;
                }
                // The recorded size is added even for a missing or damaged file, so done ends
                // equal to total.
                done += file.size;
                std::lock_guard lock(mutex);
                if (is_missing) missing.push_back(file.path);
                if (is_damaged) damaged.push_back(file.path);
                --remaining;
                finished.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        // The wait times out after 80 ms with files remaining, which is when progress is reported;
        // an empty record ends it at once.
        while (!finished.wait_for(lock, k_progress_interval, [&] { return remaining == 0; })) {
            if (progress && !current.empty()) {
                std::string file = current;
                // The callback runs unlocked, so a slow one does not hold up the readers; the name
                // is copied first because they overwrite current.
                lock.unlock();
                progress(done.load(), total, file);
                lock.lock();
            }
        }
    }
    std::sort(damaged.begin(), damaged.end());
    std::sort(missing.begin(), missing.end());
    check.damaged = std::move(damaged);
    check.missing = std::move(missing);
    for (std::string& path : files_on_disk(game)) {
        if (!record.find(path)) check.extra.push_back(std::move(path));
    }
    std::sort(check.extra.begin(), check.extra.end());
    if (progress) progress(total, total, "");
    return check;
}

nlohmann::ordered_json check_json(const GameCheck& check) {
    auto texts = [](const std::vector<std::string>& paths) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // Paths hold raw name bytes, and nlohmann's dump() throws by default on invalid UTF-8.
        for (const std::string& path : paths) list.push_back(utf8_lossy(path));
        return list;
    };
    return nlohmann::ordered_json{{"files", check.files},
                                  {"intact", check.intact()},
                                  {"damaged", texts(check.damaged)},
                                  {"missing", texts(check.missing)},
                                  {"extra", texts(check.extra)},
                                  {"record_made", check.record_made}};
}

}  // namespace quarn::game_files
