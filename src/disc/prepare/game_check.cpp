// verify_game: the refusals, the exclusive hold on the game folder and the progress events around
// the check of its files.
#include "disc/prepare/game_check.h"

#include "texts/texts.h"

#include <algorithm>
#include <chrono>

#include "disc_image/disc_image.h"
#include "game_files/game_files.h"
#include "paths/paths.h"
#include "platform/bulk_file.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "title_art/title_art.h"
#include "util/text.h"

namespace quarn::disc {

namespace {

// Holds the preparing flag for a check or repair, so no preparation or reset replaces the folder
// under it; released at the end of the holder's scope.
class FolderHold {
public:
    explicit FolderHold(std::atomic<bool>& flag) : m_flag(flag), m_held(!flag.exchange(true)) {}
    ~FolderHold() {
        if (m_held) m_flag.store(false);
    }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    bool held() const { return m_held; }

private:
    std::atomic<bool>& m_flag;
    bool m_held;
};

// Marks the game files as being checked, so that no launch starts meanwhile; cleared at the end.
class CheckingMark {
public:
    explicit CheckingMark(std::atomic<bool>* flag) : m_flag(flag) {
        if (m_flag) m_flag->store(true);
    }
    ~CheckingMark() {
        if (m_flag) m_flag->store(false);
    }
    CheckingMark(const CheckingMark&) = delete;
    CheckingMark& operator=(const CheckingMark&) = delete;

private:
    std::atomic<bool>* m_flag;
};

bool prepared_folder_exists() {
    return folder_exists(paths::game_dir()) && file_exists(paths::game_dir() / paths::k_ready_marker_name);
}

nlohmann::ordered_json progress_payload(std::uint64_t done, std::uint64_t total, const std::string& file,
                                        const char* phase) {
    return nlohmann::ordered_json{{"done", done}, {"total", total}, {"file", file}, {"phase", phase}};
}

Status clear_interrupted_repair(const std::filesystem::path& game);

}  // namespace

Result<game_files::GameCheck> verify_game(PrepareShared shared, EventSink& events) {
    if (shared.building.load())
        return fail(texts::tr("Wait for the runtime build to finish before checking game files."));
    FolderHold hold(shared.preparing);
    if (!hold.held()) return fail(texts::tr("Wait for the preparation to finish before checking game files."));
    CheckingMark mark(shared.checking_files);
    if (launch::holds_or_starts_game(shared.game_process)) return fail(texts::tr("Close the game first."));
    // Not game_ready: a folder whose main.dol is gone is not ready, and is exactly what needs the check.
    if (!prepared_folder_exists())
        return fail(texts::tr("The game is not prepared yet: prepare it from your disc first."));
    // What a repair cut short left beside the files is the launcher's, not the player's: gone first.
    TRY(clear_interrupted_repair(paths::game_dir()));
    TRY_ASSIGN(auto check, game_files::check_game(paths::game_dir(), [&](std::uint64_t done, std::uint64_t total,
                                                                         const std::string& file) {
                   events.emit("verify-progress",
                               progress_payload(done, total, utf8_lossy(file), file.empty() ? "finish" : "check"));
               }));
    return check;
}

}  // namespace quarn::disc

