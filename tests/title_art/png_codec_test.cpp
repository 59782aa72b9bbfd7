// Tests of tile decoding for every PNG colour type and of the PNG encoders' output.
#include "title_art/png_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include "title_art_fixtures.h"

namespace {

using namespace quarn::testing;
using quarn::title_art::RgbaImage;

// The chunk types of a PNG, in order, with each chunk's data.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> png_chunks(const std::vector<std::uint8_t>& png) {
    // Walks the file by chunk lengths. Each chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte CRC, so the smallest one takes 12 bytes, and the loop stops once fewer than that
    // remain. Starting at 8 skips the PNG signature. CRCs are stepped over, not checked.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    for (std::size_t p = 8; p + 12 <= png.size();) {
        // PNG lengths are big-endian: bytes 00 00 00 0D give 13. The first byte is widened to
        // unsigned because a value of 128 or more shifted by 24 would not fit a signed int.
        std::uint32_t n = (std::uint32_t{png[p]} << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
        out.emplace_back(std::string(png.begin() + p + 4, png.begin() + p + 8),
                         std::vector<std::uint8_t>(png.begin() + p + 8, png.begin() + p + 8 + n));
        // An IHDR at 8 with 13 bytes of data moves p to 8 + 12 + 13 = 33, the length field of the
        // next chunk.
        p += 12 + n;
    }
    return out;
}

// The generator writes each picture twice, as a PNG of the given kind and as raw RGBA bytes, and
// the raw file is the expected decoder output. A width of 13 leaves unused bits at the end of
// packed rows: grey1 needs 13 bits and so 2 bytes, 3 bits of which must not turn into pixels.
TEST(DecodeTile, EveryColourTypeBecomesRgba) {
    const std::vector<std::string> kinds = {"rgba8",  "rgba16",   "rgb8",     "rgb16",        "rgb8-trns", "grey8",
                                            "grey16", "greya8",   "greya16",  "grey8-trns",   "grey1",     "grey2",
                                            "grey4",  "palette2", "palette8", "palette8-trns"};
    auto dir = fresh_test_dir("decode-kinds");
    Rcfgen gen(dir);
    for (const auto& kind : kinds)
        gen.job({"png", "--kind", kind, "--width", "13", "--height", "5", "--out",
                 generator_path(dir / (kind + ".png")), "--raw-out", generator_path(dir / (kind + ".rgba"))});
    // The jobs for all kinds are set up first and run together, so the files can be read only
    // after this call.
    gen.run();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind);
        auto decoded = quarn::title_art::decode_tile(read_bytes(dir / (kind + ".png")));
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 13u);
        EXPECT_EQ(decoded->height, 5u);
        EXPECT_EQ(decoded->pixels, read_bytes(dir / (kind + ".rgba")));
    }
}

