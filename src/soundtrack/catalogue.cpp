// The track catalogue: which sound archive members are tracks, their titles, where the game uses them.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "archive/archive.h"
#include "soundtrack/soundtrack.h"
#include "util/text.h"

namespace quarn::soundtrack {
namespace fs = std::filesystem;

namespace {

// Builds the list of tracks found in the sound archive and turns it into JSON. read_catalogue
// lists the archive members, scans the scripts among them for track keys, then walks the members
// again and reads the head of each candidate. The source path in that head gives the category and
// file name; the file name's stem gives the role and is also the key into the script references,
// which give the place. Sorting and numbering come last because they need the complete list. A
// track's id is its position in the member list, the same index decode_track takes.
constexpr std::uint64_t k_max_script_size = 16 * 1024 * 1024;
constexpr std::string_view k_scripts_folder = "sound/zscripts/";

// Oskel's favourites, in the order he ranked them.
constexpr std::array<std::string_view, 13> k_favourites = {
    "quarn_idea79_complete.wav",
    "quarn_level_completed_2.wav",
    "quarn_level_completed.wav",
    "quarn_idea86_mojo.wav",
    "quarn_idea76_slide.wav",
    "quarn_idea100b_shellephant.wav",
    "tempmusic1.wav",
    "quarn_test_track01.wav",
    "quarn_test_track02.wav",
    "quarn_idea82_voodoo.wav",
    "quarn_idea100b_koala_bbq.wav",
    "quarn_idea_stairs.wav",
    "quarn_idea77_sludge_complete.wav",
};

// Each byte is widened to 32 unsigned bits before its shift, so a top byte of 0x80 or more does
// not shift into the sign bit of an int.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string slashes_forward(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Always returns at least one part, so callers may use back() unchecked; "a//b" gives "a", "" and
// "b". The parts are views into `text`, which has to outlive them.
std::vector<std::string_view> split_keep_empty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

struct Origin {
    std::string category;
    std::string file;
};

// Either slash works as a separator. "x\Sounds\Music\boss\a.wav" gives category "music" and file
// "a.wav": the folder right after "sounds" wins over the nearest one.
Origin origin_of(std::string_view source_path) {
    std::string path = slashes_forward(source_path);
    auto parts = split_keep_empty(path, '/');
    Origin out;
    out.file = std::string(parts.back());
    auto sounds =
        std::find_if(parts.begin(), parts.end(), [](std::string_view p) { return ascii_iequals(p, "sounds"); });
    // At least three parts must remain: "sounds", a category and a file. For "sounds/a.wav" only
    // two do, so the parent folder is used and the category becomes "sounds"; a bare file name
    // leaves it empty.
    if (sounds != parts.end() && parts.end() - sounds >= 3)
        out.category = ascii_lower(*(sounds + 1));
    else if (parts.size() >= 2)
        out.category = ascii_lower(parts[parts.size() - 2]);
    return out;
}

std::string_view stem_of(std::string_view file) {
    auto dot = file.rfind('.');
    return dot == std::string_view::npos ? file : file.substr(0, dot);
}

// Track keys of the scripts: lower-cased key -> numbers of the scripts naming it.
using References = std::map<std::string, std::vector<std::uint32_t>, std::less<>>;

// A key is the run of printable characters after a marker, so a zero byte ends it. It is stored
// whole, and read_catalogue finds it only if it equals a track's stem. The same number may be
// pushed several times; usage_from_scripts removes the repeats.
void collect_references(std::string_view script, std::uint32_t number, References& refs) {
    // Markers are matched ignoring ASCII case; the keys are printable ASCII, lower-cased anyway.
    const std::string lowered = ascii_lower(script);
    for (std::string_view marker : {std::string_view("\\music\\"), std::string_view("\\ambience\\")}) {
        std::size_t at = lowered.find(marker);
        while (at != std::string::npos) {
            std::size_t start = at + marker.size();
            std::size_t end = start;
            while (end < lowered.size() && lowered[end] >= 32 && lowered[end] <= 126) ++end;
            if (end > start) refs[lowered.substr(start, end - start)].push_back(number);
            // Resuming at `end` moves past the marker even when the key was empty, so the loop
            // always advances.
            at = lowered.find(marker, end);
        }
    }
}

// The size test ensures that the fixed-length head read in read_catalogue stays within the member.
bool is_track_candidate(const archive::ArchiveMember& m) {
    return m.size >= k_track_header_read && ascii_lower(m.name).ends_with(".rsd");
}

Result<References> read_references(archive::ArchiveFile& file, std::span<const archive::ArchiveMember> members) {
    References refs;
    std::vector<std::uint8_t> bytes;
    for (const auto& m : members) {
        auto number = script_number(m.name);
        // `!number` tests for absence, not for zero: the music script has number 0 and is still
        // read. The size limit is checked before the buffer grows, and a larger script is skipped
        // without failing the catalogue.
        if (!number || m.size > k_max_script_size) continue;
        bytes.resize(m.size);
        TRY(file.seek(m.offset));
        TRY(file.read_exact(bytes));
        collect_references(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), *number, refs);
    }
    return refs;
}

// Ranks start at 0, so callers must tell rank 0 from no rank.
std::optional<std::uint32_t> favourite_rank(std::string_view file) {
    for (std::size_t i = 0; i < k_favourites.size(); ++i)
        if (ascii_iequals(file, k_favourites[i])) return static_cast<std::uint32_t>(i);
    return std::nullopt;
}

// The order is category, role without regard to case, first episode, then file. Numbering runs
// after the sort so that the suffixes rise down the list.
void sort_and_name(std::vector<TrackInfo>& tracks) {
    for (auto& t : tracks) t.name = t.place.empty() ? t.role : t.role + " · " + t.place;
    std::stable_sort(tracks.begin(), tracks.end(), [](const TrackInfo& a, const TrackInfo& b) {
        if (a.category != b.category) return a.category < b.category;
        auto ra = ascii_lower(a.role), rb = ascii_lower(b.role);
        if (ra != rb) return ra < rb;
        if (a.first_episode != b.first_episode) return a.first_episode < b.first_episode;
        return a.file < b.file;
    });
    std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
    for (auto& t : tracks) {
        // The key is taken before any suffix is added. Within one category, a second "Stairs"
        // becomes "Stairs (2)" while the first stays plain; the same name in the other category
        // counts separately.
        auto count = ++seen[{t.category, ascii_lower(t.name)}];
        if (count > 1) t.name += " (" + std::to_string(count) + ")";
    }
}

}  // namespace

