// The record of the prepared game: one line per file with its digest, size and path, written
// beside the files it describes and replaced whole.
#include <xxhash.h>

#include <algorithm>
#include <charconv>

#include "game_files/game_files.h"
#include "platform/files.h"
#include "platform/read_only_file.h"
#include "util/text.h"

namespace quarn::game_files {
namespace fs = std::filesystem;

namespace {

// Turns the list of files, sizes and digests into text and back, and hashes files for it. Each
// line is a digest, a size and an escaped path separated by single spaces, so record_text and
// parse_record must change together; a changed header makes records already written unreadable.
// Parsing is strict: one bad line rejects the whole record, and a path is checked after
// unescaping, in the form that will be used. digest_file and digest_hex share FileDigest, so equal
// bytes give equal digests from both.
constexpr std::string_view k_header = "quarn-game-files 1 xxh3-128\n";
constexpr std::size_t k_read_chunk = 256 * 1024;

// Names are the disc's bytes: anything that would break a line or the escape itself is written %XX.
bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

std::string escape(std::string_view path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a signed one above 0x7F would be negative and break both the
    // range test and the digit index. '%' (0x25) becomes %25 and a newline %0A; spaces stay.
    for (unsigned char c : path) {
        if (!needs_escape(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "a%4" i is 1 and the size 3, so 3 >= 3 refuses the text,
        // while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A path the record may name: relative, below sys/ or files/, no empty, "." or ".." parts.
bool acceptable_path(std::string_view path) {
    if (!path.starts_with("sys/") && !path.starts_with("files/")) return false;
    std::size_t start = 0;
    // The <= lets a trailing slash show up as an empty last part, so "files/" is refused.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A backslash is refused because Windows takes it as a separator, which would hide a ".."
        // from this split.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

const Error k_damaged_record = "The record of the game's files is damaged.";

}  // namespace

struct FileDigest::State {
    XXH3_state_t state;
};

FileDigest::FileDigest() : m_state(std::make_unique<State>()) { XXH3_128bits_reset(&m_state->state); }
// Defaulted here, where State is complete, as unique_ptr needs for deleting it.
FileDigest::~FileDigest() = default;
FileDigest::FileDigest(FileDigest&&) noexcept = default;
FileDigest& FileDigest::operator=(FileDigest&&) noexcept = default;

void FileDigest::update(std::span<const std::uint8_t> bytes) {
    XXH3_128bits_update(&m_state->state, bytes.data(), bytes.size());
}

std::string FileDigest::hex() const {
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so the digits are the same on every machine; its
    // 16 bytes give 32 digits.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&m_state->state));
    return hex_lower(std::span(canonical.digest, sizeof canonical.digest));
}

std::string digest_hex(std::span<const std::uint8_t> bytes) {
    FileDigest digest;
    digest.update(bytes);
    return digest.hex();
}

const RecordedFile* GameRecord::find(std::string_view path) const {
    // With a path listed twice the first entry wins, since parse_record does not reject
    // duplicates.
    auto it = std::find_if(files.begin(), files.end(), [&](const RecordedFile& f) { return f.path == path; });
    return it == files.end() ? nullptr : &*it;
}

std::string record_text(const GameRecord& record) {
    std::string text(k_header);
    for (const RecordedFile& file : record.files) {
        text += file.digest;
        text += ' ';
        text += std::to_string(file.size);
        text += ' ';
        text += escape(file.path);
        text += '\n';
    }
    return text;
}

Result<GameRecord> parse_record(std::string_view text) {
    if (!text.starts_with(k_header)) return fail(k_damaged_record);
    text.remove_prefix(k_header.size());
    GameRecord record;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return fail(k_damaged_record);  // cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::size_t first = line.find(' ');
        // Only the first two spaces split the line, so a path may contain spaces. With a size of
        // 1024 they are at 32 and 37, and the path starts at 38.
        std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos || first != 32) return fail(k_damaged_record);
        RecordedFile file;
        file.digest = std::string(line.substr(0, 32));
        // Capital digits are refused: digests are compared as strings with the lowercase ones
        // hex() makes.
        if (!std::all_of(file.digest.begin(), file.digest.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            return fail(k_damaged_record);
        std::string_view size = line.substr(first + 1, second - first - 1);
        // from_chars stops at the first character that is no digit, so the end pointer is checked
        // too: "12x" gives 12 but is refused. A number beyond 64 bits sets ec.
        auto parsed = std::from_chars(size.data(), size.data() + size.size(), file.size);
        if (size.empty() || parsed.ec != std::errc{} || parsed.ptr != size.data() + size.size())
            return fail(k_damaged_record);
        auto path = unescape(line.substr(second + 1));
        if (!path || !acceptable_path(*path)) return fail(k_damaged_record);
        file.path = std::move(*path);
        record.files.push_back(std::move(file));
    }
    return record;
}

std::string record_path(const fs::path& relative) {
    std::string text;
    for (const fs::path& part : relative) {
        if (!text.empty()) text += '/';
        text += path_string(part);
    }
    return text;
}

fs::path record_path_to_fs(std::string_view path) {
    fs::path out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        out /= path_from_text(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

Status write_record(const fs::path& game, const GameRecord& record) {
    return write_file_replacing(game / k_record_name, record_text(record));
}

Result<std::optional<GameRecord>> read_record(const fs::path& game) {
    fs::path path = game / k_record_name;
    // No record is a normal answer, but an unreadable or damaged one is an error; check_game
    // therefore stops instead of making a new record over it.
    if (!entry_exists(path)) return std::optional<GameRecord>{};
    TRY_ASSIGN(std::string text, read_text_file(path, k_record_limit));
    TRY_ASSIGN(GameRecord record, parse_record(text));
    return std::optional<GameRecord>(std::move(record));
}

Result<RecordedFile> digest_file(const fs::path& game, std::string_view path) {
    auto file = platform::ReadOnlyFile::open(game / record_path_to_fs(path));
    if (!file)
        return fail(file.error().reason == platform::OpenFailure::Reason::System ? file.error().system_text
                                                                                 : "not a file");
    file->expect_sequential_reads();
    FileDigest digest;
    std::vector<std::uint8_t> buffer(k_read_chunk);
    std::uint64_t offset = 0;
    while (true) {
        // A read may return less than the buffer; offset moves by what came and ends as the size,
        // so size and digest describe the same bytes.
        TRY_ASSIGN(std::size_t n, file->read_at(offset, buffer));
        if (n == 0) break;
        digest.update(std::span(buffer).first(n));
        offset += n;
    }
    return RecordedFile{std::string(path), offset, digest.hex()};
}

}  // namespace quarn::game_files
