// Premultiplied float canvases: painting, source-over compositing, Lanczos resampling, 8-bit output.
#pragma once

#include <cstdint>
#include <vector>

#include "title_art/png_codec.h"

namespace quarn::title_art {

// Four floats per pixel (red, green, blue, alpha) on a 0..255 scale, colours premultiplied by alpha.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;  // width * height * 4, fully transparent when created

    Canvas() = default;
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0.0f) {}
    float* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const float* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

Canvas premultiplied(const RgbaImage& image);

// Source over, premultiplied; parts of `src` outside `dst` (negative positions included) are dropped.
void composite(Canvas& dst, const Canvas& src, int x, int y);

enum class Axis { Horizontal, Vertical };

// Three-lobe Lanczos resampling along one axis to `new_length` columns (Horizontal) or rows (Vertical).
Canvas resample(const Canvas& src, int new_length, Axis axis);

// Back to straight 8-bit RGBA; pixels with alpha below 0.5 become fully transparent black.
RgbaImage to_rgba8(const Canvas& canvas);

}  // namespace quarn::title_art
