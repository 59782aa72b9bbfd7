// The ADPCM decoder and WAV writer: the rule's vectors, soundgen's reference decoding, and ffmpeg's
// decoder of the same files as a second opinion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "soundtrack/sound_fixture.h"
#include "soundtrack/soundtrack.h"

namespace quarn::soundtrack {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;
using namespace std::string_literals;

// Builds small ADPCM members in memory, decodes them, and checks the resulting WAV bytes against
// fixed values, a generator's reference output and ffmpeg. The builders stack up: a frame becomes
// the audio of a member, decode_samples wraps it and runs wav_from_track, and samples_of strips
// the WAV header from the result. Later tests decode generated files, and the last two go through
// a game folder's archive, whole or as a stream of pieces. All multi-byte fields are written and
// read low byte first.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// The top byte is widened to 32 bits before its shift: as a plain int, a value of 0x80 or more
// would be shifted into the sign bit. The lower three bytes fit in an int as they are.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// A track member: header, then `audio`.
Bytes member(std::uint32_t channels, std::uint32_t rate, const Bytes& audio) {
    // The header takes 2048 bytes and the audio follows directly. Zero fill covers the fields not
    // set here and also ends the path below, which is copied without its terminator.
    Bytes b(2048 + audio.size(), 0);
    std::memcpy(b.data(), "RSD6RADP", 8);
    put32(b, 8, channels);
    put32(b, 16, rate);
    const char* path = "d:\\velmora\\sounds\\music\\x.wav";
    std::memcpy(b.data() + 24, path, std::strlen(path));
    std::copy(audio.begin(), audio.end(), b.begin() + 2048);
    return b;
}

// One mono frame: header index and predictor, every data byte the same.
Bytes mono_frame(std::uint16_t index, std::int16_t predictor, std::uint8_t data) {
    // 4 header bytes and 16 data bytes make 20. Each data byte holds two 4-bit codes, so a mono
    // frame gives 32 samples. The fill comes first because the header then overwrites its own four
    // bytes.
    Bytes f(20, data);
    put16(f, 0, index);
    // The cast keeps the two's complement bits, so a predictor of -7 is stored as 0xFFF9.
    put16(f, 2, static_cast<std::uint16_t>(predictor));
    return f;
}

// Needs at least the 44 header bytes, since the unsigned subtraction would wrap on less. An empty
// WAV of exactly 44 bytes gives no samples.
std::vector<std::int16_t> samples_of(const Bytes& wav) {
    std::vector<std::int16_t> out((wav.size() - 44) / 2);
    std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
    return out;
}

// The rate is fixed at 32000 because only samples are returned. A failed decode is recorded here
// without ending the test, as ASSERT macros cannot be used in a function that returns a value; the
// caller then gets an empty vector.
std::vector<std::int16_t> decode_samples(std::uint32_t channels, const Bytes& audio) {
    auto wav = wav_from_track(member(channels, 32000, audio));
    EXPECT_TRUE(wav) << (wav ? "" : wav.error());
    return wav ? samples_of(*wav) : std::vector<std::int16_t>{};
}

TEST(Decoder, TheRulesVectors) {
    // Code 7 adds the step plus its half, quarter and eighth, each cut to a whole number. With the
    // first step of 7 that is 7 + 3 + 1 + 0 = 11. The index then rises by 8 to step 16, which adds
    // 16 + 8 + 4 + 2 = 30 and gives 41.
    auto up = decode_samples(1, mono_frame(0, 0, 0x77));
    ASSERT_EQ(up.size(), 32u);
    EXPECT_EQ(std::vector<std::int16_t>(up.begin(), up.begin() + 11),
              (std::vector<std::int16_t>{11, 41, 104, 240, 533, 1164, 2521, 5431, 11667, 25039, 32767}));
    auto down = decode_samples(1, mono_frame(0, 0, 0xFF));
    // Negated until both clamp, each at its own end of the range.
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(down[i], i < 10 ? -up[i] : -32768) << i;
    // At the highest index the very first code already overshoots from 32000, so all samples must
    // sit at the limit rather than wrap round.
    for (auto s : decode_samples(1, mono_frame(88, 32000, 0x77))) EXPECT_EQ(s, 32767);
    for (auto s : decode_samples(1, mono_frame(88, -32000, 0xFF))) EXPECT_EQ(s, -32768);
}

TEST(Decoder, HeaderIndicesOutOfRange) {
    // Pairs of a stored index and the index it must act as. With the top bit set it counts as
    // negative and becomes 0, even for 0x8058, whose low byte alone would be a valid 88. Values
    // from 89 to 0x7FFF become 88. The last two pairs are in range and stay as they are.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> cases = {
        {0x8000, 0}, {0xFFFF, 0}, {0x8058, 0}, {89, 88}, {0x7FFF, 88}, {1000, 88}, {88, 88}, {5, 5}};
    for (auto [raw, meant] : cases) {
        // The three bytes drive the index differently: 0x77 pushes it up, 0x80 holds only the
        // smallest codes and lets it fall, and 0x3C mixes the two.
        for (std::uint8_t data : {std::uint8_t{0x77}, std::uint8_t{0x80}, std::uint8_t{0x3C}})
            EXPECT_EQ(decode_samples(1, mono_frame(raw, 100, data)), decode_samples(1, mono_frame(meant, 100, data)))
                << raw;
    }
}

