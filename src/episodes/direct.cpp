// The direct start: the menu script rewrite, the boot movies' frame counts, the undo record and the launch step.
#include "episodes/direct.h"

#include "texts/texts.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "archive/archive.h"
#include "episodes/chapters.h"
#include "episodes/menu_script.h"
#include "platform/files.h"
#include "util/text.h"
#include "util/test_switches.h"

// The testing build can stop the process at a named point of the edit, to show that a launcher
// killed there leaves an archive the next launch restores. The installed build has no such point.
#ifdef QUARN_TESTING
#define DIRECT_STOP_POINT(name)                                       \
    do {                                                              \
        if (test_switches().direct_stop_at == (name)) std::_Exit(86); \
    } while (0)
#else
#define DIRECT_STOP_POINT(name) \
    do {                        \
    } while (0)
#endif

namespace quarn::episodes {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The record holds the original menu script and a few boot-movie entries, far below this.
constexpr std::uint64_t k_record_limit = 64 * k_mib;

using Tag = std::array<std::uint8_t, 4>;
constexpr Tag k_name_tag{0xBC, 0x27, 0x35, 0x9D};
constexpr Tag k_string_tag{0x83, 0xA9, 0x36, 0x33};
constexpr Tag k_block_tag{0x0A, 0x87, 0x0F, 0x46};
constexpr std::string_view k_boot_marker{"\x83\xA9\x36\x33\x00\x00\x00\x18LoadPersistentPostBootUp", 32};
constexpr std::string_view k_licence_marker{"\x83\xA9\x36\x33\x00\x00\x00\x0DLicenseScreen", 21};
constexpr std::string_view k_demo_entry{
    "\xE8\xCB\x72\x1B\x00\x00\x00\x04"
    "Demo",
    12};
constexpr std::string_view k_default_argument = "( [[L1_E3]] )";
constexpr std::string_view k_level_mark = "[[L1_E3]]";
constexpr std::string_view k_start_call = "self:StartLevelByName";
constexpr std::string_view k_record_marker = "ZKDIRECT";
constexpr std::size_t k_npos = std::string_view::npos;

std::string damaged_record() { return texts::tr("The record of the starting-episode edit is damaged."); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::string_view as_text(const Tag& tag) { return {reinterpret_cast<const char*>(tag.data()), tag.size()}; }

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24), p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8), p[3] = static_cast<std::uint8_t>(v);
}
std::array<std::uint8_t, 4> le_bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
void append_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool is_word_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_word(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_word_character); }

struct NameEntry {
    std::uint64_t position = 0;
    std::uint64_t end = 0;  // past the name and its padding; may lie past the script
    std::string_view name;
};

std::vector<NameEntry> parse_name_entries(std::string_view s) {
    std::vector<NameEntry> entries;
    for (std::size_t p = s.find(as_text(k_name_tag)); p != k_npos; p = s.find(as_text(k_name_tag), p + 4)) {
        if (std::uint64_t{p} + 8 > s.size()) continue;
        const std::uint64_t n = be32(reinterpret_cast<const std::uint8_t*>(s.data()) + p + 4);
        if (p + 8 + n > s.size()) continue;
        std::string_view name = s.substr(p + 8, n);
        if (!is_word(name)) continue;
        // The padding belongs to the name, so the end is aligned to the entry, not to the file.
        entries.push_back({p, p + 8 + ((n + 3) & ~std::uint64_t{3}), name});
    }
    return entries;
}

// Whether 4 bytes at `at` lie inside `s` and equal `four`.
bool four_bytes_equal(std::string_view s, std::uint64_t at, std::string_view four) {
    return at + 4 <= s.size() && s.substr(at, 4) == four;
}

// The end of the first block at or after `from`, or nullopt when there is none or its length
// field lies outside the script.
std::optional<std::uint64_t> first_block_end(std::string_view s, std::uint64_t from) {
    if (from > s.size()) return std::nullopt;
    std::size_t k = s.find(as_text(k_block_tag), from);
    if (k == k_npos || std::uint64_t{k} + 8 > s.size()) return std::nullopt;
    const std::uint64_t m = be32(reinterpret_cast<const std::uint8_t*>(s.data()) + k + 4);
    return m == 0 ? k + 20 : k + m + 12;
}

