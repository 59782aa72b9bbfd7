// The fallback when no prompt pack can be built: one family's pictures written into the game font in
// place, with an undo record that is on disk before the first archive byte changes.
#include <cstring>

#include "archive/archive.h"

#include "texts/texts.h"
#include "platform/files.h"
#include "prompts/prompts.h"
#include "title_art/compose.h"
#include "title_art/png_codec.h"

namespace quarn::prompts {
namespace fs = std::filesystem;

namespace {

std::string damaged_record() { return texts::tr("The record of the changed button prompts is damaged."); }

// The record holds the original font chunks the prompt pictures replaced, far below this.
constexpr std::uint64_t k_record_limit = 64 * k_mib;

// Colour limits for encoding, tried in this order: the smaller palette is used only when the first
// result is too large.
constexpr int k_first_colours = 64;
constexpr int k_fallback_colours = 24;

// Reads the lowest byte first in the file, so the loop starts at the highest: bytes 34 12 (hex)
// give 0x1234. At most 8 bytes fit the result.
std::uint64_t read_le(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The inverse of read_le. Bits above the requested width are dropped.
void append_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// old_chunk is a view into the font buffer, which must outlive the replacement and stay unchanged
// until the record is written.
struct Replacement {
    std::uint64_t offset;  // absolute, in the archive
    std::span<const std::uint8_t> old_chunk;
    std::vector<std::uint8_t> new_chunk;
};

// The new chunk for a prompt, or none when the picture does not fit even with fewer colours.
Result<std::optional<std::vector<std::uint8_t>>> fitted_chunk(std::span<const std::uint8_t> picture_png,
                                                              std::uint64_t chunk_size) {
    TRY_ASSIGN(title_art::RgbaImage picture, title_art::decode_tile(picture_png));
    for (int colours : {k_first_colours, k_fallback_colours}) {
        TRY_ASSIGN(std::vector<std::uint8_t> png, title_art::encode_tile(picture, colours));
        // Four bytes go to the length in front of the picture, so a chunk of 1000 bytes holds a
        // PNG of at most 996.
        if (4 + png.size() > chunk_size) continue;
        // The chunk is filled with zeros up front, so the space after a shorter PNG holds no
        // leftovers.
        std::vector<std::uint8_t> chunk(chunk_size, 0);
        for (int i = 0; i < 4; ++i) chunk[i] = static_cast<std::uint8_t>(png.size() >> (8 * i));
        std::memcpy(chunk.data() + 4, png.data(), png.size());
        return std::optional(std::move(chunk));
    }
    // Not fitting is no error: the caller then keeps the game's own picture for that prompt.
    return std::optional<std::vector<std::uint8_t>>();
}

}  // namespace

fs::path prompts_record_path(const fs::path& archive_path) {
    fs::path record = archive_path;
    // Appended to the whole name, not swapped for the extension: "default.rcf" gives
    // "default.rcf.prompts".
    record += ".prompts";
    return record;
}

Status undo_archive_prompts(const fs::path& archive_path) {
    fs::path record_path = prompts_record_path(archive_path);
    auto read = read_binary_file(record_path, k_record_limit);
    // A record of ours is a file: one that cannot be read still stands for changed bytes, while
    // anything else under its name (a folder, a pipe) never held one and is replaced when a record is written.
    if (!read) return file_exists(record_path) ? fail(damaged_record() + " " + read.error() + ".") : Status{};
    const std::vector<std::uint8_t>& record = *read;
    if (record.size() < k_record_marker.size() ||
        std::memcmp(record.data(), k_record_marker.data(), k_record_marker.size()) != 0)
        return fail(damaged_record());

    {
        auto opened = archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::ReadWrite);
        if (!opened)
            return fail(texts::tr("Could not open the game's resource archive: {error}", {{"error", opened.error()}}));
        archive::ArchiveFile& file = *opened;
        TRY_ASSIGN(std::uint64_t archive_length, file.length());
        std::size_t at = k_record_marker.size();
        while (at < record.size()) {
            if (record.size() - at < 12) return fail(damaged_record());
            std::uint64_t offset = read_le(&record[at], 8);
            std::uint64_t length = read_le(&record[at + 8], 4);
            at += 12;
            // Bytes put back past the archive's end would grow it: no edit of ours ever reached there.
            if (record.size() - at < length || offset > archive_length || archive_length - offset < length)
                return fail(damaged_record());
            TRY(file.seek(offset));
            TRY(file.write_all(std::span<const std::uint8_t>(record).subspan(at, length)));
            at += length;
        }
        TRY(file.flush());
    }
    std::error_code ec;
    if (!fs::remove(record_path, ec) && ec) return fail(os_error_text(ec));
    return {};
}

Result<int> patch_archive_prompts(const fs::path& archive_path, PadFamily family, const controls::Controls& player1) {
    TRY(undo_archive_prompts(archive_path));
    TRY_ASSIGN(std::vector<archive::ArchiveMember> members, archive::list_archive_members(archive_path));
    const archive::ArchiveMember* member = archive::find_member(members, k_font_member);
    if (!member) return fail(texts::tr("The game font was not found in default.rcf."));
    auto opened = archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::ReadWrite);
    if (!opened)
        return fail(texts::tr("Could not open the game's resource archive: {error}", {{"error", opened.error()}}));
    archive::ArchiveFile& file = *opened;
    std::vector<std::uint8_t> font(member->size);
    TRY(file.seek(member->offset));
    TRY(file.read_exact(font));
    TRY_ASSIGN(std::vector<GamePrompt> prompts, find_game_prompts(font));

    std::vector<Replacement> replacements;
    for (const GamePrompt& prompt : prompts) {
        std::optional<std::string> key = replacement_key(family, player1, prompt.wii_key);
        if (!key) continue;
        TRY_ASSIGN(std::optional<std::vector<std::uint8_t>> chunk,
                   fitted_chunk(library_picture(family, *key), prompt.chunk_size));
        if (!chunk) continue;
        replacements.push_back({member->offset + prompt.chunk_position,
                                std::span<const std::uint8_t>(font).subspan(prompt.chunk_position, prompt.chunk_size),
                                std::move(*chunk)});
    }
    if (replacements.empty()) return 0;

    std::string record(k_record_marker);
    for (const Replacement& r : replacements) {
        append_le(record, r.offset, 8);
        append_le(record, r.old_chunk.size(), 4);
        record.append(reinterpret_cast<const char*>(r.old_chunk.data()), r.old_chunk.size());
    }
    // Through a temporary file and a rename: a crash while recording leaves no torn record that
    // would put half-known bytes back into the font.
    if (auto written = write_file_replacing(prompts_record_path(archive_path), record); !written)
        return fail(texts::tr("Could not record the game's button prompts: {error}", {{"error", written.error()}}));

    for (const Replacement& r : replacements) {
        TRY(file.seek(r.offset));
        TRY(file.write_all(r.new_chunk));
    }
    TRY(file.flush());
    return static_cast<int>(replacements.size());
}

}  // namespace quarn::prompts
