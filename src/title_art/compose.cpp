// The title logo composition: paint the disc's tiles, shrink, add the wordmark, write tiles and logo.
#include "title_art/compose.h"

#include "texts/texts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <string>

#include "title_art/canvas.h"
#include "title_art/neuquant.h"
#include "util/embedded.h"
#include "platform/files.h"

namespace quarn {
std::span<const EmbeddedFile> title_art_embedded();
}

namespace quarn::title_art {
namespace {

// One threshold serves both the test for an empty disc logo and the crop; it fits float canvases
// and 8-bit images alike, since both scales run from 0 to 255.
constexpr std::uint8_t k_visible_alpha = 8;  // pixels at or below this alpha count as empty

constexpr std::string_view k_package_name = "package\\cdd70a8c.p3d";
constexpr std::uint32_t k_package_hash = 0x53A36F39;
constexpr int k_sample_factor = 10;
// Writes the low byte first whatever the host's order: 900, which is 0x384, becomes 84 03 00 00.
// The four bytes must already exist, as the vector is not grown.
void put_le32(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::span<const std::uint8_t> wordmark_png() {
    for (const EmbeddedFile& f : title_art_embedded())
        if (f.name == "zentrik.png") return f.bytes;
    return {};
}

// The rectangle must lie inside the image; nothing checks it here. Rows are copied one by one
// because a narrower rectangle has shorter rows than the image.
RgbaImage copy_rect(const RgbaImage& image, int x, int y, int width, int height) {
    RgbaImage out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* src = &image.pixels[((static_cast<std::size_t>(y) + row) * image.width + x) * 4];
        std::copy(src, src + static_cast<std::size_t>(width) * 4,
                  &out.pixels[static_cast<std::size_t>(row) * width * 4]);
    }
    return out;
}

// Tile i belongs at k_tile_layout[i], so the order of `tiles` matters. The disc's logo is
// assembled at full size and shrunk as one picture, because resampling tile by tile would treat
// the seams as edges. The wordmark comes last and lies on top.
Result<RgbaImage> compose_final_image(std::span<const std::vector<std::uint8_t>> tiles) {
    if (tiles.size() != k_tile_layout.size()) return fail(texts::tr("Expected six title logo tiles."));
    Canvas source(k_logo_width, k_logo_height);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        TRY_ASSIGN(RgbaImage tile, decode_tile(tiles[i]));
        const TileRect& rect = k_tile_layout[i];
        if (tile.width != static_cast<std::uint32_t>(rect.width) ||
            tile.height != static_cast<std::uint32_t>(rect.height))
            return fail("Title logo tile is " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                        ", expected " + std::to_string(rect.width) + "x" + std::to_string(rect.height) + ".");
        composite(source, premultiplied(tile), rect.x, rect.y);
    }
    // The wordmark alone would always leave something visible, so emptiness is judged on the disc's logo.
    bool visible = false;
    for (std::size_t i = 3; i < source.pixels.size() && !visible; i += 4) visible = source.pixels[i] > k_visible_alpha;
    if (!visible) return fail(texts::tr("The disc's title logo is empty."));
    // Each pass changes one axis, so the first result is k_shrunk_width wide and still
    // k_logo_height high. Premultiplied colours keep transparent pixels from tinting the edges.
    Canvas shrunk = resample(resample(source, k_shrunk_width, Axis::Horizontal), k_shrunk_height, Axis::Vertical);
    Canvas final_canvas(k_logo_width, k_logo_height);
    composite(final_canvas, shrunk, k_shrunk_x, k_shrunk_y);
    TRY_ASSIGN(RgbaImage wordmark, decode_tile(wordmark_png()));
    composite(final_canvas, premultiplied(wordmark), k_wordmark_x, k_wordmark_y);
    return to_rgba8(final_canvas);
}

Result<RgbaImage> crop_visible(const RgbaImage& image) {
    // The box starts inside out, so the first visible pixel sets all four sides; right still at -1
    // afterwards means that none was visible. The sides are inclusive: visible columns 10 to 19
    // give a width of 19 - 10 + 1 = 10.
    int left = static_cast<int>(image.width), top = static_cast<int>(image.height), right = -1, bottom = -1;
    for (int y = 0; y < static_cast<int>(image.height); ++y)
        for (int x = 0; x < static_cast<int>(image.width); ++x)
            if (image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3] > k_visible_alpha) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return fail(texts::tr("The disc's title logo is empty."));
    return copy_rect(image, left, top, right - left + 1, bottom - top + 1);
}