TEST(Decoder, StereoInterleavesAndEveryFrameRestartsFromItsHeader) {
    // Channel 0 counts up from 0, channel 1 down from 0; the second frame repeats the first.
    Bytes frame(40);
    // Bytes 0 to 3 are channel 0's index and predictor, bytes 4 to 7 are channel 1's, so the
    // stereo data starts at byte 8.
    put16(frame, 0, 0);
    put16(frame, 2, 0);
    put16(frame, 4, 0);
    put16(frame, 6, 0);
    // Data bytes alternate between the channels, 16 for each, which again makes 32 samples per
    // channel.
    for (std::size_t k = 0; k < 16; ++k) {
        frame[8 + 2 * k] = 0x77;
        frame[8 + 2 * k + 1] = 0xFF;
    }
    Bytes audio = frame;
    audio.insert(audio.end(), frame.begin(), frame.end());
    auto s = decode_samples(2, audio);
    ASSERT_EQ(s.size(), 128u);
    auto up = decode_samples(1, mono_frame(0, 0, 0x77));
    auto down = decode_samples(1, mono_frame(0, 0, 0xFF));
    // Both frames are compared with the same mono decoding. If state carried over, channel 0 of
    // the second frame would go on from 32767 instead of starting at 11.
    for (std::size_t f = 0; f < 2; ++f) {
        for (std::size_t i = 0; i < 32; ++i) {
            EXPECT_EQ(s[(f * 32 + i) * 2], up[i]);
            EXPECT_EQ(s[(f * 32 + i) * 2 + 1], down[i]);
        }
    }
}

TEST(Decoder, WavHeaderAndPartialFrames) {
    Bytes audio = mono_frame(3, 7, 0x12);
    Bytes second = mono_frame(9, -7, 0x9A);
    audio.insert(audio.end(), second.begin(), second.end());
    audio.resize(audio.size() + 19, 0x55);  // not a whole frame: ignored
    auto wav = wav_from_track(member(1, 22050, audio));
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->size(), 44u + 2 * 32 * 2);
    // The RIFF size leaves out its own first 8 bytes: 172 - 8 = 164, or 0xA4. The s suffix keeps
    // the zero bytes inside the literal, where a plain C string would end at the first one.
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 16), "RIFF\xA4\0\0\0WAVEfmt "s);
    EXPECT_EQ(get32(*wav, 16), 16u);
    EXPECT_EQ((*wav)[20] | ((*wav)[21] << 8), 1);
    EXPECT_EQ((*wav)[22] | ((*wav)[23] << 8), 1);
    EXPECT_EQ(get32(*wav, 24), 22050u);
    // Bytes per second are rate × channels × 2, here 22050 × 1 × 2.
    EXPECT_EQ(get32(*wav, 28), 44100u);
    EXPECT_EQ((*wav)[32] | ((*wav)[33] << 8), 2);
    EXPECT_EQ((*wav)[34] | ((*wav)[35] << 8), 16);
    EXPECT_EQ(std::string(wav->begin() + 36, wav->begin() + 40), "data");
    EXPECT_EQ(get32(*wav, 40), 128u);

    // 39 bytes are one short of a stereo frame. Audio without a whole frame is no error: the
    // result is a bare header with a data size of 0 and a RIFF size of 44 - 8 = 36.
    auto empty = wav_from_track(member(2, 48000, Bytes(39, 0x11)));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->size(), 44u);
    EXPECT_EQ(get32(*empty, 4), 36u);
    EXPECT_EQ(get32(*empty, 40), 0u);
    EXPECT_EQ(get32(*empty, 28), 48000u * 4);
}