fs::path sound_archive_path(const fs::path& game_dir) { return game_dir / "files" / "sound.rcf"; }

// `head` may be just the start of the member, hence the separate `member_size`. Accepted headers
// give later code its guarantees: one or two channels and a nonzero rate to divide by, and a
// member at least k_track_header_size long, so subtracting that size cannot wrap.
std::optional<TrackHeader> read_track_header(std::span<const std::uint8_t> head, std::uint64_t member_size) {
    if (head.size() < k_track_header_read || member_size < k_track_header_size) return std::nullopt;
    if (std::memcmp(head.data(), "RSD6", 4) != 0 || std::memcmp(head.data() + 4, "RADP", 4) != 0) return std::nullopt;
    TrackHeader h;
    h.channels = le32(head.data() + 8);
    h.rate = le32(head.data() + 16);
    if (h.channels != 1 && h.channels != 2) return std::nullopt;
    if (h.rate < 8000 || h.rate > 48000) return std::nullopt;
    // The path field spans bytes 24 to 279, so k_track_header_read must be at least 280. Without a
    // zero byte, find returns npos and all 256 bytes are taken.
    std::string_view path(reinterpret_cast<const char*>(head.data() + 24), 256);
    h.source_path = utf8_lossy(path.substr(0, path.find('\0')));
    return h;
}

