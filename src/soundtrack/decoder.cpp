// The tracks' 4-bit ADPCM turned into 16-bit PCM WAV files, and the reading of one track from the archive.
#include <algorithm>
#include <array>
#include <limits>
#include <system_error>
#include <thread>

#include "archive/archive.h"

#include "texts/texts.h"
#include "soundtrack/soundtrack.h"

namespace quarn::soundtrack {

namespace {

constexpr std::array<std::int32_t, 89> k_steps = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<std::int32_t, 16> k_index_moves = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr std::int32_t k_max_index = 88;
constexpr std::size_t k_samples_per_frame = 32;

// One entry per (step index, code): the signed predictor change in the high bits and the next
// index's table row (index × 16) in the low 12. Looking both up at once keeps the per-sample
// dependency chain to one load, which is what bounds the decoder's speed.
constexpr int k_row_bits = 12;
constexpr std::uint32_t k_row_mask = (1u << k_row_bits) - 1;

constexpr std::array<std::int32_t, 89 * 16> make_table() {
    std::array<std::int32_t, 89 * 16> table{};
    for (std::int32_t index = 0; index <= k_max_index; ++index) {
        for (std::int32_t code = 0; code < 16; ++code) {
            const std::int32_t step = k_steps[index];
            std::int32_t diff = step >> 3;
            if (code & 1) diff += step >> 2;
            if (code & 2) diff += step >> 1;
            if (code & 4) diff += step;
            const std::int32_t delta = (code & 8) ? -diff : diff;
            const std::int32_t next = std::clamp(index + k_index_moves[code], 0, k_max_index);
            table[index * 16 + code] = delta * (1 << k_row_bits) + next * 16;
        }
    }
    return table;
}
constexpr auto k_table = make_table();

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void put_le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

// One channel of one frame being decoded.
struct Lane {
    const std::uint8_t* data;  // its first data byte
    std::uint8_t* out;         // its first output sample
    std::int32_t predictor;
    std::uint32_t row;
};

Lane start_lane(const std::uint8_t* frame, std::size_t channel, std::size_t channels, std::uint8_t* out) {
    const std::uint8_t* head = frame + 4 * channel;
    std::uint16_t index = le16(head);
    // A header index with the top bit set is a negative one: start from the smallest step.
    std::uint32_t start = (index & 0x8000) ? 0 : std::min<std::uint32_t>(index, k_max_index);
    return Lane{frame + 4 * channels + channel, out + 2 * channel, static_cast<std::int16_t>(le16(head + 2)),
                start * 16};
}

inline void decode_sample(Lane& lane, std::uint32_t code, std::size_t position) {
    const std::int32_t entry = k_table[lane.row + code];
    lane.predictor = std::clamp(lane.predictor + (entry >> k_row_bits), -32768, 32767);
    lane.row = static_cast<std::uint32_t>(entry) & k_row_mask;
    put_le16(lane.out + position, static_cast<std::uint32_t>(lane.predictor));
}

// Two independent lanes side by side, so the processor can overlap their dependency chains.
template <std::size_t Channels>
void decode_lanes(Lane a, Lane b) {
    constexpr std::size_t out_step = 2 * Channels;
    for (std::size_t k = 0; k < k_samples_per_frame / 2; ++k) {
        const std::uint32_t byte_a = a.data[k * Channels];
        const std::uint32_t byte_b = b.data[k * Channels];
        decode_sample(a, byte_a & 15, 2 * k * out_step);
        decode_sample(b, byte_b & 15, 2 * k * out_step);
        decode_sample(a, byte_a >> 4, (2 * k + 1) * out_step);
        decode_sample(b, byte_b >> 4, (2 * k + 1) * out_step);
    }
}

constexpr std::size_t frame_bytes(std::size_t channels) { return 20 * channels; }
constexpr std::size_t frame_output_bytes(std::size_t channels) { return k_samples_per_frame * channels * 2; }

void decode_mono(const std::uint8_t* audio, std::size_t frames, std::uint8_t* out) {
    constexpr std::size_t in = frame_bytes(1), produced = frame_output_bytes(1);
    std::size_t f = 0;
    for (; f + 1 < frames; f += 2) {
        decode_lanes<1>(start_lane(audio + f * in, 0, 1, out + f * produced),
                        start_lane(audio + (f + 1) * in, 0, 1, out + (f + 1) * produced));
    }
    if (f < frames) {
        // The last odd frame is decoded twice into the same place rather than given its own loop.
        Lane last = start_lane(audio + f * in, 0, 1, out + f * produced);
        decode_lanes<1>(last, last);
    }
}

void decode_stereo(const std::uint8_t* audio, std::size_t frames, std::uint8_t* out) {
    constexpr std::size_t in = frame_bytes(2), produced = frame_output_bytes(2);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = audio + f * in;
        decode_lanes<2>(start_lane(frame, 0, 2, out + f * produced), start_lane(frame, 1, 2, out + f * produced));
    }
}

constexpr std::size_t k_wav_header_size = 44;

void decode_range(std::uint32_t channels, const std::uint8_t* audio, std::size_t first, std::size_t end,
                  std::uint8_t* out) {
    if (channels == 1)
        decode_mono(audio + first * frame_bytes(1), end - first, out + first * frame_output_bytes(1));
    else
        decode_stereo(audio + first * frame_bytes(2), end - first, out + first * frame_output_bytes(2));
}

// Frames are independent, so a long track is cut into one share per processor. Short ones are not
// worth a thread.
constexpr std::size_t k_frames_per_share = 1 << 16;

void decode_all(std::uint32_t channels, const std::uint8_t* audio, std::size_t frames, std::uint8_t* out) {
    const std::size_t processors = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    const std::size_t shares = std::clamp<std::size_t>(frames / k_frames_per_share, 1, processors);
    std::vector<std::thread> helpers;
    std::size_t done_here = shares;  // shares a helper could not be started for run on this thread
    for (std::size_t i = 1; i < shares; ++i) {
        const std::size_t first = frames * i / shares, end = frames * (i + 1) / shares;
        try {
            helpers.emplace_back(decode_range, channels, audio, first, end, out);
        } catch (const std::system_error&) {
            done_here = i;
            break;
        }
    }
    decode_range(channels, audio, 0, frames / shares, out);
    for (std::size_t i = done_here; i < shares; ++i)
        decode_range(channels, audio, frames * i / shares, frames * (i + 1) / shares, out);
    for (auto& helper : helpers) helper.join();
}

}  // namespace