TEST(Decoder, MembersThatAreNotTracks) {
    Bytes good = member(1, 32000, mono_frame(0, 0, 0));
    // Each change is made to a fresh copy of a valid member, so a refusal can be traced to that
    // change alone.
    auto bad = [&](auto change) {
        Bytes b = good;
        change(b);
        auto wav = wav_from_track(b);
        return !wav && wav.error() == "This file is not a supported audio track.";
    };
    EXPECT_TRUE(bad([](Bytes& b) { b[3] = '5'; }));
    EXPECT_TRUE(bad([](Bytes& b) { b[7] = 'Q'; }));
    EXPECT_TRUE(bad([](Bytes& b) { put32(b, 8, 3); }));
    EXPECT_TRUE(bad([](Bytes& b) { put32(b, 16, 7999); }));
    EXPECT_TRUE(bad([](Bytes& b) { put32(b, 16, 48001); }));
    // One byte less than the header. The magic, channels and rate are still intact here, and even
    // at 100 bytes, so only the length can cause the refusal.
    EXPECT_TRUE(bad([](Bytes& b) { b.resize(2047); }));
    EXPECT_TRUE(bad([](Bytes& b) { b.resize(100); }));
    // The unchanged member must decode, otherwise the refusals above would show nothing.
    EXPECT_TRUE(wav_from_track(good));
}

// A long track is decoded in shares on several threads; every frame must still be what it is alone,
// at the cuts between shares too.
TEST(Decoder, LongTracksDecodeEveryFrameAsIfAlone) {
    for (std::uint32_t channels : {1u, 2u}) {
        const std::size_t frames = 300001, frame_len = 20 * channels;
        Bytes audio(frames * frame_len);
        // A linear congruential generator that wraps at 32 bits. The top byte is used because the
        // low bits of such a generator repeat after short periods. Frame headers are filled this
        // way too, so most of their indices are out of range.
        std::uint32_t x = 12345 + channels;
        for (auto& b : audio) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        auto whole = decode_samples(channels, audio);
        ASSERT_EQ(whole.size(), frames * 32 * channels);
        // Visits frames 0, 1, 998, 1995 and so on, about 300 in all, since decoding each of the
        // 300001 frames alone would be slow.
        for (std::size_t f = 0; f < frames; f += (f % 1000 == 0 ? 1 : 997)) {
            Bytes one(audio.begin() + f * frame_len, audio.begin() + (f + 1) * frame_len);
            auto alone = decode_samples(channels, one);
            ASSERT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin() + f * 32 * channels))
                << channels << " channels, frame " << f;
        }
        // The last frame, left over when the frames are paired or shared out.
        Bytes last(audio.end() - frame_len, audio.end());
        // The loop above stops at frame 299101, so the last frame needs this check of its own.
        auto alone = decode_samples(channels, last);
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), whole.end() - 32 * channels));
    }
}