// Takes the PNG by value and returns the changed copy. chunk_start is the offset of the chunk's
// length field, not of its type.
std::vector<std::uint8_t> with_chunk_crc_fixed(std::vector<std::uint8_t> png, std::size_t chunk_start) {
    std::uint32_t n = (std::uint32_t{png[chunk_start]} << 24) | (png[chunk_start + 1] << 16) |
                      (png[chunk_start + 2] << 8) | png[chunk_start + 3];
    // A PNG chunk's CRC covers the type and the data but not the length, hence n + 4 bytes from
    // chunk_start + 4. For an IHDR at 8 that is bytes 12 to 28, and the CRC goes big-endian into
    // bytes 29 to 32.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &png[chunk_start + 4], n + 4));
    for (int i = 0; i < 4; ++i) png[chunk_start + 8 + n + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// The prefix tells which stage failed: damage up to and including the header gives the read text,
// damage in the image data gives the decode text.
TEST(DecodeTile, BrokenPngsGiveTheDecoderTexts) {
    auto good = read_bytes(title_fixtures() / "small.png");
    const std::string read_prefix = "Could not read a title logo tile: ";
    const std::string decode_prefix = "Could not decode a title logo tile: ";

    auto not_png = good;
    not_png[1] = 'X';
    // Twenty bytes are the signature, IHDR's length and type, and the width; the height is already
    // missing.
    auto header_only = std::vector<std::uint8_t>(good.begin(), good.begin() + 20);
    auto bad_idat = good;
    bad_idat[45] ^= 0xFF;  // inside IDAT's data: its CRC no longer matches
    // 33 bytes cover the signature and the whole IHDR chunk, and 8 more cover IDAT's length and
    // type.
    auto cut_image = std::vector<std::uint8_t>(good.begin(), good.begin() + 33 + 8 + 10);  // ten bytes into IDAT
    // 1000000 x 1000000 pixels, with a valid CRC: far past what a tile may decode to.
    auto huge = good;
    // Offsets 16 and 20 are IHDR's width and height. 0x000F4240 is 1000000.
    for (std::size_t at : {16u, 20u}) {
        huge[at] = 0x00, huge[at + 1] = 0x0F, huge[at + 2] = 0x42, huge[at + 3] = 0x40;
    }
    // With a stale CRC the header itself would be damaged, and the size limit might never be
    // reached.
    huge = with_chunk_crc_fixed(huge, 8);

    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::string prefix;
    } cases[] = {
        {"not a PNG signature", not_png, read_prefix},
        {"cut inside the header", header_only, read_prefix},
        {"empty", {}, read_prefix},
        {"corrupt image data", bad_idat, decode_prefix},
        {"image data cut short", cut_image, decode_prefix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto decoded = quarn::title_art::decode_tile(c.bytes);
        ASSERT_FALSE(decoded);
        // rfind with position 0 can match only at the very start, so this is a starts-with check.
        EXPECT_EQ(decoded.error().rfind(c.prefix, 0), 0u) << decoded.error();
        EXPECT_GT(decoded.error().size(), c.prefix.size()) << "the decoder's own text is missing";
    }
    auto too_large = quarn::title_art::decode_tile(huge);
    ASSERT_FALSE(too_large);
    // The size limit has a fixed text with neither prefix, so this case stays out of the table.
    EXPECT_EQ(too_large.error(), "Title logo tile is too large.");
}

// At 29 x 11, red differs in every column (up to 252) and green in every row (up to 200), so moved
// or swapped pixels show up. Alpha wraps at 256: at x = 8, y = 8 it is 0 while red is 72 and green
// 160, so the round trip also needs the colour of fully transparent pixels to survive.
RgbaImage test_picture(std::uint32_t w, std::uint32_t h) {
    RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 9), p[1] = static_cast<std::uint8_t>(y * 20);
            p[2] = static_cast<std::uint8_t>(x ^ y), p[3] = static_cast<std::uint8_t>((x * 31 + y) & 255);
        }
    return image;
}

TEST(EncodePng, RgbaRoundTripsWithTheRequiredSettings) {
    RgbaImage image = test_picture(29, 11);
    auto png = quarn::title_art::encode_rgba_png(image);
    ASSERT_TRUE(png) << png.error();
    auto chunks = png_chunks(*png);
    ASSERT_EQ(chunks[0].first, "IHDR");
    // IHDR data holds the width in bytes 0 to 3 and the height in 4 to 7, then bit depth at 8,
    // colour type at 9 and interlacing at 12.
    const auto& ihdr = chunks[0].second;
    EXPECT_EQ(ihdr[8], 8);   // bit depth
    EXPECT_EQ(ihdr[9], 6);   // RGBA
    EXPECT_EQ(ihdr[12], 0);  // not interlaced
    auto back = quarn::title_art::decode_tile(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, image);
}

TEST(EncodePng, IndexedCarriesPaletteAndTransparency) {
    std::vector<std::array<std::uint8_t, 4>> palette = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 0, 0}};
    std::vector<std::uint8_t> indices = {0, 1, 2, 2, 1, 0};
    auto png = quarn::title_art::encode_indexed_png(3, 2, indices, palette);
    ASSERT_TRUE(png) << png.error();
    auto chunks = png_chunks(*png);
    // Guards the indexing below, and leaves room for image data after the header, palette and
    // transparency chunks.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].second[8], 8);   // 8-bit indices
    EXPECT_EQ(chunks[0].second[9], 3);   // indexed colour
    EXPECT_EQ(chunks[0].second[12], 0);  // not interlaced
    EXPECT_EQ(chunks[1].first, "PLTE");
    // PLTE holds three bytes per colour without alpha, so three entries make 9 bytes; the alphas
    // go to tRNS, one byte per entry in palette order.
    EXPECT_EQ(chunks[1].second.size(), 9u);
    EXPECT_EQ(chunks[2].first, "tRNS");
    EXPECT_EQ(chunks[2].second, (std::vector<std::uint8_t>{255, 128, 0}));
    auto back = quarn::title_art::decode_tile(*png);
    ASSERT_TRUE(back) << back.error();
    std::vector<std::uint8_t> expected;
    // Looks each index up by hand: index 1 adds 0, 255, 0, 128, and six indices give 24 bytes.
    for (auto i : indices) expected.insert(expected.end(), palette[i].begin(), palette[i].end());
    EXPECT_EQ(back->pixels, expected);
}

}  // namespace
