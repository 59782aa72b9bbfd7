// The tracks' 4-bit ADPCM turned into 16-bit PCM WAV files, and the reading of one track from the archive.
#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <thread>

#include "archive/archive.h"

#include "texts/texts.h"
#include "soundtrack/soundtrack.h"
#include "util/workers.h"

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

// Frames are independent, so a block of them is cut into one share per processor; shares smaller
// than this are not worth a hand-over to another thread.
constexpr std::size_t k_min_share_frames = 4096;
// A streamed track is decoded this many frames at a time: 4 MiB of stereo output, so memory stays
// flat whatever the track's length while every processor still gets a share.
constexpr std::size_t k_block_frames = 1 << 15;

class BlockDecoder {
public:
    explicit BlockDecoder(std::uint32_t channels)
        : m_channels(channels), m_processors(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8)) {}

    void decode(const std::uint8_t* audio, std::size_t frames, std::uint8_t* out) {
        const std::size_t shares = std::clamp<std::size_t>(frames / k_min_share_frames, 1, m_processors);
        if (shares > 1 && !m_helpers) m_helpers = std::make_unique<TaskPool>(m_processors - 1);
        if (shares == 1) return decode_range(m_channels, audio, 0, frames, out);
        run_shares(*m_helpers, shares, [&](std::size_t i) {
            decode_range(m_channels, audio, frames * i / shares, frames * (i + 1) / shares, out);
        });
    }

private:
    std::uint32_t m_channels;
    std::size_t m_processors;
    std::unique_ptr<TaskPool> m_helpers;
};

// What a track member holds, from its header; the audio starts at k_track_header_size.
struct TrackLayout {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::size_t frames = 0;
    std::uint64_t data_size = 0;  // bytes of PCM
    std::uint64_t wav_size() const { return k_wav_header_size + data_size; }
};

Result<TrackLayout> layout_of(std::span<const std::uint8_t> head, std::uint64_t member_size) {
    auto header = read_track_header(head, member_size);
    if (!header) return fail(texts::tr("This file is not a supported audio track."));
    TrackLayout layout;
    layout.channels = header->channels;
    layout.rate = header->rate;
    layout.frames = static_cast<std::size_t>((member_size - k_track_header_size) / frame_bytes(layout.channels));
    layout.data_size = std::uint64_t{layout.frames} * frame_output_bytes(layout.channels);
    // The WAV header counts in 32 bits; a longer track cannot be written as one file.
    if (layout.data_size > std::numeric_limits<std::uint32_t>::max() - 36)
        return fail(texts::tr("This track is too long to be written as a WAV file."));
    return layout;
}

std::array<std::uint8_t, k_wav_header_size> wav_header(const TrackLayout& layout) {
    std::array<std::uint8_t, k_wav_header_size> header{};
    std::uint8_t* h = header.data();
    const auto data_size = static_cast<std::uint32_t>(layout.data_size);
    std::copy_n("RIFF", 4, h);
    put_le32(h + 4, 36 + data_size);
    std::copy_n("WAVEfmt ", 8, h + 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);
    put_le16(h + 22, layout.channels);
    put_le32(h + 24, layout.rate);
    put_le32(h + 28, layout.rate * layout.channels * 2);
    put_le16(h + 32, layout.channels * 2);
    put_le16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    put_le32(h + 40, data_size);
    return header;
}

}  // namespace

Result<std::vector<std::uint8_t>> wav_from_track(std::span<const std::uint8_t> member) {
    TRY_ASSIGN(TrackLayout layout, layout_of(member, member.size()));
    std::vector<std::uint8_t> wav(layout.wav_size());
    auto header = wav_header(layout);
    std::copy(header.begin(), header.end(), wav.begin());
    BlockDecoder(layout.channels)
        .decode(member.data() + k_track_header_size, layout.frames, wav.data() + header.size());
    return wav;
}

Result<ByteStream> track_wav_stream(const std::filesystem::path& game_dir, std::uint64_t id) {
    const auto archive_path = sound_archive_path(game_dir);
    TRY_ASSIGN(auto members, archive::list_archive_members(archive_path));
    if (id >= members.size()) return fail(texts::tr("No such track."));
    const auto member = members[id];
    TRY_ASSIGN(auto opened, archive::ArchiveFile::open(archive_path, archive::ArchiveFile::Mode::Read));
    auto file = std::make_shared<archive::ArchiveFile>(std::move(opened));
    // A member claiming more bytes than the file holds could not be read anyway; refuse before
    // anything is sent.
    TRY_ASSIGN(std::uint64_t length, file->length());
    if (member.offset > length || member.size > length - member.offset)
        return fail(std::string(archive::k_end_of_file_text));
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(member.size, k_track_header_read)));
    TRY(file->seek(member.offset));
    TRY(file->read_exact(head));
    TRY_ASSIGN(TrackLayout layout, layout_of(head, member.size));

    ByteStream stream;
    stream.size = layout.wav_size();
    stream.produce = [file, layout, audio_at = member.offset + k_track_header_size](const ByteSink& sink) -> Status {
        const auto header = wav_header(layout);
        TRY(sink(header));
        const std::size_t block = std::min(k_block_frames, layout.frames);
        std::vector<std::uint8_t> in(block * frame_bytes(layout.channels));
        std::vector<std::uint8_t> out(block * frame_output_bytes(layout.channels));
        BlockDecoder decoder(layout.channels);
        TRY(file->seek(audio_at));
        for (std::size_t first = 0; first < layout.frames; first += block) {
            const std::size_t frames = std::min(block, layout.frames - first);
            TRY(file->read_exact(std::span(in).first(frames * frame_bytes(layout.channels))));
            decoder.decode(in.data(), frames, out.data());
            TRY(sink(std::span(out).first(frames * frame_output_bytes(layout.channels))));
        }
        return {};
    };
    return stream;
}

Result<std::vector<std::uint8_t>> decode_track(const std::filesystem::path& game_dir, std::uint64_t id) {
    TRY_ASSIGN(ByteStream stream, track_wav_stream(game_dir, id));
    std::vector<std::uint8_t> wav;
    wav.reserve(static_cast<std::size_t>(stream.size));
    TRY(stream.produce([&](std::span<const std::uint8_t> piece) -> Status {
        wav.insert(wav.end(), piece.begin(), piece.end());
        return {};
    }));
    return wav;
}

}  // namespace quarn::soundtrack
