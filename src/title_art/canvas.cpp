// Canvas operations of the title logo composition.
#include "title_art/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarn::title_art {
namespace {

// Turns 8-bit pictures into premultiplied float canvases, layers and resizes them there, and
// rounds the result back to bytes. Working premultiplied lets blending and filtering treat all
// four channels alike. resample takes its weights from filter_taps, which samples the lanczos3
// kernel, and repairs each finished pixel with clamp_premultiplied. to_rgba8 divides the alpha out
// again, so it belongs at the end of a chain of operations.
double lanczos3(double x) {
    // The formula below would be 0/0 here; 1 is its limit.
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Lists, for each output pixel, the source pixels it draws on and their weights. From 512 to 489,
// scale is 1.047 and output 0 has its centre at 0.52, so it reads source pixels 0 to 3; the
// kernel's part beyond the edge is cut off.
std::vector<Taps> filter_taps(int old_length, int new_length) {
    const double scale = static_cast<double>(old_length) / new_length;
    // Shrinking widens the kernel so that no source pixel is skipped; enlarging keeps its natural
    // width.
    const double width = std::max(scale, 1.0);
    const double support = 3.0 * width;
    std::vector<Taps> taps(new_length);
    for (int i = 0; i < new_length; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(static_cast<int>(std::floor(centre - support)), 0);
        const int hi = std::min(static_cast<int>(std::ceil(centre + support)), old_length);
        std::vector<double> w;
        double sum = 0.0;
        for (int s = lo; s < hi; ++s) {
            w.push_back(lanczos3((s + 0.5 - centre) / width));
            sum += w.back();
        }
        taps[i].first = lo;
        // Weights that add up to 1 keep flat areas at their level, even where the edge cut the
        // kernel.
        for (double v : w) taps[i].weights.push_back(static_cast<float>(sum != 0.0 ? v / sum : v));
    }
    return taps;
}

// Lanczos weights can be negative, so sums may overshoot. Alpha is capped before the colours
// because it is their limit: red 260 with alpha 262 becomes 255 and 255.
void clamp_premultiplied(float* p) {
    for (int k = 0; k < 4; ++k) p[k] = std::max(p[k], 0.0f);
    p[3] = std::min(p[3], 255.0f);
    for (int k = 0; k < 3; ++k) p[k] = std::min(p[k], p[3]);
}

}  // namespace

Canvas premultiplied(const RgbaImage& image) {
    Canvas canvas(static_cast<int>(image.width), static_cast<int>(image.height));
    for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
        const float a = image.pixels[i + 3] / 255.0f;
        canvas.pixels[i + 0] = image.pixels[i + 0] * a;
        canvas.pixels[i + 1] = image.pixels[i + 1] * a;
        canvas.pixels[i + 2] = image.pixels[i + 2] * a;
        canvas.pixels[i + 3] = image.pixels[i + 3];
    }
    return canvas;
}

void composite(Canvas& dst, const Canvas& src, int x, int y) {
    // At position (14, -25), row 25 of src lands on row 0 of dst.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(dst.width, x + src.width), y1 = std::min(dst.height, y + src.height);
    for (int dy = y0; dy < y1; ++dy) {
        for (int dx = x0; dx < x1; ++dx) {
            const float* s = src.at(dx - x, dy - y);
            float* d = dst.at(dx, dy);
            // An opaque source pixel gives 0 and replaces what is there; alpha 51 keeps 0.8 of it.
            const float keep = 1.0f - s[3] / 255.0f;
            for (int k = 0; k < 4; ++k) d[k] = d[k] * keep + s[k];
        }
    }
}

Canvas resample(const Canvas& src, int new_length, Axis axis) {
    const bool horizontal = axis == Axis::Horizontal;
    const int old_length = horizontal ? src.width : src.height;
    Canvas out(horizontal ? new_length : src.width, horizontal ? src.height : new_length);
    const std::vector<Taps> taps = filter_taps(old_length, new_length);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const Taps& t = taps[horizontal ? x : y];
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const int s = t.first + static_cast<int>(k);
                const float* p = horizontal ? src.at(s, y) : src.at(x, s);
                const float w = t.weights[k];
                for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
            }
            float* d = out.at(x, y);
            for (int c = 0; c < 4; ++c) d[c] = sum[c];
            clamp_premultiplied(d);
        }
    }
    return out;
}

RgbaImage to_rgba8(const Canvas& canvas) {
    RgbaImage image{static_cast<std::uint32_t>(canvas.width), static_cast<std::uint32_t>(canvas.height), {}};
    image.pixels.resize(canvas.pixels.size());
    auto to_byte = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));  // std::round: halves away from zero
    };
    for (std::size_t i = 0; i < canvas.pixels.size(); i += 4) {
        const double a = std::clamp(static_cast<double>(canvas.pixels[i + 3]), 0.0, 255.0);
        // Such an alpha would round to 0 anyway, and skipping it avoids a division by zero below.
        if (a < 0.5) {
            image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = image.pixels[i + 3] = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) image.pixels[i + k] = to_byte(canvas.pixels[i + k] * 255.0 / a);
        image.pixels[i + 3] = to_byte(a);
    }
    return image;
}

}  // namespace quarn::title_art