namespace quarn::disc {

namespace {

namespace fs = std::filesystem;

// Lists the files a repair is writing beside their places, so that whatever a killed repair left
// is removed by the next one; the player's own files are never among them.
constexpr std::string_view k_journal_name = ".quarn-repair";
constexpr std::string_view k_new_suffix = ".quarn-repair-new";
constexpr std::size_t k_chunk = 1024 * 1024;
constexpr auto k_progress_interval = std::chrono::milliseconds(80);

fs::path journal_path(const fs::path& game) { return game / std::string(k_journal_name); }

fs::path beside(const fs::path& game, const std::string& record_path) {
    fs::path place = game / game_files::record_path_to_fs(record_path);
    place += std::string(k_new_suffix);
    return place;
}

// Removes what an interrupted repair left beside the files, then the journal itself. The journal
// is written in the record's own format, which keeps every name byte.
Status clear_interrupted_repair(const fs::path& game) {
    if (!entry_exists(journal_path(game))) return {};
    auto text = read_text_file(journal_path(game), game_files::k_record_limit);
    auto journal = text ? game_files::parse_record(*text) : Result<game_files::GameRecord>(fail(text.error()));
    if (journal) {
        for (const auto& file : journal->files) {
            std::error_code ignored;
            fs::remove(beside(game, file.path), ignored);
        }
    }
    std::error_code ec;
    fs::remove(journal_path(game), ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

// The disc of the settings, opened and checked to be the release this folder was prepared from.
struct RepairSource {
    std::unique_ptr<disc_image::Disc> disc;
    std::unique_ptr<disc_image::FileSystem> file_system;
};

// Ends each refusal that needs another disc; the page offers the way back to the Disc page on it.
std::string choose_again() { return texts::tr(" Choose your disc image again on the Disc page, then repair."); }

Result<RepairSource> open_repair_source(const std::optional<std::string>& iso, const SupportedRelease& release) {
    if (!iso || iso->empty()) return fail(texts::tr("No disc image is chosen to repair from.") + choose_again());
    fs::path path = path_from_text(*iso);
    if (!file_exists(path))
        return fail(texts::tr("Your disc image is no longer at {path}.", {{"path", *iso}}) + choose_again());
    auto disc = disc_image::Disc::open(path);
    if (!disc)
        return fail(texts::tr("Could not read this disc image: {error}", {{"error", disc.error()}}) + choose_again());
    TRY_ASSIGN(auto header, (*disc)->header());
    std::string disc_id = utf8_lossy(std::string_view(reinterpret_cast<const char*>(header.data()), 6));
    if (disc_id != release.disc_id) {
        return fail(
            texts::tr("This disc image holds {id}, not the {region} release ({id2}) this game was prepared from.",
                      {{"id", disc_id}, {"region", release.region}, {"id2", release.disc_id}}) +
            choose_again());
    }
    TRY_ASSIGN(auto file_system, (*disc)->open_file_system());
    TRY(file_system->check_reads());
    TRY_ASSIGN(auto dol, file_system->main_dol());
    if (auto damage = file_system->damage_found(true)) return fail(damage_text(*file_system, *damage));
    if (platform::sha256_hex(dol) != release.dol_sha256) {
        return fail(texts::tr("This disc's main.dol does not match the supported {region} release.",
                              {{"region", release.region}}) +
                    choose_again());
    }
    return RepairSource{std::move(*disc), std::move(file_system)};
}

// A system file's bytes by its name under sys/.
Result<std::vector<std::uint8_t>> system_file(disc_image::FileSystem& fs, std::string_view name) {
    if (name == "boot.bin") return fs.boot_block();
    if (name == "bi2.bin") return fs.second_boot_block();
    if (name == "apploader.img") return fs.apploader();
    if (name == "fst.bin") return fs.file_system_table();
    if (name == "main.dol") return fs.main_dol();
    return fail(texts::tr("the disc has no system file {name}", {{"name", std::string(name)}}));
}

class RepairRun {
public:
    RepairRun(const fs::path& game, RepairSource& source, EventSink& events, std::uint64_t total)
        : m_game(game), m_source(source), m_events(events), m_total(total) {}

    // One file written beside its place, checked against the record, renamed over.
    Status repair(const game_files::RecordedFile& file) {
        fs::path temp = beside(m_game, file.path);
        TRY(create_folders(temp.parent_path()));
        auto written = write_from_disc(file, temp);
        if (written && file.path == "files/default.rcf") written = compose_into(temp);
        if (auto damage = m_source.file_system->damage_found(true))
            written = fail(damage_text(*m_source.file_system, *damage));
        if (written) {
            auto now = game_files::digest_file(m_game, game_files::record_path(fs::relative(temp, m_game)));
            if (!now) {
                written = fail(now.error());
            } else if (now->size != file.size || now->digest != file.digest) {
                written = fail(texts::tr(
                    "The disc's copy of {path} does not match the game as it was prepared, so it was left as it is.",
                    {{"path", utf8_lossy(file.path)}}));
            }
        }
        if (written) {
            std::error_code ec;
            fs::rename(temp, m_game / game_files::record_path_to_fs(file.path), ec);
            if (ec) written = fail(os_error_text(ec));
        }
        if (!written) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
        return written;
    }

private:
    Status write_from_disc(const game_files::RecordedFile& file, const fs::path& temp) {
        if (file.path.starts_with("sys/")) {
            TRY_ASSIGN(auto bytes, system_file(*m_source.file_system, std::string_view(file.path).substr(4)));
            TRY(write_new_file(temp, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
            advance(bytes.size(), file.path);
            return {};
        }
        TRY_ASSIGN(auto entries, m_source.file_system->entries());
        std::string_view inside = std::string_view(file.path).substr(6);  // after "files/"
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const disc_image::FileEntry& e) { return !e.is_directory && e.path == inside; });
        if (entry == entries.end()) {
            return fail(texts::tr("Your disc has no {path}: it is not the disc this game was prepared from.",
                                  {{"path", utf8_lossy(file.path)}}) +
                        choose_again());
        }
        TRY_ASSIGN(auto reader, m_source.file_system->open_file(*entry));
        auto out = platform::BulkFile::create(temp, entry->size, k_chunk);
        if (!out) return fail(out.error());
        platform::AlignedBuffer buffer(k_chunk);
        while (true) {
            auto n = reader->read(buffer.span());
            if (!n) {
                ignore_failure(out->close());
                return fail(n.error());
            }
            if (*n == 0) break;
            if (auto appended = out->append(buffer.span().first(*n)); !appended) {
                ignore_failure(out->close());
                return appended;
            }
            advance(*n, file.path);
        }
        return out->close();
    }

    // The archive as the preparation left it: the disc's bytes with the title logo composed in.
    Status compose_into(const fs::path& archive) {
        return title_art::compose_title_art(archive, std::nullopt, title_art::logo_path(m_game),
                                            title_art::supported_release_facts());
    }

    void advance(std::uint64_t bytes, const std::string& file) {
        m_done += bytes;
        auto now = std::chrono::steady_clock::now();
        if (now - m_last_report > k_progress_interval) {
            m_events.emit("repair-progress", progress_payload(m_done, m_total, utf8_lossy(file), "extract"));
            m_last_report = now;
        }
    }

    const fs::path& m_game;
    RepairSource& m_source;
    EventSink& m_events;
    std::uint64_t m_total;
    std::uint64_t m_done = 0;
    std::chrono::steady_clock::time_point m_last_report = std::chrono::steady_clock::now();
};

}  // namespace

Result<game_files::GameCheck> repair_game(PrepareShared shared, EventSink& events) {
    if (shared.building.load())
        return fail(texts::tr("Wait for the runtime build to finish before repairing game files."));
    FolderHold hold(shared.preparing);
    if (!hold.held()) return fail(texts::tr("Wait for the preparation to finish before repairing game files."));
    CheckingMark mark(shared.checking_files);
    if (launch::holds_or_starts_game(shared.game_process)) return fail(texts::tr("Close the game first."));
    // Not game_ready: a folder whose main.dol is gone is not ready, and is exactly what needs the check.
    if (!prepared_folder_exists())
        return fail(texts::tr("The game is not prepared yet: prepare it from your disc first."));
    const fs::path game = paths::game_dir();
    const SupportedRelease release = paths::active_release();

    TRY(clear_interrupted_repair(game));
    TRY_ASSIGN(auto before, game_files::check_game(game, nullptr));
    if (before.intact()) return before;
    TRY_ASSIGN(auto record, game_files::read_record(game));
    if (!record) return fail(texts::tr("The record of the game's files is missing."));

    game_files::GameRecord wanted;
    std::uint64_t total = 0;
    for (const auto* list : {&before.damaged, &before.missing}) {
        for (const std::string& path : *list) {
            const auto* file = record->find(path);
            if (!file) continue;
            wanted.files.push_back(*file);
            total += file->size;
        }
    }
    TRY_ASSIGN(auto source, open_repair_source(shared.settings.copy().iso_path, release));
    TRY(write_file_replacing(journal_path(game), game_files::record_text(wanted)));
    RepairRun run(game, source, events, total);
    for (const auto& file : wanted.files) TRY(run.repair(file));
    std::error_code ignored;
    fs::remove(journal_path(game), ignored);
    events.emit("repair-progress", progress_payload(total, total, "", "finish"));
    return game_files::check_game(game, nullptr);
}

}  // namespace quarn::disc
