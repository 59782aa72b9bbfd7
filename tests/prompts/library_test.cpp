// The picture library: every key has a 32 x 32 picture readable on dark and light backgrounds; the sheet
// of all of them is written for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>

#include "prompt_fixtures.h"
#include "prompts/prompts.h"
#include "title_art/png_codec.h"

namespace {

using namespace quarn::prompts;
using quarn::title_art::RgbaImage;

double luminance(const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

TEST(PromptLibrary, HasEveryKeyOnceAsA32By32Picture) {
    EXPECT_EQ(library_keys(PadFamily::Xbox).size(), 23u);
    EXPECT_EQ(library_keys(PadFamily::PlayStation).size(), 23u);
    EXPECT_EQ(library_keys(PadFamily::Keyboard).size(), 121u);
    int count = 0;
    for (PadFamily family : k_prompt_families) {
        for (const auto& key : library_keys(family)) {
            SCOPED_TRACE(std::string(family_name(family)) + "/" + key);
            auto png = library_picture(family, key);
            ASSERT_FALSE(png.empty());
            auto image = quarn::title_art::decode_tile(png);
            ASSERT_TRUE(image.has_value()) << image.error();
            EXPECT_EQ(image->width, 32u);
            EXPECT_EQ(image->height, 32u);
            ++count;
        }
    }
    EXPECT_EQ(count, 167);
    // Pictures of one family must differ from each other: a copy-paste slip would show one picture twice.
    for (PadFamily family : k_prompt_families) {
        const auto& keys = library_keys(family);
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (std::size_t j = i + 1; j < keys.size(); ++j) {
                auto a = library_picture(family, keys[i]);
                auto b = library_picture(family, keys[j]);
                EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << keys[i] << " = " << keys[j];
            }
    }
}

TEST(PromptLibrary, KeysAreComparedIgnoringAsciiCaseAndUnknownKeysHaveNone) {
    auto exact = library_picture(PadFamily::Keyboard, "Key_Left_Shift");
    auto lower = library_picture(PadFamily::Keyboard, "key_left_shift");
    ASSERT_FALSE(exact.empty());
    EXPECT_EQ(exact.data(), lower.data());
    EXPECT_TRUE(library_picture(PadFamily::Keyboard, "Key_F25").empty());
    EXPECT_TRUE(library_picture(PadFamily::Xbox, "Key_A").empty());
    EXPECT_TRUE(library_picture(PadFamily::Keyboard, "South").empty());
    EXPECT_FALSE(library_picture(PadFamily::PlayStation, "touchpad").empty());
}

// Readable on both backgrounds: every picture carries both a dark and a light opaque part (an outline
// around a face, or a face around a mark), and a mark distinct from its face.
TEST(PromptLibrary, EveryPictureHasDarkAndLightOpaqueParts) {
    for (PadFamily family : k_prompt_families) {
        for (const auto& key : library_keys(family)) {
            SCOPED_TRACE(std::string(family_name(family)) + "/" + key);
            auto image = quarn::title_art::decode_tile(library_picture(family, key));
            ASSERT_TRUE(image.has_value());
            int dark = 0, light = 0;
            for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
                const std::uint8_t* p = &image->pixels[i];
                if (p[3] < 230) continue;
                double l = luminance(p);
                if (l < 50) ++dark;
                if (l > 170) ++light;
            }
            EXPECT_GE(dark, 20);
            EXPECT_GE(light, 12);
        }
    }
}

void paint(RgbaImage& sheet, const RgbaImage& picture, int left, int top, int scale) {
    for (std::uint32_t y = 0; y < picture.height * scale; ++y)
        for (std::uint32_t x = 0; x < picture.width * scale; ++x) {
            const std::uint8_t* s = &picture.pixels[((y / scale) * picture.width + x / scale) * 4];
            std::uint8_t* d = &sheet.pixels[((top + y) * sheet.width + left + x) * 4];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * s[3] + d[c] * (255 - s[3])) / 255);
        }
}

// Every picture at 4x, on a dark half and on a light half, for a person to judge (the test only
// checks that the sheet was written).
TEST(PromptLibrary, WritesTheSheetOfAllPictures) {
    constexpr int scale = 4, cell = 32 * scale + 8, columns = 16;
    std::vector<std::pair<PadFamily, std::string>> all;
    for (PadFamily family : k_prompt_families)
        for (const auto& key : library_keys(family)) all.emplace_back(family, key);
    const int rows = static_cast<int>((all.size() + columns - 1) / columns);
    RgbaImage sheet;
    sheet.width = columns * cell;
    sheet.height = 2 * rows * cell;
    sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height * 4, 255);
    for (std::uint32_t y = 0; y < sheet.height; ++y)
        for (std::uint32_t x = 0; x < sheet.width; ++x) {
            std::uint8_t* d = &sheet.pixels[(y * sheet.width + x) * 4];
            std::uint8_t v = y < sheet.height / 2 ? 0x20 : 0xF0;
            d[0] = d[1] = d[2] = v;
        }
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto image = quarn::title_art::decode_tile(library_picture(all[i].first, all[i].second));
        ASSERT_TRUE(image.has_value());
        int left = static_cast<int>(i % columns) * cell + 4, top = static_cast<int>(i / columns) * cell + 4;
        paint(sheet, *image, left, top, scale);
        paint(sheet, *image, left, top + rows * cell, scale);
    }
    auto png = quarn::title_art::encode_rgba_png(sheet);
    ASSERT_TRUE(png.has_value());
    auto path = quarn::testing::binary_dir() / "test-tmp" / "prompt-sheet.png";
    std::filesystem::create_directories(path.parent_path());
    quarn::testing::write_bytes(path, *png);
    EXPECT_GT(std::filesystem::file_size(path), 10000u);
}

}  // namespace