bool add_to_be32(Bytes& c, std::size_t at, std::int64_t delta) {
    if (at + 4 > c.size()) return false;
    const std::int64_t sum = std::int64_t{be32(&c[at])} + delta;
    if (sum < 0 || sum > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return false;
    put_be32(&c[at], static_cast<std::uint32_t>(sum));
    return true;
}

std::string direct_argument(std::string_view episode) {
    if (episode.size() == 6) return "([[" + std::string(episode) + "]] )";
    return "( [[" + std::string(episode) + "]] )";
}

fs::path record_temp_path(const fs::path& archive) {
    fs::path temp = archive;
    temp += ".direct.tmp";
    return temp;
}

Status write_u32(archive::ArchiveFile& file, std::uint64_t position, std::span<const std::uint8_t, 4> bytes) {
    TRY(file.seek(position));
    return file.write_all(bytes);
}

Status write_frame_counts(archive::ArchiveFile& file, std::uint64_t offset, std::uint32_t at_8, std::uint32_t at_16) {
    TRY(write_u32(file, offset + 8, le_bytes(at_8)));
    return write_u32(file, offset + 16, le_bytes(at_16));
}

}  // namespace

std::optional<Bytes> rewrite_menu_script(std::span<const std::uint8_t> script, std::string_view episode) {
    const std::string_view s = as_text(script);
    const std::vector<NameEntry> names = parse_name_entries(s);

    const std::size_t b = s.find(k_boot_marker);
    if (b == k_npos) return std::nullopt;
    const std::size_t d = s.find(k_demo_entry, b);
    if (d == k_npos || std::uint64_t{d} + 16 > s.size()) return std::nullopt;
    const std::string_view demo_target = s.substr(d + 12, 4);

    const std::size_t l = s.find(k_licence_marker);
    if (l == k_npos) return std::nullopt;
    auto after_licence = std::find_if(names.begin(), names.end(), [&](const NameEntry& e) { return e.position > l; });
    if (after_licence == names.end() || after_licence->end + 4 > s.size()) return std::nullopt;
    const std::string_view licence_target = s.substr(after_licence->end, 4);

    auto x = std::find_if(names.begin(), names.end(), [&](const NameEntry& e) {
        return e.name == "ExitTitleScreen" && e.position > b && four_bytes_equal(s, e.end, demo_target);
    });
    if (x == names.end()) return std::nullopt;

    auto v = std::find_if(names.begin(), names.end(), [&](const NameEntry& e) {
        if (e.name != "ExitToLevel" || e.position + 256 > s.size()) return false;
        std::size_t mark = s.find(k_level_mark, e.position);
        return mark != k_npos && mark - e.position <= 247;
    });
    if (v == names.end()) return std::nullopt;

    const auto e1 = first_block_end(s, x->end);
    const auto e2 = first_block_end(s, v->end);
    if (!e1 || !e2 || !four_bytes_equal(s, *e1, as_text(k_string_tag)) ||
        !four_bytes_equal(s, *e2, as_text(k_name_tag)))
        return std::nullopt;

    if (*e2 < v->end + 4) return std::nullopt;
    std::string_view c_view = s.substr(v->end + 4, *e2 - (v->end + 4));
    const std::size_t at = c_view.find(k_default_argument);
    if (at == k_npos || c_view.find(k_default_argument, at + 1) != k_npos) return std::nullopt;

    if (!is_word(episode)) return std::nullopt;
    const std::string argument = direct_argument(episode);

    Bytes c(c_view.begin(), c_view.end());
    c.erase(c.begin() + at, c.begin() + at + k_default_argument.size());
    c.insert(c.begin() + at, argument.begin(), argument.end());
    if (argument.size() != k_default_argument.size()) {
        // The call's string entry and the block around it both carry lengths that must follow.
        const std::int64_t delta = std::int64_t(argument.size()) - std::int64_t(k_default_argument.size());
        const std::size_t h = as_text(c).find(k_start_call);
        const std::size_t k = as_text(c).find(as_text(k_block_tag));
        if (h == k_npos || k == k_npos || h < 4) return std::nullopt;
        if (!add_to_be32(c, h - 4, delta) || !add_to_be32(c, k + 4, delta)) return std::nullopt;
    }

    Bytes n;
    n.reserve(x->end + 4 + c.size() + (s.size() - *e1));
    n.insert(n.end(), script.begin(), script.begin() + static_cast<std::ptrdiff_t>(x->end + 4));
    n.insert(n.end(), c.begin(), c.end());
    n.insert(n.end(), script.begin() + static_cast<std::ptrdiff_t>(*e1), script.end());

    // Whatever led to the licence screen now leads where the title screen's exit goes.
    std::size_t changed = 0;
    for (const NameEntry& y : parse_name_entries(as_text(n))) {
        if (y.end + 28 > n.size()) continue;
        if (as_text(n).substr(y.end + 24, 4) != licence_target) continue;
        std::memcpy(&n[y.end + 24], demo_target.data(), 4);
        ++changed;
    }
    if (changed == 0) return std::nullopt;
    return n;
}