Result<std::vector<std::uint8_t>> wav_from_track(std::span<const std::uint8_t> member) {
    auto header = read_track_header(member, member.size());
    if (!header) return fail(texts::tr("This file is not a supported audio track."));
    const std::uint32_t channels = header->channels;
    const std::span<const std::uint8_t> audio = member.subspan(k_track_header_size);
    const std::size_t frames = audio.size() / frame_bytes(channels);
    const std::uint64_t data_size = std::uint64_t{frames} * frame_output_bytes(channels);
    // The WAV header counts in 32 bits; a longer track cannot be written as one file.
    if (data_size > std::numeric_limits<std::uint32_t>::max() - 36)
        return fail(texts::tr("This track is too long to be written as a WAV file."));

    std::vector<std::uint8_t> wav(k_wav_header_size + data_size);
    std::uint8_t* h = wav.data();
    std::copy_n("RIFF", 4, h);
    put_le32(h + 4, static_cast<std::uint32_t>(36 + data_size));
    std::copy_n("WAVEfmt ", 8, h + 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, channels);
    put_le32(h + 24, header->rate);
    put_le32(h + 28, header->rate * channels * 2);
    put_le16(h + 32, channels * 2);
    put_le16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    put_le32(h + 40, static_cast<std::uint32_t>(data_size));

    decode_all(channels, audio.data(), frames, h + k_wav_header_size);
    return wav;
}

Result<std::vector<std::uint8_t>> decode_track(const std::filesystem::path& game_dir, std::uint64_t id) {
    const auto archive_path = sound_archive_path(game_dir);
    TRY_ASSIGN(auto members, archive::list_archive_members(archive_path));
    if (id >= members.size()) return fail(texts::tr("No such track."));
    const auto& member = members[id];
    TRY_ASSIGN(auto file, archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::Read));
    // A member claiming more bytes than the file holds could not be read anyway; refuse before
    // allocating room for it.
    TRY_ASSIGN(std::uint64_t length, file.length());
    if (member.offset > length || member.size > length - member.offset)
        return fail(std::string(archive::k_end_of_file_text));
    std::vector<std::uint8_t> bytes(member.size);
    TRY(file.seek(member.offset));
    TRY(file.read_exact(bytes));
    return wav_from_track(bytes);
}

}  // namespace quarn::soundtrack