// Random codes under random header indices, some out of range, mono and stereo: byte for byte
// what soundgen's own decoding of the rule gives.
TEST(Decoder, MatchesTheReferenceDecodingOfRandomTracks) {
    testsupport::TempFolder dir("quarn-soundtest");
    for (int channels : {1, 2}) {
        auto rsd = dir.path() / ("r" + std::to_string(channels) + ".rsd");
        auto wav = dir.path() / ("r" + std::to_string(channels) + ".wav");
        soundtest::soundgen(
            dir.path(), {"rsd", "--channels", std::to_string(channels), "--rate", "44100", "--frames", "601", "--seed",
                         std::to_string(40 + channels), "--bad-index-every", "7", "--tail", "13", "--out",
                         soundtest::host(rsd), "--wav-out", soundtest::host(wav)});
        // The whole files are compared, so the WAV header has to match the reference as well as
        // the samples.
        auto ours = wav_from_track(soundtest::bytes_of(rsd));
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_TRUE(*ours == soundtest::bytes_of(wav)) << channels << " channels";
    }
}

// ffmpeg rounds the step differences in one go and drops frames whose header index is out of
// range, so its samples may differ by a few steps and its output lacks those frames.
TEST(Decoder, AgreesWithFfmpegWithinItsRounding) {
    testsupport::TempFolder dir("quarn-soundtest");
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto rsd = dir.path() / "track.rsd";
        auto raw = dir.path() / "ffmpeg.raw";
        soundtest::soundgen(
            dir.path(), {"rsd", "--channels", std::to_string(channels), "--rate", "32000", "--frames", "900", "--seed",
                         std::to_string(7 + channels), "--bad-index-every", "9", "--out", soundtest::host(rsd)});
        // The -y option matters on the stereo pass, where the raw file of the mono pass already
        // exists. The s16le output has no header, so it is read as samples from its first byte.
        int ffmpeg = testsupport::run_host_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "quiet", "-y",
                                                    "-i", soundtest::host(rsd), "-f", "s16le", soundtest::host(raw)},
                                                   dir.path());
        ASSERT_EQ(ffmpeg, 0) << "ffmpeg is needed (scripts/install-deps.sh installs it)";

        Bytes member_bytes = soundtest::bytes_of(rsd);
        auto ours = wav_from_track(member_bytes);
        ASSERT_TRUE(ours) << ours.error();
        auto our_samples = samples_of(*ours);
        Bytes theirs_bytes = soundtest::bytes_of(raw);
        std::vector<std::int16_t> theirs(theirs_bytes.size() / 2);
        std::memcpy(theirs.data(), theirs_bytes.data(), theirs.size() * 2);

        // Our samples are indexed by f, ffmpeg's by kept, because its output closes up over the
        // dropped frames. Once one frame is dropped, our frame f lines up with its frame f - 1.
        const std::size_t frame_len = 20 * channels, per_frame = 32 * channels;
        std::size_t kept = 0, dropped = 0, worst = 0;
        for (std::size_t f = 0; f < 900; ++f) {
            bool in_range = true;
            for (int c = 0; c < channels; ++c) {
                // Each channel has its own 4-byte header at the start of the frame. The index is
                // read as unsigned, so a negative one such as 0x8000 also counts as above 88, and
                // one bad channel drops the whole stereo frame.
                std::size_t at = 2048 + f * frame_len + 4 * c;
                if ((member_bytes[at] | (member_bytes[at + 1] << 8)) > 88) in_range = false;
            }
            if (!in_range) {
                ++dropped;
                continue;
            }
            ASSERT_LE((kept + 1) * per_frame, theirs.size()) << "ffmpeg lacks frame " << f;
            for (std::size_t i = 0; i < per_frame; ++i) {
                int difference = std::abs(our_samples[f * per_frame + i] - theirs[kept * per_frame + i]);
                worst = std::max<std::size_t>(worst, difference);
                ASSERT_LE(difference, 16) << "frame " << f << " sample " << i;
            }
            ++kept;
        }
        // Nothing may be left over in ffmpeg's output once the kept frames are matched.
        EXPECT_EQ(theirs.size(), kept * per_frame);
        // A bad index in every ninth of 900 frames makes 100, which confirms that the track really
        // contained frames to drop.
        EXPECT_EQ(dropped, 100u);
        EXPECT_GT(worst, 0u);  // the two roundings do differ, so the comparison is not trivially exact
    }
}

