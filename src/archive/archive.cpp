// Reading and editing ".rcf" resource archives in place; no edit ever moves or resizes a member's slot.
#include "archive/archive.h"

#include "texts/texts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "util/text.h"

namespace quarn::archive {
namespace {

constexpr std::size_t k_header_size = 60;
constexpr std::size_t k_entry_size = 12;
// Together with the exact size check in read_index this caps the directory buffer at 100000 * 12 =
// 1,200,000 bytes.
constexpr std::uint64_t k_max_members = 100000;
// The stored length counts the terminating zero, so 2 means at least one real character, and n - 1
// in read_index cannot wrap below zero.
constexpr std::uint32_t k_min_name_length = 2;
constexpr std::uint32_t k_max_name_length = 1024;
constexpr char k_magic[24] = "ATG CORE CEMENT LIBRARY";  // 23 characters and the zero byte, all compared

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Only the lengths in the name table use this byte order; the header and directory go through
// be32. The bytes 00 00 01 02 give 258 with be32 but 33619968 here, so the two must not be
// swapped.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// The file holds these as 32-bit values. Keeping them in 64 bits means an offset plus a size
// cannot wrap round and slip past a bounds check.
struct Header {
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t names_offset = 0;
    std::uint64_t names_size = 0;
    std::uint64_t count = 0;
};

Header parse_header(const std::array<std::uint8_t, k_header_size>& raw) {
    // The values fill Header in its declared order, so reordering its fields would silently mix
    // them up. Bytes 52 to 55 are skipped: the names size ends at 51 and the count starts at 56.
    return Header{be32(&raw[36]), be32(&raw[40]), be32(&raw[44]), be32(&raw[48]), be32(&raw[56])};
}

struct DirectoryEntry {
    std::uint32_t hash;
    std::uint32_t offset;
    std::uint32_t size;
};

// The two readers share one walk; they differ in their texts and in how strict they are. The texts
// are made when a fault is met, in the player's language of that moment.
using Text = std::string (*)(const std::string& detail);
struct ReaderTexts {
    // Also decides what the walk returns: the full member list when false, or one sought entry
    // plus the extra checks on encoding, terminators and trailing data when true.
    bool strict;
    Text header;  // a failed read of the header; `detail` is the read's own text
    Text bad_magic;
    Text bad_bounds;
    Text truncated_names;
    Text bad_name;
};

constexpr ReaderTexts k_general_texts{false,
                                      [](const std::string& detail) { return detail; },
                                      [](const std::string&) { return texts::tr("Unsupported archive format."); },
                                      [](const std::string&) { return texts::tr("Archive index is out of bounds."); },
                                      [](const std::string&) { return texts::tr("Truncated name table"); },
                                      [](const std::string&) { return texts::tr("Invalid member name."); }};
constexpr ReaderTexts k_strict_texts{
    true,
    [](const std::string& detail) {
        return texts::tr("Could not read the resource archive header: {error}", {{"error", detail}});
    },
    [](const std::string&) { return texts::tr("The game's default.rcf has an unsupported format."); },
    [](const std::string&) { return texts::tr("The game's resource archive has invalid index bounds."); },
    [](const std::string&) { return texts::tr("Truncated resource archive names table"); },
    [](const std::string&) { return texts::tr("Invalid resource archive member name."); }};

// Describes the first malformed UTF-8 sequence, the way a decoder reports it; nullopt when valid.
std::optional<std::string> utf8_fault(std::string_view s) {
    auto fault = first_utf8_fault(s);
    if (!fault) return std::nullopt;
    if (fault->cut_short) return "incomplete UTF-8 byte sequence from index " + std::to_string(fault->index);
    return "invalid UTF-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
           std::to_string(fault->index);
}

struct WalkResult {
    std::vector<ArchiveMember> members;  // general reader
    std::optional<IndexEntry> sought;    // strict reader
};

// Reads the header, directory and name table, sorts the directory by data offset, then walks both
// in step: the first name belongs to the entry with the lowest offset, and so on. Any fault ends
// the walk with an error, so no partial list comes back.
Result<WalkResult> read_index(ArchiveSource& source, const ReaderTexts& texts, std::string_view sought_name) {
    TRY_ASSIGN(std::uint64_t file_length, source.length());
    std::array<std::uint8_t, k_header_size> raw{};
    if (auto read = source.read_at(0, raw); !read) return fail(texts.header(read.error()));
    if (std::memcmp(raw.data(), k_magic, sizeof k_magic) != 0) return fail(texts.bad_magic({}));
    Header h = parse_header(raw);
    // These checks must come before the buffers below, whose sizes are taken from the file. The
    // directory size has to match the count exactly, 36 bytes for 3 members, which also keeps the
    // entry loop inside the buffer.
    if (h.names_offset + h.names_size > file_length || h.directory_offset + h.directory_size > file_length ||
        h.count > k_max_members || h.directory_size != h.count * k_entry_size)
        return fail(texts.bad_bounds({}));

    std::vector<std::uint8_t> directory(h.directory_size);
    TRY(source.read_at(h.directory_offset, directory));
    std::vector<std::uint8_t> names(h.names_size);
    TRY(source.read_at(h.names_offset, names));

    std::vector<DirectoryEntry> entries;
    entries.reserve(h.count);
    for (std::size_t i = 0; i < h.count; ++i) {
        const std::uint8_t* e = &directory[i * k_entry_size];
        entries.push_back({be32(e), be32(e + 4), be32(e + 8)});
    }
    // Names are stored in data order, not directory order; equal offsets keep their directory order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.offset < b.offset; });

    WalkResult result;
    if (!texts.strict) result.members.reserve(entries.size());
    const std::uint64_t table_size = names.size();
    // The first record starts 8 bytes into the table. In strict mode an archive without members
    // therefore needs a name table of exactly 8 bytes to pass the check after the loop.
    std::uint64_t p = 8;
    for (const DirectoryEntry& entry : entries) {
        // The length field lies at p + 12 to p + 15, so it may be read only once the table is
        // known to reach p + 16.
        if (p + 16 > table_size) return fail(texts.truncated_names({}));
        std::uint32_t n = le32(&names[p + 12]);
        if (n < k_min_name_length || n > k_max_name_length) return fail(texts.bad_name({}));
        // Covers the name with its zero and the three bytes after it, so the four-byte terminator
        // check below stays inside the table.
        if (p + 16 + n + 3 > table_size) return fail(texts.bad_name({}));
        std::string_view name(reinterpret_cast<const char*>(&names[p + 16]), n - 1);
        if (texts.strict) {
            // Applies to every name up to the first fault, not just the sought one, so a badly
            // encoded name elsewhere fails the whole lookup.
            if (auto fault = utf8_fault(name)) return fail(*fault);
            const std::uint8_t* tail = &names[p + 16 + n - 1];
            if (tail[0] != 0 || tail[1] != 0 || tail[2] != 0 || tail[3] != 0)
                return fail(texts::tr("Invalid resource archive name terminator."));
            // The walk goes on after a match so that the remaining names are checked too. A later
            // match replaces an earlier one, whereas find_member stops at its first.
            if (member_names_equal(name, sought_name)) result.sought = IndexEntry{entry.hash, entry.offset, entry.size};
        } else {
            result.members.push_back({utf8_lossy(name), entry.offset, entry.size});
        }
        // A record is 12 bytes, the 4-byte length, n name bytes and 3 more. With n = 6 that is 25,
        // so a record at 8 is followed by one at 33.
        p += 19 + n;
    }
    if (texts.strict && p != table_size) return fail(texts::tr("The resource archive name table has trailing data."));
    return result;
}

}  // namespace

// ---- ArchiveFile ----

Result<ArchiveFile> ArchiveFile::open(const std::filesystem::path& path, Mode mode) {
    using Access = platform::RandomAccessFile::Access;
    TRY_ASSIGN(auto file,
               platform::RandomAccessFile::open(path, mode == Mode::Read ? Access::Read : Access::ReadWrite));
    return ArchiveFile(std::move(file));
}

Result<std::uint64_t> ArchiveFile::length() { return m_file.size(); }

Status ArchiveFile::seek(std::uint64_t position) {
    m_position = position;
    return {};
}

Status ArchiveFile::read_exact(std::span<std::uint8_t> out) {
    if (out.empty()) return {};
    // A short read still moves the position by what it got and leaves those bytes in the buffer,
    // so after a failure the caller should seek again and not use the buffer.
    TRY_ASSIGN(std::size_t got, m_file.read_at(m_position, out));
    m_position += got;
    if (got < out.size()) return fail(std::string(k_end_of_file_text));
    return {};
}

Status ArchiveFile::write_all(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    TRY(m_file.write_at(m_position, bytes));
    m_position += bytes.size();
    return {};
}

Status ArchiveFile::flush() { return {}; }

Result<std::uint64_t> FileArchiveSource::length() { return m_file.length(); }

Status FileArchiveSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Moves the position of the shared ArchiveFile, so code that uses the same file directly has
    // to seek before its next read or write.
    TRY(m_file.seek(offset));
    return m_file.read_exact(out);
}