Result<std::vector<std::uint8_t>> encode_tile(const RgbaImage& pixels, int colours) {
    NeuQuant quantiser(pixels.pixels, colours, k_sample_factor);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(pixels.width) * pixels.height);
    // Logos repeat few colours; remember the last lookup since neighbouring pixels usually agree.
    std::uint32_t last_colour = 0;
    // Looks up four zero bytes so that last_index matches last_colour from the start; a tile
    // beginning with transparent black would otherwise use an index that was never looked up.
    std::uint8_t last_index = quantiser.index_of(reinterpret_cast<const std::uint8_t*>(&last_colour));
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::uint8_t* p = &pixels.pixels[i * 4];
        std::uint32_t colour;
        // memcpy avoids a 32-bit read from bytes that need not be aligned. The value is only
        // compared for equality, so its byte order does not matter.
        std::memcpy(&colour, p, 4);
        if (colour != last_colour) {
            last_colour = colour;
            last_index = quantiser.index_of(p);
        }
        indices[i] = last_index;
    }
    return encode_indexed_png(pixels.width, pixels.height, indices, quantiser.palette());
}

// Returns the first encoding that fits, so the order of k_colour_ladder is the order of
// preference. A size equal to the capacity fits; an encoding error ends the search at once.
Result<std::vector<std::uint8_t>> encode_tile_to_fit(const RgbaImage& pixels, std::uint64_t capacity, int index) {
    for (int colours : k_colour_ladder) {
        TRY_ASSIGN(std::vector<std::uint8_t> png, encode_tile(pixels, colours));
        if (png.size() <= capacity) return png;
    }
    return fail("Title logo tile " + std::to_string(index) + " does not fit its slot (" + std::to_string(capacity) +
                " bytes).");
}

Result<archive::IndexEntry> find_frontend_package(archive::ArchiveSource& source, const ReleaseFacts& facts) {
    TRY_ASSIGN(std::optional<archive::IndexEntry> entry, archive::find_member_validated(source, k_package_name));
    if (!entry) return fail(texts::tr("The disc is missing its frontend asset package."));
    TRY_ASSIGN(std::uint64_t file_length, source.length());
    const bool known_size = std::find(facts.frontend_package_sizes.begin(), facts.frontend_package_sizes.end(),
                                      std::uint64_t{entry->size}) != facts.frontend_package_sizes.end();
    // The name hash, a size known for a supported release and an end inside the archive must all
    // hold before the package is read or changed. The end is summed in 64 bits so that it cannot
    // wrap round, and read_package relies on the checked size when it allocates.
    if (entry->name_hash != k_package_hash || !known_size || std::uint64_t{entry->offset} + entry->size > file_length)
        return fail("The frontend asset package does not match a supported release (" + facts.release_list_text + ").");
    return *entry;
}

Result<std::vector<std::uint8_t>> read_package(archive::ArchiveSource& source, const archive::IndexEntry& entry) {
    std::vector<std::uint8_t> package(entry.size);
    TRY(source.read_at(entry.offset, package));
    return package;
}

// Takes slot.length bytes, not the slot's whole capacity. These must be copies: compose_title_art
// overwrites the slots in the package before it saves the tiles beside the logo.
std::vector<std::vector<std::uint8_t>> slot_pngs(std::span<const std::uint8_t> package,
                                                 std::span<const TileSlot> slots) {
    std::vector<std::vector<std::uint8_t>> pngs;
    for (const TileSlot& slot : slots)
        pngs.emplace_back(package.begin() + static_cast<long>(slot.data_position),
                          package.begin() + static_cast<long>(slot.data_position + slot.length));
    return pngs;
}

std::filesystem::path archive_path(const std::filesystem::path& game_dir) { return game_dir / "files" / "default.rcf"; }
std::filesystem::path logo_path(const std::filesystem::path& game_dir) { return game_dir / ".title-art" / "logo.png"; }
std::filesystem::path version_path(const std::filesystem::path& game_dir) { return game_dir / ".title-art-version"; }
std::filesystem::path source_tile_path(const std::filesystem::path& logo, int index) {
    return logo.parent_path() / ("original-tile-" + std::to_string(index) + ".png");
}

