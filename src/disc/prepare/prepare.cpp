// Game preparation: staging-folder extraction with progress, the main.dol check, title art,
// the switch into place and runtime adoption; and the reset of the game folder.
#include "disc/prepare/prepare.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "paths/paths.h"
#include "build/identity/builder_identity.h"
#include "disc/inspect/inspect.h"
#include "disc/releases/releases.h"
#include "platform/bulk_file.h"
#include "disc_image/disc_image.h"
#include "game_files/game_files.h"
#include "platform/system.h"
#include "settings/settings.h"
#include "title_art/title_art.h"
#include "platform/files.h"
#include "platform/crypto.h"
#include "texts/texts.h"
#include "util/text.h"
#include "util/workers.h"
#include "util/test_switches.h"

namespace quarn::disc {
namespace fs = std::filesystem;
using texts::tr;
using texts::trn;

namespace {

// Chunks of 4 MiB: each read is shared out over the processors for its decryption and check (and
// the reader hands each to a writer whole), so larger chunks mean fewer hand-overs per gigabyte.
constexpr std::size_t k_chunk = 4 * 1024 * 1024;
// A disk takes two uncached writes at once faster than one after the other: two chunks are on their
// way to it while a third is read.
constexpr std::size_t k_writes_in_flight = 2;
constexpr auto k_progress_interval = std::chrono::milliseconds(80);
// Room for what the size of the file tree does not count: the readiness marker, the launcher
// logo and the original tiles, and the file system's own bookkeeping.
constexpr std::uint64_t k_space_allowance = 4 * 1024 * 1024;

void remove_ignoring_errors(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Writes in place: the staging folder was made new by this preparation, so no name in it is planted.
Status write_staged_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    TRY(create_folders(path.parent_path()));
    return write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A system file written and entered in the game's record.
Status write_system_file(const fs::path& staging, const char* name, std::span<const std::uint8_t> bytes,
                         game_files::GameRecord& record) {
    TRY(write_staged_file(staging / "sys" / name, bytes));
    record.files.push_back({std::string("sys/") + name, bytes.size(), game_files::digest_hex(bytes)});
    return {};
}

nlohmann::ordered_json progress_payload(std::uint64_t done, std::uint64_t total, const std::string& file,
                                        const char* phase) {
    return nlohmann::ordered_json{{"done", done}, {"total", total}, {"file", file}, {"phase", phase}};
}

// Writes chunks on threads of its own, so writing overlaps reading, decrypting and checking the next.
class ChunkWriter {
public:
    ChunkWriter() {
        for (std::size_t i = 0; i < k_buffers; ++i) m_buffers.emplace_back(k_chunk);
    }
    ~ChunkWriter() { ignore_failure(finish()); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // The buffer to read the next chunk into, once its earlier write is done.
    std::span<std::uint8_t> next_buffer() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_busy[m_next]; });
        return m_buffers[m_next].span();
    }

    // Hands the buffer `next_buffer` gave, holding `bytes`, to a writer, and the same bytes to the
    // file's digest (on a thread of its own, in the order of the chunks: the record holds what went
    // to the disk). `out`, `digest` and the bytes stay untouched until `finish`. The first write
    // error so far, if any.
    Status submit(platform::BulkFile& out, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                  game_files::FileDigest& digest) {
        const std::size_t index = std::exchange(m_next, (m_next + 1) % k_buffers);
        {
            std::lock_guard lock(m_mutex);
            if (!m_result) return m_result;
            m_busy[index] = true;
            ++m_in_flight;
        }
        m_writers.submit([this, &out, offset, bytes, index] {
            Status written = out.write_at(offset, bytes);
            // Notified under the lock: `finish` may return, and the writer go, as soon as it sees none in flight.
            std::lock_guard lock(m_mutex);
            if (!written && m_result) m_result = std::move(written);
            m_busy[index] = false;
            --m_in_flight;
            m_changed.notify_all();
        });
        // `start` waits for the chunk before: no buffer is read into again before its digest is done.
        m_digester.start([&digest, bytes] { digest.update(bytes); });
        return {};
    }

