// Keeping a prepared game's title art current: from saved source tiles, the untouched archive, or the disc.
#include <algorithm>
#include <memory>

#include "disc/releases/releases.h"

#include "texts/texts.h"
#include "disc_image/disc_image.h"
#include "title_art/compose.h"
#include "title_art/title_art.h"
#include "platform/files.h"
#include "util/text.h"

namespace quarn::title_art {

// Gathers one package size per supported release, along with the list text, so the functions that
// take ReleaseFacts need not query the release table themselves.
ReleaseFacts supported_release_facts() {
    ReleaseFacts facts;
    for (const auto& release : disc::supported_releases())
        facts.frontend_package_sizes.push_back(release.frontend_package_size);
    facts.release_list_text = disc::release_list_text();
    return facts;
}
namespace {

// The composed logo and the disc's tiles are small pictures.
constexpr std::uint64_t k_picture_limit = 16 * k_mib;

// Caps the scratch buffer at 1 MiB however far a forward skip goes.
constexpr std::size_t k_skip_chunk = 1 << 20;

// Random access over a disc file that the reader only gives sequentially: reading forward skips
// bytes, reading backward opens the file again.
class DiscFileSource final : public archive::ArchiveSource {
public:
    // Keeps a reference to the file system, which must outlive this object; the entry is held by
    // value so the file can be reopened.
    DiscFileSource(disc_image::FileSystem& fs, disc_image::FileEntry entry) : m_fs(fs), m_entry(std::move(entry)) {}

    Result<std::uint64_t> length() override { return m_entry.size; }

    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // After reading 100 bytes from offset 0 the position is 100. A read at 300 then discards
        // 200 bytes, while one at 50 reopens the file and discards 50.
        if (!m_reader || offset < m_position) {
            TRY_ASSIGN(m_reader, m_fs.open_file(m_entry));
            m_position = 0;
        }
        std::vector<std::uint8_t> scratch;
        while (m_position < offset) {
            scratch.resize(static_cast<std::size_t>(std::min<std::uint64_t>(offset - m_position, k_skip_chunk)));
            TRY_ASSIGN(std::size_t got, m_reader->read(scratch));
            if (got == 0) return fail(std::string(archive::k_end_of_file_text));
            m_position += got;
        }
        // A single read may return fewer bytes than asked, so this repeats until `out` is full.
        // Zero bytes means the file ended early and is an error.
        while (!out.empty()) {
            TRY_ASSIGN(std::size_t got, m_reader->read(out));
            if (got == 0) return fail(std::string(archive::k_end_of_file_text));
            m_position += got;
            out = out.subspan(got);
        }
        return {};
    }

private:
    disc_image::FileSystem& m_fs;
    disc_image::FileEntry m_entry;
    std::unique_ptr<disc_image::FileReader> m_reader;
    // Counts the bytes consumed from m_reader, skipped ones included, so it must advance with each
    // read and return to 0 on reopening.
    std::uint64_t m_position = 0;
};

// Reads only the front-end package into memory, not the whole archive. The slots are offsets into
// `package`, so it must stay unchanged until slot_pngs has copied the PNGs out.
Result<std::vector<std::vector<std::uint8_t>>> tiles_from_disc(const std::string& iso_path, const ReleaseFacts& facts) {
    auto disc = disc_image::Disc::open(path_from_text(iso_path));
    if (!disc) return fail(texts::tr("Could not read the disc image: {error}", {{"error", disc.error()}}));
    TRY_ASSIGN(std::unique_ptr<disc_image::FileSystem> fs, (*disc)->open_file_system());
    TRY_ASSIGN(std::vector<disc_image::FileEntry> entries, fs->entries());
    auto found = std::find_if(entries.begin(), entries.end(), [](const disc_image::FileEntry& e) {
        return !e.is_directory && ascii_iequals(e.path, "default.rcf");
    });
    if (found == entries.end()) return fail(texts::tr("The disc has no default.rcf."));
    DiscFileSource source(*fs, *found);
    TRY_ASSIGN(archive::IndexEntry entry, find_frontend_package(source, facts));
    TRY_ASSIGN(std::vector<std::uint8_t> package, read_package(source, entry));
    TRY_ASSIGN(std::vector<TileSlot> slots, find_title_tiles(package));
    return slot_pngs(package, slots);
}

}  // namespace

Status refresh_title_art(const std::filesystem::path& game_dir, const std::optional<std::string>& iso_path,
                         const ReleaseFacts& facts) {
    const std::filesystem::path logo = logo_path(game_dir);
    auto version = read_text_file(version_path(game_dir), k_short_value_file_limit);
    std::error_code ec;
    // The logo must exist as well as the version match, so deleting it triggers a rebuild. With
    // `ec`, exists() does not throw, and an error counts as a missing logo.
    if (version && trim_ascii(*version) == k_title_art_version && std::filesystem::exists(logo, ec)) return {};

    std::optional<std::vector<std::vector<std::uint8_t>>> source_tiles;
    std::vector<std::vector<std::uint8_t>> saved;
    // The saved tiles count only as a full set: if tile 3 cannot be read, the loop stops with
    // three and they are not used.
    for (int i = 0; i < 6; ++i) {
        auto tile = read_binary_file(source_tile_path(logo, i), k_picture_limit);
        if (!tile) break;
        saved.push_back(std::move(*tile));
    }
    if (saved.size() == 6) {
        source_tiles = std::move(saved);
    } else if (version) {
        // The archive may already hold composed tiles; only the disc still has the untouched logo.
        if (!iso_path) return {};
        TRY_ASSIGN(source_tiles, tiles_from_disc(*iso_path, facts));
    }

    // An empty source_tiles gets here only when there is neither a full saved set nor a version
    // file. The version is written last, so a failed compose does not mark the art as current.
    TRY(compose_title_art(archive_path(game_dir), source_tiles, logo, facts));
    return write_file_replacing(version_path(game_dir), k_title_art_version);
}

// Every read failure gives the same message; the underlying error is not passed on.
Result<std::vector<std::uint8_t>> read_logo(const std::filesystem::path& game_dir) {
    auto bytes = read_binary_file(logo_path(game_dir), k_picture_limit);
    if (!bytes) return fail(texts::tr("No composed logo yet."));
    return std::move(*bytes);
}

}  // namespace quarn::title_art
