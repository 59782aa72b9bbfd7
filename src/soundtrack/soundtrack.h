// The game's music and ambience: the track catalogue of the sound archive, the ADPCM decoder that
// turns a track into a WAV file, and the export of tracks into a folder the player picks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/byte_stream.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::soundtrack {

// The first episode of a track that no sound script names; such tracks sort last.
inline constexpr std::uint32_t k_no_episode = 0xFFFFFFFF;

struct TrackInfo {
    std::uint64_t id = 0;  // the member's position in the sound archive's member list
    std::string category;  // "music" or "ambience"
    std::string name;      // role, " · " and place; unique within its category
    std::string role;
    std::string place;  // "Menus", "Episode 3", "Episodes 1–4, 7" or empty
    std::string file;   // the file name recorded in the track's header
    std::optional<std::uint32_t> favourite;
    std::uint32_t first_episode = k_no_episode;
    double seconds = 0;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    bool operator==(const TrackInfo&) const = default;
};

// The sound archive inside a game folder.
std::filesystem::path sound_archive_path(const std::filesystem::path& game_dir);

// The catalogue of the game folder's sound archive, in display order.
Result<std::vector<TrackInfo>> read_catalogue(const std::filesystem::path& game_dir);

// The list as the page receives it: one object per track, keys in field order.
nlohmann::ordered_json tracks_json(std::span<const TrackInfo> tracks);

// ---- The rules the catalogue is made of, open for tests ----

// The bytes of a track member that the header test and the catalogue read.
inline constexpr std::size_t k_track_header_read = 280;
// Where a track's audio data starts.
inline constexpr std::size_t k_track_header_size = 2048;

struct TrackHeader {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::string source_path;  // as recorded, UTF-8 with invalid bytes replaced
};

// The header test: `head` holds at least the member's first 280 bytes; nullopt when the member is
// not a track.
std::optional<TrackHeader> read_track_header(std::span<const std::uint8_t> head, std::uint64_t member_size);

// The track's title made from its file name's stem, e.g. quarn_idea100b_koala_bbq gives Koala BBQ.
std::string role_from_stem(std::string_view stem);

struct Usage {
    std::string place;
    std::uint32_t first_episode = k_no_episode;
};
// Where a track is used, from the numbers of the scripts naming it (0 for the menus).
Usage usage_from_scripts(std::vector<std::uint32_t> scripts);

// The script number of a sound script member, or nullopt when the member is not one.
std::optional<std::uint32_t> script_number(std::string_view member_name);

// ---- Decoding ----

// A whole WAV file (16-bit PCM) from a track member's bytes. Fails with "This file is not a
// supported audio track." when the member fails the header test.
Result<std::vector<std::uint8_t>> wav_from_track(std::span<const std::uint8_t> member);

// The WAV file of the track numbered `id` in the game folder's sound archive, decoded block by block
// while it is handed on, so that memory stays flat whatever the track's length. Everything that can
// be known wrong before the first byte (no such track, not a track, a member past the archive's end)
// fails here; a read failure later fails the producer.
Result<ByteStream> track_wav_stream(const std::filesystem::path& game_dir, std::uint64_t id);

// The same WAV file whole.
Result<std::vector<std::uint8_t>> decode_track(const std::filesystem::path& game_dir, std::uint64_t id);

// ---- Export ----

// A file name with every character Windows refuses, and every control character, turned into "_".
std::string sanitise_file_name(std::string_view name);

// Writes the tracks `ids` (in that order; unknown ids skipped, repeated ids written again) as WAV
// files under `folder`/"Velmora Soundtrack"/{Music,Ambience}, reporting "export-progress" to
// `events`. Returns the number of tracks written.
Result<std::uint64_t> export_tracks(const std::filesystem::path& game_dir, const std::filesystem::path& folder,
                                    std::span<const std::uint64_t> ids, EventSink& events);

}  // namespace quarn::soundtrack