fs::path direct_record_path(const fs::path& archive) {
    fs::path record = archive;
    record += ".direct";
    return record;
}

bool is_boot_movie_name(std::string_view member_name) {
    const std::size_t slash = member_name.rfind('\\');
    const std::string last = ascii_lower(slash == k_npos ? member_name : member_name.substr(slash + 1));
    if (!last.ends_with(".bik")) return false;
    for (std::string_view studio : {"dolby_", "radical_", "sierra_", "shadow_"})
        if (last.starts_with(studio)) return true;
    return false;
}

Result<DirectRecord> parse_direct_record(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || as_text(bytes.first(8)) != k_record_marker) return fail(damaged_record());
    DirectRecord record;
    record.script_length_field = be32(&bytes[8]);
    const std::uint64_t n = record.script_length_field;
    if (bytes.size() < 16 + n) return fail(damaged_record());
    record.script = bytes.subspan(12, n);
    const std::uint64_t count = be32(&bytes[12 + n]);
    std::uint64_t p = 16 + n;
    for (std::uint64_t i = 0; i < count; ++i, p += 16) {
        if (p + 16 > bytes.size()) {
            record.cut = true;
            break;
        }
        const std::uint64_t offset = (std::uint64_t{be32(&bytes[p])} << 32) | be32(&bytes[p + 4]);
        record.movies.push_back({offset, be32(&bytes[p + 8]), be32(&bytes[p + 12])});
    }
    return record;
}

Bytes direct_record_bytes(std::span<const std::uint8_t> script, std::span<const BootMovieEntry> movies) {
    Bytes out(k_record_marker.begin(), k_record_marker.end());
    out.reserve(16 + script.size() + 16 * movies.size());
    append_be(out, script.size(), 4);
    out.insert(out.end(), script.begin(), script.end());
    append_be(out, movies.size(), 4);
    for (const BootMovieEntry& movie : movies) {
        append_be(out, movie.offset, 8);
        append_be(out, movie.frames_at_8, 4);
        append_be(out, movie.frames_at_16, 4);
    }
    return out;
}