// Makes a readable title from a file stem: "quarn_idea100b_koala_bbq" becomes "Koala BBQ",
// "tempmusic1" becomes "Temp Music 1" and "quarn_idea_stairs" becomes "Stairs".
std::string role_from_stem(std::string_view stem) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    // The loop runs one step past the last character so that the end closes the final word;
    // doubled separators add no empty words.
    for (std::size_t i = 0; i <= stem.size(); ++i) {
        if (i == stem.size() || stem[i] == '_' || stem[i] == ' ') {
            if (i > start) words.push_back(stem.substr(start, i - start));
            start = i + 1;
        }
    }
    std::size_t first = 0;
    if (first < words.size() && ascii_iequals(words[first], "quarn")) ++first;
    std::optional<std::string> idea;
    if (first < words.size()) {
        std::string lowered = ascii_lower(words[first]);
        if (lowered.starts_with("idea")) {
            // "idea79" is dropped from the title but its "79" is kept as a fallback. A bare "idea"
            // is dropped only if another word follows, and a word such as "ideal" is left alone.
            if (lowered.size() > 4 && is_ascii_digit(lowered[4])) {
                idea = lowered.substr(4);
                ++first;
            } else if (lowered == "idea" && first + 1 < words.size()) {
                ++first;
            }
        }
    }

    std::vector<std::string> pieces;
    for (std::size_t w = first; w < words.size(); ++w) {
        std::string_view word = words[w];
        bool letters_lead =
            word.size() >= 3 && is_ascii_letter(word[0]) && is_ascii_letter(word[1]) && is_ascii_letter(word[2]);
        bool letters_only = std::all_of(word.begin(), word.end(), is_ascii_letter);
        // Only words that start with three letters and contain something else are split, so
        // "track01" becomes "track" and "01" while "b2" stays whole.
        if (!letters_lead || letters_only) {
            pieces.emplace_back(word);
            continue;
        }
        std::size_t from = 0;
        for (std::size_t i = 1; i <= word.size(); ++i) {
            // The end test comes first, which keeps word[i] in range; otherwise a cut falls
            // wherever digits meet non-digits.
            if (i == word.size() || is_ascii_digit(word[i]) != is_ascii_digit(word[i - 1])) {
                pieces.emplace_back(word.substr(from, i - from));
                from = i;
            }
        }
    }
    // With nothing left to show, "quarn_idea79" becomes "Idea 79", and a stem of just "quarn" is
    // returned unchanged.
    if (pieces.empty()) return idea ? "Idea " + *idea : std::string(stem);

    std::string role;
    for (const auto& piece : pieces) {
        std::string p = ascii_lower(piece);
        if (p == "tempmusic")
            p = "Temp Music";
        else if (p == "bbq")
            p = "BBQ";
        else
            p = ascii_upper(p.substr(0, 1)) + p.substr(1);
        if (!role.empty()) role += ' ';
        role += p;
    }
    return role;
}

// Sorting has to come before unique, which removes only neighbouring repeats, and the run search
// below needs rising numbers. Scripts 9, 0, 4, 3, 5, 3 give "Episodes 3–5, 9" with first episode
// 3; the 0 shows as "Menus" only when no episode is present.
Usage usage_from_scripts(std::vector<std::uint32_t> scripts) {
    std::sort(scripts.begin(), scripts.end());
    scripts.erase(std::unique(scripts.begin(), scripts.end()), scripts.end());
    std::vector<std::uint32_t> episodes;
    for (auto n : scripts)
        if (n != 0) episodes.push_back(n);
    if (episodes.empty()) return {"Menus", 0};

    std::string groups;
    for (std::size_t i = 0; i < episodes.size();) {
        std::size_t j = i;
        while (j + 1 < episodes.size() && episodes[j + 1] == episodes[j] + 1) ++j;
        if (!groups.empty()) groups += ", ";
        groups += std::to_string(episodes[i]);
        if (j > i) groups += "–" + std::to_string(episodes[j]);
        i = j + 1;
    }
    return {(episodes.size() == 1 ? "Episode " : "Episodes ") + groups, episodes.front()};
}

