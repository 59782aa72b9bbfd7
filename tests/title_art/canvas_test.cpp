// Tests of the canvas steps: premultiplying, source-over compositing, Lanczos resampling, 8-bit output.
#include "title_art/canvas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quarn::title_art;

// Checks the canvas arithmetic on small images whose results can be worked out by hand. Most tests
// fill a Canvas with premultiplied floats on a 0 to 255 scale, run one step and compare single
// pixels; this helper makes the flat ones. Colour values here must therefore already be multiplied
// by alpha, as in {0, 51, 0, 51} for full green at 20 % coverage.
Canvas filled(int w, int h, std::array<float, 4> px) {
    Canvas c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::copy(px.begin(), px.end(), c.at(x, y));
    return c;
}

TEST(Canvas, PremultipliesByAlpha) {
    // Alpha 51 is 51 / 255 = 0.2, so 200, 100, 50 become 40, 20, 10. The second pixel has colour
    // but no alpha and must lose it.
    RgbaImage image{2, 1, {200, 100, 50, 51, 9, 9, 9, 0}};
    Canvas c = premultiplied(image);
    EXPECT_FLOAT_EQ(c.at(0, 0)[0], 40.0f);
    EXPECT_FLOAT_EQ(c.at(0, 0)[1], 20.0f);
    EXPECT_FLOAT_EQ(c.at(0, 0)[2], 10.0f);
    EXPECT_FLOAT_EQ(c.at(0, 0)[3], 51.0f);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.at(1, 0)[k], 0.0f);
}

TEST(Canvas, SourceOverDropsWhatFallsOutside) {
    Canvas dst = filled(4, 4, {100, 0, 0, 200});
    Canvas src = filled(3, 3, {0, 51, 0, 51});  // 20 % coverage
    // Source pixels (1, 2) and (2, 2) land on (0, 0) and (1, 0). What lies below keeps 1 - 0.2 of
    // itself: red 100 becomes 80, alpha 200 becomes 160 plus the source's 51.
    composite(dst, src, -1, -2);                // only its bottom-right 2 x 1 lands
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const float* p = dst.at(x, y);
            if (y == 0 && x < 2) {
                EXPECT_FLOAT_EQ(p[0], 80.0f);
                EXPECT_FLOAT_EQ(p[1], 51.0f);
                EXPECT_FLOAT_EQ(p[3], 160.0f + 51.0f);
            } else {
                EXPECT_FLOAT_EQ(p[0], 100.0f) << x << "," << y;
                EXPECT_FLOAT_EQ(p[3], 200.0f) << x << "," << y;
            }
        }
    Canvas outside = filled(2, 2, {1, 1, 1, 255});
    Canvas before = dst;
    composite(dst, outside, 10, -10);
    EXPECT_EQ(dst.pixels, before.pixels);
}

TEST(Canvas, ResamplingKeepsFlatAreasAndShape) {
    Canvas flat = filled(512, 4, {30, 60, 90, 120});
    Canvas narrow = resample(flat, 489, Axis::Horizontal);
    ASSERT_EQ(narrow.width, 489);
    ASSERT_EQ(narrow.height, 4);
    // Checked up to both borders, where part of the filter falls outside the image; the weights
    // must still add up to one there.
    for (int x = 0; x < 489; ++x) EXPECT_NEAR(narrow.at(x, 2)[3], 120.0f, 1e-3f) << x;
    Canvas tall = filled(3, 352, {30, 60, 90, 120});
    Canvas shorter = resample(tall, 336, Axis::Vertical);
    ASSERT_EQ(shorter.width, 3);
    ASSERT_EQ(shorter.height, 336);
    for (int y = 0; y < 336; ++y) EXPECT_NEAR(shorter.at(1, y)[0], 30.0f, 1e-3f) << y;
}

TEST(Canvas, ResamplingClampsRinging) {
    // A hard edge from bright opaque to transparent rings; every output must stay a valid premultiplied pixel.
    for (int new_length : {7, 20, 40}) {
        // From 20 pixels, the three lengths cover shrinking, an equal length and enlarging.
        Canvas edge(20, 1);
        for (int x = 0; x < 10; ++x) {
            float* p = edge.at(x, 0);
            p[0] = p[3] = 255.0f;
        }
        Canvas out = resample(edge, new_length, Axis::Horizontal);
        bool rang = false;
        for (int x = 0; x < out.width; ++x) {
            const float* p = out.at(x, 0);
            EXPECT_GE(p[3], 0.0f);
            EXPECT_LE(p[3], 255.0f);
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(p[k], 0.0f);
                // A premultiplied colour may not exceed its alpha, or it would come out above 255
                // when divided by it.
                EXPECT_LE(p[k], p[3]);
            }
            if (p[3] == 255.0f || p[3] == 0.0f) rang = true;
        }
        EXPECT_TRUE(rang) << "expected clamped overshoot or undershoot at length " << new_length;
    }
}

TEST(Canvas, ResamplingWeighsByTheThreeLobeFilter) {
    // One opaque pixel upsampled x2 (filter width 1): output j sits at source position (j + 0.5) / 2.
    Canvas dot(9, 1);
    dot.at(4, 0)[3] = 100.0f;
    Canvas out = resample(dot, 18, Axis::Horizontal);
    auto lanczos = [](double x) {
        if (x == 0) return 1.0;
        if (std::abs(x) >= 3) return 0.0;
        double px = 3.14159265358979323846 * x;
        return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
    };
    // Output 9: centre 4.75; sources 1..7 (floor(1.75)..ceil(7.75)-1), the dot at 4 weighs lanczos(-0.25).
    double sum = 0;
    // s + 0.5 is the centre of source pixel s. Source 1 lies 3.25 away and weighs nothing;
    // dividing by the sum normalises the weights.
    for (int s = 1; s < 8; ++s) sum += lanczos(s + 0.5 - 4.75);
    EXPECT_NEAR(out.at(9, 0)[3], 100.0 * lanczos(-0.25) / sum, 1e-3);
}

TEST(Canvas, EightBitOutputUnpremultipliesAndRounds) {
    Canvas c(4, 1);
    // The halves 2.5 and 254.5 tell rounding away from zero from rounding to even, which would
    // give 2 and 254.
    float px[4][4] = {{1, 1, 1, 0.4f}, {0.25f, 0.5f, 0, 0.5f}, {2.5f, 254.5f, 0.49f, 255}, {60, 30, 0, 120}};
    for (int x = 0; x < 4; ++x) std::copy(px[x], px[x] + 4, c.at(x, 0));
    RgbaImage out = to_rgba8(c);
    std::vector<std::uint8_t> expected = {
        0,   0,   0, 0,    // alpha below 0.5 is dropped
        128, 255, 0, 1,    // 0.25 * 255 / 0.5 = 127.5 rounds up; alpha 0.5 rounds away from zero
        3,   255, 0, 255,  // halves away from zero
        128, 64,  0, 120,  // 60 * 255 / 120 = 127.5, 30 * 255 / 120 = 63.75
    };
    EXPECT_EQ(out.pixels, expected);
}

}  // namespace