    // Waits for every chunk in flight and its digest; the first write error, if any.
    Status finish() {
        m_digester.wait();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_in_flight == 0; });
        return std::exchange(m_result, Status{});
    }

private:
    static constexpr std::size_t k_buffers = k_writes_in_flight + 1;
    std::vector<platform::AlignedBuffer> m_buffers;
    std::size_t m_next = 0;  // used by the reading thread only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy[k_buffers] = {};
    std::size_t m_in_flight = 0;
    Status m_result;
    BackgroundWorker m_digester;
    TaskPool m_writers{k_writes_in_flight};  // last: it is joined before the rest goes
};

// One file of the disc's tree, streamed through the writer's buffers; its digest is made on the way.
Result<std::string> copy_file(disc_image::FileSystem& file_system, const disc_image::FileEntry& entry,
                              const fs::path& destination, ChunkWriter& writer,
                              const std::function<void(std::size_t)>& on_chunk) {
    TRY(create_folders(destination.parent_path()));
    TRY_ASSIGN(auto reader, file_system.open_file(entry));
    // A file that fits in one chunk is written through the cache: it gains nothing from skipping it.
    TRY_ASSIGN(auto out, platform::BulkFile::create(destination, entry.size, k_chunk));
    game_files::FileDigest digest;
    auto copied = [&]() -> Status {
        for (std::uint64_t offset = 0;;) {
            auto buffer = writer.next_buffer();
            TRY_ASSIGN(std::size_t n, reader->read(buffer));
            if (n == 0) return writer.finish();
            // A file's end off the alignment goes after every other write of it.
            if (n % platform::k_bulk_alignment != 0) TRY(writer.finish());
            TRY(writer.submit(out, offset, buffer.first(n), digest));
            offset += n;
            on_chunk(n);
        }
    }();
    // The writers may still hold this file when reading failed.
    auto last_write = writer.finish();
    if (copied && !last_write) copied = last_write;
    auto closed = out.close();
    if (copied && !closed) copied = closed;
    if (!copied) return fail(copied.error());
    return digest.hex();
}