// Maps a script's name to its number: "sound/zscripts/music.p3d" is 0, and "l2_e3" after the
// folder gives 4 × 2 + 3 − 4 = 7. Further text may follow those five characters, so several
// scripts can share a number.
std::optional<std::uint32_t> script_number(std::string_view member_name) {
    std::string name = ascii_lower(slashes_forward(member_name));
    // 24 is the 15-character folder plus five characters plus ".p3d"; the minimum guarantees that
    // part[0] to part[4] exist.
    if (!name.starts_with(k_scripts_folder) || !name.ends_with(".p3d") || name.size() < 24) return std::nullopt;
    std::string_view part = std::string_view(name).substr(k_scripts_folder.size(), 5);
    if (name.size() == 24 && part == "music") return 0;
    if (part[0] != 'l' || !is_ascii_digit(part[1]) || part[2] != '_' || part[3] != 'e' || !is_ascii_digit(part[4]))
        return std::nullopt;
    int number = 4 * (part[1] - '0') + (part[4] - '0') - 4;
    // l0_e0 to l0_e3 would give a negative number; no episode has one.
    if (number < 0) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

Result<std::vector<TrackInfo>> read_catalogue(const fs::path& game_dir) {
    const fs::path archive_path = sound_archive_path(game_dir);
    TRY_ASSIGN(auto members, archive::list_archive_members(archive_path));
    TRY_ASSIGN(auto file, archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::Read));
    TRY_ASSIGN(References refs, read_references(file, members));

    std::vector<TrackInfo> tracks;
    std::array<std::uint8_t, k_track_header_read> head{};
    // `id` also counts the members that are skipped, because it has to stay an index into the full
    // member list.
    for (std::size_t id = 0; id < members.size(); ++id) {
        const auto& m = members[id];
        if (!is_track_candidate(m)) continue;
        TRY(file.seek(m.offset));
        TRY(file.read_exact(head));
        auto header = read_track_header(head, m.size);
        // An unsupported header drops this one member and the catalogue goes on.
        if (!header) continue;
        Origin origin = origin_of(header->source_path);
        if (origin.category != "music" && origin.category != "ambience") continue;

        TrackInfo t;
        t.id = id;
        t.category = std::move(origin.category);
        t.file = std::move(origin.file);
        // `stem` is a view into t.file, so it is taken after the move into `t` and used before `t`
        // itself is moved.
        std::string_view stem = stem_of(t.file);
        t.role = role_from_stem(stem);
        if (auto found = refs.find(ascii_lower(stem)); found != refs.end()) {
            Usage usage = usage_from_scripts(found->second);
            t.place = std::move(usage.place);
            t.first_episode = usage.first_episode;
        }
        t.favourite = favourite_rank(t.file);
        t.channels = header->channels;
        t.rate = header->rate;
        // A frame is 20 bytes per channel and holds 32 samples for each; the division drops a
        // partial last frame, as the decoder does. 60,000 bytes of stereo audio are 1,500 frames,
        // which at 48,000 Hz last 1,500 × 32 / 48,000 = 1 second.
        std::uint64_t frames = (m.size - k_track_header_size) / (20 * std::uint64_t{t.channels});
        t.seconds = static_cast<double>(frames) * 32.0 / static_cast<double>(t.rate);
        tracks.push_back(std::move(t));
    }
    sort_and_name(tracks);
    return tracks;
}

nlohmann::ordered_json tracks_json(std::span<const TrackInfo> tracks) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& t : tracks) {
        nlohmann::ordered_json j;
        j["id"] = t.id;
        j["category"] = t.category;
        j["name"] = t.name;
        j["role"] = t.role;
        j["place"] = t.place;
        j["file"] = t.file;
        // Null marks a track that is not a favourite, since 0 is the top rank.
        j["favourite"] = t.favourite ? nlohmann::ordered_json(*t.favourite) : nlohmann::ordered_json(nullptr);
        j["first_episode"] = t.first_episode;
        j["seconds"] = t.seconds;
        j["channels"] = t.channels;
        j["rate"] = t.rate;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace quarn::soundtrack