// Changes a copy of the package in memory and writes to the archive only at the end, so a failure
// in composing, encoding or saving the logo leaves the archive as it was. The package is patched
// within its slots and keeps its size, so its index entry still holds.
Status compose_title_art(const std::filesystem::path& archive_file,
                         const std::optional<std::vector<std::vector<std::uint8_t>>>& source_tiles,
                         const std::filesystem::path& logo, const ReleaseFacts& facts) {
    auto file = archive::ArchiveFile::open(archive_file, archive::ArchiveFile::Mode::ReadWrite);
    if (!file) return fail(texts::tr("Could not open the game's resource archive: {error}", {{"error", file.error()}}));
    archive::FileArchiveSource source(*file);
    TRY_ASSIGN(archive::IndexEntry entry, find_frontend_package(source, facts));
    TRY_ASSIGN(std::vector<std::uint8_t> package, read_package(source, entry));
    TRY_ASSIGN(std::vector<TileSlot> slots, find_title_tiles(package));

    // After a run the package holds the finished logo, and composing from that would shrink it and
    // add the wordmark a second time; source_tiles supplies the earlier tiles instead.
    const std::vector<std::vector<std::uint8_t>> tiles = source_tiles ? *source_tiles : slot_pngs(package, slots);
    if (tiles.size() != 6) return fail(texts::tr("Expected six title logo tiles."));
    TRY_ASSIGN(RgbaImage final_image, compose_final_image(tiles));
    TRY_ASSIGN(RgbaImage launcher_logo, crop_visible(final_image));
    // Deflate at level 9 is most of the cost; the logo and the tiles are independent, so the logo
    // encodes on a second thread (joined on every way out), or right here when no thread can start.
    Result<std::vector<std::uint8_t>> logo_encoded = fail(texts::tr("The launcher logo was not encoded."));
    // Must be declared after logo_encoded and launcher_logo, which the thread uses by reference:
    // locals are destroyed in reverse order, so an early return joins the thread before either is
    // gone.
    std::optional<std::jthread> logo_worker;
    try {
        logo_worker.emplace([&logo_encoded, &launcher_logo] { logo_encoded = encode_rgba_png(launcher_logo); });
    } catch (const std::system_error&) {
        logo_encoded = encode_rgba_png(launcher_logo);
    }

    for (std::size_t i = 0; i < slots.size(); ++i) {
        const TileRect& rect = k_tile_layout[i];
        const TileSlot& slot = slots[i];
        TRY_ASSIGN(std::vector<std::uint8_t> png,
                   encode_tile_to_fit(copy_rect(final_image, rect.x, rect.y, rect.width, rect.height), slot.capacity,
                                      static_cast<int>(i)));
        // Length field, data and padding change together: a 900-byte PNG in a slot of 1000 gets
        // the length 900 and 100 zero bytes behind it, so nothing of the previous image remains.
        // encode_tile_to_fit has already kept the PNG within the capacity.
        put_le32(package, slot.length_position, static_cast<std::uint32_t>(png.size()));
        std::copy(png.begin(), png.end(), package.begin() + static_cast<long>(slot.data_position));
        std::fill(package.begin() + static_cast<long>(slot.data_position + png.size()),
                  package.begin() + static_cast<long>(slot.data_position + slot.capacity), 0);
    }

    // Joins the thread, if one was started; reading logo_encoded earlier would race with its
    // write.
    logo_worker.reset();
    TRY_ASSIGN(std::vector<std::uint8_t> logo_png, std::move(logo_encoded));

    // The source tiles go first, so a later refresh can always start again from the untouched logo.
    const std::filesystem::path folder = logo.parent_path();
    ignore_failure(create_folders(folder));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        std::string_view bytes(reinterpret_cast<const char*>(tiles[i].data()), tiles[i].size());
        // Replaced whole, so a failed write never leaves a truncated tile for a later refresh to trip on.
        ignore_failure(write_file_replacing(source_tile_path(logo, static_cast<int>(i)), bytes));
    }
    std::string_view logo_bytes(reinterpret_cast<const char*>(logo_png.data()), logo_png.size());
    if (auto saved = write_file_replacing(logo, logo_bytes); !saved)
        return fail(texts::tr("Could not save the launcher logo: {error}", {{"error", saved.error()}}));

    // The package returns to the offset it was read from with the same number of bytes, so the
    // archive's other members are not touched.
    TRY(file->seek(entry.offset));
    if (auto written = file->write_all(package); !written)
        return fail(texts::tr("Could not write the custom title logo into the prepared game files: {error}",
                              {{"error", written.error()}}));
    // Checked apart from the write, because buffered bytes may reach the disk only now and a full
    // disk may first show here.
    if (auto flushed = file->flush(); !flushed)
        return fail(texts::tr("Could not write the custom title logo into the prepared game files: {error}",
                              {{"error", flushed.error()}}));
    return {};
}

}  // namespace quarn::title_art