// ---- Readers ----

bool member_names_equal(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

Result<std::vector<ArchiveMember>> list_archive_members(const std::filesystem::path& path) {
    auto file = ArchiveFile::open(path, ArchiveFile::Mode::Read);
    if (!file)
        return fail(texts::tr("Could not open {path}: {error}", {{"path", path_text(path)}, {"error", file.error()}}));
    FileArchiveSource source(*file);
    TRY_ASSIGN(WalkResult walked, read_index(source, k_general_texts, {}));
    return std::move(walked.members);
}

const ArchiveMember* find_member(std::span<const ArchiveMember> members, std::string_view name) {
    for (const ArchiveMember& m : members)
        if (member_names_equal(m.name, name)) return &m;
    return nullptr;
}

Result<std::optional<IndexEntry>> find_member_validated(ArchiveSource& source, std::string_view name) {
    TRY_ASSIGN(WalkResult walked, read_index(source, k_strict_texts, name));
    return walked.sought;
}

// ---- Edits ----

Result<std::uint64_t> locate_index_entry(ArchiveFile& file, std::uint64_t data_offset) {
    std::array<std::uint8_t, k_header_size> raw{};
    TRY(file.seek(0));
    TRY(file.read_exact(raw));
    Header h = parse_header(raw);
    // A directory claimed past the end would fail to read anyway; refuse before allocating for it.
    TRY_ASSIGN(std::uint64_t file_length, file.length());
    // The sum is done in 64 bits.
    if (h.directory_offset + h.directory_size > file_length) return fail(std::string(k_end_of_file_text));
    std::vector<std::uint8_t> directory(h.directory_size);
    TRY(file.seek(h.directory_offset));
    TRY(file.read_exact(directory));
    // Offsets in a member list came from 32-bit directory fields, so the cast loses nothing for
    // them.
    const auto wanted = static_cast<std::uint32_t>(data_offset);
    // The size is not compared with the member count here; the condition just leaves out a tail
    // shorter than one entry. The result is the position of the entry's first byte, with its
    // offset field at +4 and its size at +8.
    for (std::size_t i = 0; i + k_entry_size <= directory.size(); i += k_entry_size)
        if (be32(&directory[i + 4]) == wanted) return h.directory_offset + i;
    return fail(texts::tr("The menu script is missing from the archive index."));
}

Status replace_member(ArchiveFile& file, std::span<const ArchiveMember> members, const ArchiveMember& member,
                      std::span<const std::uint8_t> new_bytes) {
    // The slot ends at the nearest larger offset, so padding after the old data may be used. A
    // member at 4096 with the next at 6144 can take 2048 bytes even if its old size was 1500. For
    // the last member this stays at the maximum and only the 32-bit limit applies.
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const ArchiveMember& m : members)
        if (m.offset > member.offset) next = std::min(next, m.offset);
    const std::uint64_t new_length = new_bytes.size();
    // The directory holds 32-bit sizes, so a longer content cannot be recorded even in the last slot.
    if (new_length > std::numeric_limits<std::uint32_t>::max() || member.offset + new_length > next)
        return fail(texts::tr("The edited menu script does not fit in the archive."));

    // Looked up before the first write, so a member missing from the directory leaves the file
    // untouched.
    TRY_ASSIGN(std::uint64_t entry_position, locate_index_entry(file, member.offset));

    // Spans the longer of the two contents. Going from 1500 to 1200 bytes writes 1500, the last
    // 300 of them zero, so no old text remains; going to 1800 writes just the 1800.
    std::vector<std::uint8_t> block(std::max<std::uint64_t>(member.size, new_length), 0);
    std::copy(new_bytes.begin(), new_bytes.end(), block.begin());
    TRY(file.seek(member.offset));
    TRY(file.write_all(block));

    const auto n = static_cast<std::uint32_t>(new_length);
    const std::array<std::uint8_t, 4> size_field{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    // The size is written after the data, so a failed data write leaves the directory entry as it
    // was. The caller's member and list keep the old size and must be read again before another
    // replacement.
    TRY(file.seek(entry_position + 8));
    TRY(file.write_all(size_field));
    return file.flush();
}

Status patch_member(const std::filesystem::path& path, const ArchiveMember& member,
                    std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes) {
    // The directory is not updated here, so the length has to stay the same. The comparisons below
    // also index both contents with one range.
    if (old_bytes.size() != new_bytes.size())
        return fail(texts::tr("The starting episode edit changes the menu script's length."));
    // Equal contents succeed without opening the file.
    if (std::equal(old_bytes.begin(), old_bytes.end(), new_bytes.begin())) return {};

    auto file = ArchiveFile::open(path, ArchiveFile::Mode::ReadWrite);
    if (!file) return fail(texts::tr("Could not open the game's resource archive: {error}", {{"error", file.error()}}));
    auto write_failed = [](const std::string& error) {
        return fail(texts::tr("Could not write the starting episode: {error}", {{"error", error}}));
    };

    const std::size_t n = new_bytes.size();
    // Old "ABCDE" and new "AXYDZ" give two writes: "XY" at member.offset + 1 and "Z" at
    // member.offset + 4. The file's present bytes are not read, so old_bytes must be what the
    // member holds now. If a later write fails, earlier runs stay written.
    for (std::size_t i = 0; i < n;) {
        if (old_bytes[i] == new_bytes[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && old_bytes[end] != new_bytes[end]) ++end;
        if (auto s = file->seek(member.offset + i); !s) return write_failed(s.error());
        if (auto w = file->write_all(new_bytes.subspan(i, end - i)); !w) return write_failed(w.error());
        i = end;
    }
    if (auto f = file->flush(); !f) return write_failed(f.error());
    return {};
}

}  // namespace quarn::archive