Status apply_direct_start(const fs::path& archive_path, std::string_view episode) {
    if (!is_known_episode(episode) && !is_test_level(episode))
        return fail(texts::tr("Unknown episode {episode}.", {{"episode", episode}}));
    TRY(undo_direct_start(archive_path));

    TRY_ASSIGN(auto found, detail::find_menu_script(archive_path));
    const archive::ArchiveMember& member = found.script;
    auto file = archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::ReadWrite);
    if (!file) return fail(texts::tr("Could not open the game's resource archive: {error}", {{"error", file.error()}}));
    TRY_ASSIGN(Bytes script, detail::read_member(*file, member));

    auto rewritten = rewrite_menu_script(script, episode);
    if (!rewritten)
        return fail(
            texts::tr("The game's menu script has an unexpected layout, so it cannot start straight in an episode."));

    // Checked before anything is written, so a script that does not fit leaves no record either.
    std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
    for (const archive::ArchiveMember& m : found.members)
        if (m.offset > member.offset) next = std::min(next, m.offset);
    if (rewritten->size() > std::numeric_limits<std::uint32_t>::max() || member.offset + rewritten->size() > next)
        return fail(texts::tr("The edited menu script does not fit in the archive."));
    TRY(archive::locate_index_entry(*file, member.offset));

    std::vector<BootMovieEntry> movies;
    for (const archive::ArchiveMember& m : found.members) {
        if (!is_boot_movie_name(m.name)) continue;
        std::array<std::uint8_t, 3> magic{};
        TRY(file->seek(m.offset));
        TRY(file->read_exact(magic));
        if (as_text(std::span<const std::uint8_t>(magic)) != "BIK") continue;
        std::array<std::uint8_t, 4> at_8{}, at_16{};
        TRY(file->seek(m.offset + 8));
        TRY(file->read_exact(at_8));
        TRY(file->seek(m.offset + 16));
        TRY(file->read_exact(at_16));
        movies.push_back({m.offset, le32(at_8.data()), le32(at_16.data())});
    }

    // The record goes in whole or not at all: a torn record would block every later direct start.
    const Bytes record = direct_record_bytes(script, movies);
    if (auto written =
            write_file_replacing(direct_record_path(archive_path), as_text(record), record_temp_path(archive_path));
        !written)
        return fail(texts::tr("Could not record the original menu script: {error}", {{"error", written.error()}}));
    DIRECT_STOP_POINT("after-record");

    TRY(archive::replace_member(*file, found.members, member, *rewritten));
    DIRECT_STOP_POINT("after-script");
    for (const BootMovieEntry& movie : movies) {
        TRY(write_frame_counts(*file, movie.offset, 1, 1));
        DIRECT_STOP_POINT("after-movie");
    }
    return file->flush();
}

Status undo_direct_start(const fs::path& archive_path) {
    const fs::path record_path = direct_record_path(archive_path);
    auto bytes = read_binary_file(record_path, k_record_limit);
    // A record of ours is a file: one that cannot be read still stands for changed bytes, while
    // anything else under its name (a folder, a pipe) never held one and is replaced when a record is written.
    if (!bytes) return file_exists(record_path) ? fail(damaged_record() + " " + bytes.error() + ".") : Status{};
    TRY_ASSIGN(DirectRecord record, parse_direct_record(*bytes));

    TRY_ASSIGN(auto found, detail::find_menu_script(archive_path));
    const archive::ArchiveMember& member = found.script;
    {
        auto file = archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::ReadWrite);
        if (!file)
            return fail(texts::tr("Could not open the game's resource archive: {error}", {{"error", file.error()}}));
        TRY_ASSIGN(std::uint64_t entry, archive::locate_index_entry(*file, member.offset));

        Bytes block(record.script.begin(), record.script.end());
        if (block.size() < member.size) block.resize(member.size, 0);
        TRY(file->seek(member.offset));
        TRY(file->write_all(block));
        TRY(write_u32(*file, entry + 8, std::span<const std::uint8_t, 4>(bytes->data() + 8, 4)));
        DIRECT_STOP_POINT("undo-after-script");
        for (const BootMovieEntry& movie : record.movies)
            TRY(write_frame_counts(*file, movie.offset, movie.frames_at_8, movie.frames_at_16));
        TRY(file->flush());
        if (record.cut) return fail(damaged_record());
    }
    std::error_code ec;
    if (!fs::remove(record_path, ec) && ec) return fail(os_error_text(ec));
    return {};
}

Status prepare_episode_start(const fs::path& archive, const std::optional<std::string>& episode,
                             std::optional<bool> skip_menus, bool from_save_state, bool start_direct) {
    if (from_save_state || !episode) {
        // A plain boot: whatever cannot be put back now is tried again at the next launch.
        if (undo_direct_start(archive)) ignore_failure(set_menu_start_episode(archive, "L1_E1"));
        return {};
    }
    const bool direct = is_test_level(*episode) || skip_menus.value_or(start_direct);
    TRY(undo_direct_start(archive));
    if (!direct) return set_menu_start_episode(archive, *episode);
    TRY(set_menu_start_episode(archive, "L1_E1"));
    return apply_direct_start(archive, *episode);
}

}  // namespace quarn::episodes