// The testing build can hold a preparation once it has reported progress, until a named file
// exists, so that page tests can reload or open a view halfway through one. The installed build
// has no such point.
void hold_after_first_report() {
#ifdef QUARN_TESTING
    const fs::path& release = test_switches().prepare_wait_for;
    if (release.empty()) return;
    std::error_code ec;
    while (!fs::exists(release, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
}

}  // namespace

std::string damage_text(disc_image::FileSystem& file_system, const disc_image::DiscDamage& damage) {
    std::string at = grouped_digits(damage.disc_offset >> 20);
    if (damage.hash_table) {
        return tr(
            "Your disc image is damaged: its table of the game's checksums does not match the disc's own record "
            "of it (at {offset} MiB). Make a new dump of your disc.",
            {{"offset", at}});
    }
    std::string owner = file_system.owner_of(damage.data_offset, damage.data_size);
    if (owner.empty())
        return tr(
            "Your disc image is damaged: a part of the game's data does not match the disc's own checksums (at "
            "{offset} MiB). Make a new dump of your disc.",
            {{"offset", at}});
    return tr(
        "Your disc image is damaged: {file} does not match the disc's own checksums (at {offset} MiB). Make a "
        "new dump of your disc.",
        {{"file", owner}, {"offset", at}});
}

namespace {

struct Extracted {
    SupportedRelease release;
    std::string dol_sha256;
};

Result<Extracted> extract_checked(disc_image::FileSystem& file_system, const SupportedRelease& release,
                                  const fs::path& staging, EventSink& events);

// The title art was written into the archive after it was copied: its record entry follows it.
// The archive is a few MiB, so reading it once more costs next to nothing.
Status record_composed_archive(const fs::path& staging, game_files::GameRecord& record) {
    for (auto& file : record.files) {
        if (file.path != "files/default.rcf") continue;
        auto now = game_files::digest_file(staging, file.path);
        if (!now) return fail(now.error());
        file = std::move(*now);
    }
    return {};
}

bool hash_check_wanted() {
#ifdef QUARN_TESTING
    // The preparation benchmark measures what the check costs against a preparation without it.
    if (test_switches().no_disc_check) return false;
#endif
    return true;
}

Result<Extracted> extract_into(const fs::path& iso, const fs::path& staging, EventSink& events) {
    TRY_ASSIGN(auto disc, disc_image::Disc::open(iso));
    TRY_ASSIGN(auto header, disc->header());
    std::string disc_id = utf8_lossy(std::string_view(reinterpret_cast<const char*>(header.data()), 6));
    auto release = find_release(disc_id);
    if (!release)
        return fail(tr("Disc ID {id} is not {releases}", {{"id", disc_id}, {"releases", release_list_text()}}));

    TRY_ASSIGN(auto file_system, disc->open_file_system());
    if (hash_check_wanted()) TRY(file_system->check_reads());
    auto extracted = extract_checked(*file_system, *release, staging, events);
    // Damage explains any failure it caused (a table that no longer parses, a main.dol that no
    // longer matches), and a preparation that read damaged clusters keeps nothing.
    if (auto damage = file_system->damage_found(true)) return fail(damage_text(*file_system, *damage));
    return extracted;
}

Result<Extracted> extract_checked(disc_image::FileSystem& file_system, const SupportedRelease& release,
                                  const fs::path& staging, EventSink& events) {
    TRY_ASSIGN(auto boot, file_system.boot_block());
    TRY_ASSIGN(auto bi2, file_system.second_boot_block());
    TRY_ASSIGN(auto apploader, file_system.apploader());
    TRY_ASSIGN(auto fst, file_system.file_system_table());
    TRY_ASSIGN(auto dol, file_system.main_dol());

    std::string digest = platform::sha256_hex(dol);
    if (digest != release.dol_sha256)
        return fail(
            tr("This disc's main.dol does not match the supported {region} release (disc {digest}\u2026, expected "
               "{expected}\u2026). Use a clean {id} dump.",
               {{"region", release.region},
                {"digest", digest.substr(0, 12)},
                {"expected", release.dol_sha256.substr(0, 12)},
                {"id", release.disc_id}}));

    TRY_ASSIGN(auto entries, file_system.entries());
    std::vector<disc_image::FileEntry> files;
    std::uint64_t total = 0;
    for (auto& e : entries) {
        if (e.is_directory) continue;
        total += e.size;
        files.push_back(std::move(e));
    }

    // Refuse before writing anything rather than fail after minutes on a full disk.
    std::uint64_t needed =
        total + boot.size() + bi2.size() + apploader.size() + fst.size() + dol.size() + k_space_allowance;
    if (auto free = platform::free_space(paths::data_dir()); free && *free < needed)
        return fail(
            tr("Not enough free space to prepare this disc: the game files need {needed} but the drive of "
               "{folder} has only {free} free.",
               {{"needed", size_text(needed)}, {"folder", path_text(paths::data_dir())}, {"free", size_text(*free)}}));

    // Made here and now: a link planted under the staging name would have the game written elsewhere.
    TRY(create_folders(staging.parent_path()));
    TRY(create_new_folder(staging));
    game_files::GameRecord record;
    TRY(write_system_file(staging, "boot.bin", boot, record));
    TRY(write_system_file(staging, "bi2.bin", bi2, record));
    TRY(write_system_file(staging, "apploader.img", apploader, record));
    TRY(write_system_file(staging, "fst.bin", fst, record));
    TRY(write_system_file(staging, "main.dol", dol, record));
    dol = {};

    // The first chunk is reported at once, so the bar moves as soon as copying starts, even on a
    // disc copied within one interval; later ones at most once an interval.
    auto last_report = std::chrono::steady_clock::now();
    bool reported = false;
    ChunkWriter writer;
    std::uint64_t done = 0;
    auto copy_files = [&](std::size_t from, std::size_t to) -> Status {
        for (std::size_t i = from; i < to; ++i) {
            const auto& file = files[i];
            std::string path = "files/" + file.path;
            TRY_ASSIGN(
                std::string digest_of_file,
                copy_file(file_system, file, staging / game_files::record_path_to_fs(path), writer, [&](std::size_t n) {
                    done += n;
                    auto now = std::chrono::steady_clock::now();
                    if (!reported || now - last_report > k_progress_interval) {
                        events.emit("prepare-progress", progress_payload(done, total, file.path, "extract"));
                        last_report = now;
                        if (!std::exchange(reported, true)) hold_after_first_report();
                    }
                }));
            record.files.push_back({std::move(path), file.size, std::move(digest_of_file)});
            // Stop at the first damage rather than copy the rest of a disc that will be refused.
            if (file_system.damage_found(false)) return fail(tr("the disc image is damaged"));
        }
        return {};
    };
    auto compose = [&] {
        return title_art::compose_title_art(title_art::archive_path(staging), std::nullopt,
                                            title_art::logo_path(staging), title_art::supported_release_facts());
    };
    // The title art is composed here as soon as its archive is copied, while another thread copies
    // the rest of the files.
    const auto archive = std::find_if(files.begin(), files.end(), [&](const disc_image::FileEntry& file) {
        return staging / game_files::record_path_to_fs("files/" + file.path) == title_art::archive_path(staging);
    });
    const std::size_t first_after = archive == files.end() ? files.size() : std::size_t(archive - files.begin()) + 1;
    TRY(copy_files(0, first_after));
    Status rest;
    Status composed;
    {
        BackgroundWorker copier;
        if (first_after < files.size()) copier.start([&] { rest = copy_files(first_after, files.size()); });
        composed = compose();
    }
    TRY(rest);
    events.emit("prepare-progress", progress_payload(total, total, "", "finish"));
    TRY(composed);
    TRY(record_composed_archive(staging, record));
    TRY(game_files::write_record(staging, record));
    TRY(write_file(staging / paths::k_ready_marker_name, digest));
    return Extracted{release, digest};
}

// Points the settings at an existing current build for this disc, unless the player chose a
// runtime of their own.
void adopt_runtime(PrepareShared& shared, const SupportedRelease& release) {
    std::lock_guard lock(shared.settings.mutex);
    auto& current = shared.settings.value.runtime_override;
    fs::path builds = paths::builds_dir();
    bool replaceable = !current || (build::path_is_inside(path_from_text(*current), builds) &&
                                    !build::runtime_is_current(path_from_text(*current), release.dol_sha256));
    if (!replaceable) return;
    auto candidate = build::current_build(release.dol_sha256);
    if (!candidate) return;
    current = path_text(*candidate);
    ignore_failure(settings::write_settings_file(paths::settings_path(), shared.settings.value));
}

Status prepare(PrepareShared& shared, EventSink& events, const fs::path& iso) {
    TRY_ASSIGN(auto info, inspect_disc(iso));
    auto release = find_release(info.game_id);
    if (!release) return fail(tr("This disc is not {releases}.", {{"releases", release_list_text()}}));

    fs::path game = paths::game_root() / release->disc_id;
    fs::path staging = staging_path(game);
    remove_ignoring_errors(staging);

    auto extracted = extract_into(iso, staging, events);
    if (!extracted) {
        remove_ignoring_errors(staging);
        return fail(extracted.error());
    }
    if (auto switched = switch_into_place(staging, game); !switched) {
        remove_ignoring_errors(staging);
        return switched;
    }
    ignore_failure(write_file_replacing(title_art::version_path(game), title_art::k_title_art_version));
    TRY(write_file_replacing(paths::game_root() / paths::k_active_release_name, extracted->release.disc_id));
    adopt_runtime(shared, extracted->release);
    return {};
}

}  // namespace

fs::path staging_path(const fs::path& game) {
    fs::path staging = game;
    staging += ".partial";
    return staging;
}

fs::path set_aside_path(const fs::path& game) {
    fs::path aside = game;
    aside += ".old";
    return aside;
}

void recover_interrupted_switch(const fs::path& game) {
    fs::path aside = set_aside_path(game);
    // Killed between the two renames: the old folder is aside, whole (a rename moves it at once),
    // and none is in place.
    if (!entry_exists(game) && entry_exists(aside)) {
        std::error_code ec;
        fs::rename(aside, game, ec);
    }
    // Killed while the old folder was being deleted: the new one is in place, the rest is waste.
    if (entry_exists(game)) remove_ignoring_errors(aside);
}

void recover_interrupted_switches() {
    for (const auto& release : supported_releases()) {
        fs::path game = paths::game_root() / release.disc_id;
        recover_interrupted_switch(game);
        // No preparation runs before start-up is done: a staging folder now is a killed one's.
        remove_ignoring_errors(staging_path(game));
    }
}

Status switch_into_place(const fs::path& staging, const fs::path& game) {
    recover_interrupted_switch(game);
    fs::path aside = set_aside_path(game);
    remove_ignoring_errors(aside);
    // An earlier old folder that cannot be deleted keeps its place; use another name.
    for (int n = 1; entry_exists(aside); ++n) {
        aside = set_aside_path(game);
        aside += '-';
        aside += std::to_string(n);
        remove_ignoring_errors(aside);
    }

    TRY(create_folders(game.parent_path()));
    bool moved_aside = false;
    if (entry_exists(game)) {
        std::error_code ec;
        fs::rename(game, aside, ec);
        if (ec) return fail(os_error_text(ec));
        moved_aside = true;
    }
    std::error_code ec;
    fs::rename(staging, game, ec);
    if (ec) {
        if (moved_aside) {
            std::error_code back;
            fs::rename(aside, game, back);
        }
        return fail(os_error_text(ec));
    }
    // The new folder is in place; an old one that cannot be deleted only costs space.
    remove_ignoring_errors(aside);
    return {};
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024 * 1024) return trn("{n} byte", "{n} bytes", bytes);
    if (bytes < 1024ull * 1024 * 1024)
        return tr("{size} MiB", {{"size", fixed_decimals(static_cast<double>(bytes) / (1024.0 * 1024), 1)}});
    return tr("{size} GiB", {{"size", fixed_decimals(static_cast<double>(bytes) / (1024.0 * 1024 * 1024), 2)}});
}

namespace {

// Clears the preparing flag, taken by its holder, at the end of the holder's scope.
struct ClearPreparing {
    std::atomic<bool>& flag;
    ~ClearPreparing() { flag.store(false); }
};

}  // namespace

Status prepare_game(PrepareShared shared, EventSink& events, const fs::path& iso) {
    if (shared.building.load()) return fail(tr("Wait for the runtime build to finish before preparing another disc."));
    if (shared.preparing.exchange(true)) return fail(tr("Already preparing"));
    ClearPreparing clear{shared.preparing};
    if (shared.started) shared.started();
    return prepare(shared, events, iso);
}

Status reset_game_files(PrepareShared shared) {
    if (shared.building.load()) return fail(tr("Wait for the runtime build to finish before resetting game files."));
    // A preparation would put a new folder in place right after the deletion, which then undid nothing.
    // The reset holds the preparing flag while it deletes, so none can start in between.
    if (shared.preparing.exchange(true))
        return fail(tr("Wait for the preparation to finish before resetting game files."));
    ClearPreparing clear{shared.preparing};
    if (launch::holds_game(shared.game_process)) return fail(tr("Close the game first."));
    std::error_code ec;
    fs::remove_all(paths::game_dir(), ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

}  // namespace quarn::disc