// A long track is read and decoded block by block; the pieces join into exactly the WAV the whole
// member decodes to, for mono and stereo and a last block cut short.
TEST(DecodeTrack, LongTrackStreamedInBlocksIsTheWholeDecoding) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        testsupport::TempFolder scratch("quarn-soundtest");
        auto rsd = scratch.path() / "long.rsd";
        auto layout = soundtest::track("sound\\music\\long.rsd", "d:\\sounds\\music\\long.wav",
                                       {{"channels", channels}, {"frames", 100'003}, {"seed", 3 + channels}});
        // Has the generator also write the member as a file of its own, so that the same bytes can
        // be decoded in one go for comparison.
        layout["also_out"] = soundtest::host(rsd);
        soundtest::GameFolder folder(json{{"members", json::array({layout})}});
        auto stream = track_wav_stream(folder.game(), 0);
        ASSERT_TRUE(stream) << stream.error();
        Bytes joined;
        std::size_t pieces = 0;
        auto produced = stream->produce([&](std::span<const std::uint8_t> piece) -> Status {
            ++pieces;
            joined.insert(joined.end(), piece.begin(), piece.end());
            return {};
        });
        ASSERT_TRUE(produced) << produced.error();
        // Guards the point of the test: a stream that handed over everything in one piece would
        // also join up correctly.
        EXPECT_GT(pieces, 3u);
        EXPECT_EQ(joined.size(), stream->size);
        auto whole = wav_from_track(soundtest::bytes_of(rsd));
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_TRUE(joined == *whole);

        // The sink's failure stops the decoding at once.
        std::size_t calls = 0;
        // The same stream is run a second time after a complete run, so it has to deliver its
        // pieces anew. The sink's own error must come back unchanged, with no further call after
        // the second.
        auto refused = stream->produce(
            [&](std::span<const std::uint8_t>) -> Status { return ++calls == 2 ? fail("disk full") : Status{}; });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "disk full");
        EXPECT_EQ(calls, 2u);
    }
}

TEST(DecodeTrack, ReadsTheMemberFromTheArchive) {
    Bytes audio = mono_frame(0, 0, 0x77);
    std::string hex;
    for (auto b : member(1, 16000, audio)) {
        char two[3];
        // Padding to two digits keeps the bytes apart in the hex text; the buffer's third
        // character is for the terminator.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    auto cut = soundtest::track("sound\\music\\cut.rsd", "d:\\sounds\\music\\cut.wav", {{"truncate", 3000}});
    cut["size"] = 1u << 31;
    // The position in this list is the id used below: 0 is a member that is no track, 1 the valid
    // one, 2 the one with the false size.
    soundtest::GameFolder folder(json{{"members", json::array({{{"name", "sound\\banks\\a.p3d"}, {"fill", {1, 4000}}},
                                                               {{"name", "sound\\music\\x.rsd"}, {"data_hex", hex}},
                                                               cut})}});
    auto wav = decode_track(folder.game(), 1);
    ASSERT_TRUE(wav) << wav.error();
    // decode_samples uses a rate of 32000 and this member 16000, so only the samples are compared
    // and the rate is checked separately.
    EXPECT_EQ(samples_of(*wav), decode_samples(1, audio));
    EXPECT_EQ(get32(*wav, 24), 16000u);

    auto not_track = decode_track(folder.game(), 0);
    ASSERT_FALSE(not_track);
    EXPECT_EQ(not_track.error(), "This file is not a supported audio track.");
    // 3 is one past the last member. 2^40 would become 0 if cut to 32 bits, and would then report
    // member 0's error instead of this one.
    for (std::uint64_t id : {std::uint64_t{3}, std::uint64_t{1} << 40}) {
        auto none = decode_track(folder.game(), id);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), "No such track.");
    }
    // A member claiming 2 GiB past the end of a small file is refused without reading.
    auto past = decode_track(folder.game(), 2);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "Reached the end of the file.");
}

}  // namespace
}  // namespace quarn::soundtrack
