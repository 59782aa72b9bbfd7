// libpng glue. libpng reports errors by longjmp, so every libpng call sits in a small function that
// owns no C++ objects; buffers are sized by the caller before those functions run.
#include "title_art/png_codec.h"

#include "texts/texts.h"

#include <csetjmp>
#include <cstring>
#include <limits>
#include <string>

#include <png.h>

namespace quarn::title_art {
namespace {

// Refuses decoded pictures over this size: a few hundred bytes of PNG can claim gigabytes.
constexpr std::uint64_t k_max_decoded_bytes = 256ull << 20;

// One instance serves a single decode or encode, and libpng reaches it through both its error
// pointer and its io pointer. The message is a fixed array so that on_error can fill it without
// allocating just before it jumps.
struct CodecState {
    char message[256] = {};
    // Reading
    const std::uint8_t* input = nullptr;
    std::size_t input_size = 0;
    std::size_t input_pos = 0;
    // Writing
    std::vector<std::uint8_t>* output = nullptr;
};

// Valid only after png_set_read_fn or png_set_write_fn has set the io pointer; on_error uses the
// error pointer instead, which libpng has from creation.
CodecState* state_of(png_structp png) { return static_cast<CodecState*>(png_get_io_ptr(png)); }

// libpng requires that this does not return. The jump lands in whichever of read_header, read_rows
// or write_png armed setjmp last; that function returns false and its caller reads the text from
// the state. Longer messages are cut to 255 characters.
void on_error(png_structp png, png_const_charp message) {
    auto* state = static_cast<CodecState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown libpng error");
    png_longjmp(png, 1);
}

// Handed over even though it does nothing, because with a null handler libpng prints warnings to
// stderr.
void on_warning(png_structp, png_const_charp) {
    // Warnings (such as a bad ancillary chunk CRC) do not stop the decode; nothing to report.
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
    CodecState* s = state_of(png);
    // Subtracting avoids the overflow that input_pos + length could give: with 10 bytes of input
    // and 8 consumed, a request for 4 exceeds the 2 left. png_error does not return, so the copy
    // is not reached.
    if (length > s->input_size - s->input_pos) png_error(png, "Read error: unexpected end of data");
    std::memcpy(out, s->input + s->input_pos, length);
    s->input_pos += length;
}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    CodecState* s = state_of(png);
    s->output->insert(s->output->end(), data, data + length);
}

// Output goes to memory, but a null flush would make libpng install its stdio one, which treats
// the io pointer as a FILE.
void on_flush(png_structp) {}

// Owns the libpng structures so every exit path releases them.
struct ReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng accepts a null png here, so this also works when creation failed.
    ~ReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct WriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteHandles() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Each function that can be jumped to arms setjmp itself, because jumping into a frame that has
// already returned is undefined.
bool read_header(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int colour_type = png_get_color_type(png, info);
    png_set_strip_16(png);
    png_set_expand(png);  // palettes to RGB, grey below 8 bits to 8, tRNS to an alpha channel
    // png_set_expand already turns tRNS into alpha, so an opaque channel is added only when the
    // file has neither: plain RGB becomes RGBA with alpha 255.
    if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Applies the transforms requested above to info, so they must come first; the getters in
    // decode_tile then report the delivered layout, not the file's.
    png_read_update_info(png, info);
    return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads on through IEND, so a file cut off after its pixel data still fails.
    png_read_end(png, nullptr);
    return true;
}

const char* colour_type_name(int colour_type) {
    switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return "Grayscale";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_PALETTE: return "Indexed";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "GrayscaleAlpha";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
    default: return "Unknown";
    }
}

// The pointers are borrowed and must stay valid until encode() returns. Callers fill the struct by
// position, so field order matters. A null palette or alphas leaves out PLTE or tRNS.
struct WriteJob {
    std::uint32_t width;
    std::uint32_t height;
    int colour_type;
    const std::uint8_t* pixels;
    std::size_t row_bytes;
    const png_color* palette;
    int palette_size;
    const png_byte* alphas;
    int alpha_count;
    png_bytepp rows;  // caller-provided array of `height` pointers
};

bool write_png(png_structp png, png_infop info, const WriteJob& job) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, png_get_io_ptr(png), on_write, on_flush);
    png_set_IHDR(png, info, job.width, job.height, 8, job.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (job.palette) png_set_PLTE(png, info, job.palette, job.palette_size);
    if (job.alphas) png_set_tRNS(png, info, job.alphas, job.alpha_count, nullptr);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_level(png, 9);
    // Writes the header, palette and tRNS, so they must be set before this call.
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < job.height; ++y) job.rows[y] = const_cast<png_bytep>(job.pixels + y * job.row_bytes);
    png_write_image(png, job.rows);
    png_write_end(png, nullptr);
    return true;
}

// Owns the C++ objects of a write, since a longjmp must not skip destructors inside write_png. It
// copies the job to attach its own row array.
Result<std::vector<std::uint8_t>> encode(const WriteJob& base) {
    CodecState state;
    std::vector<std::uint8_t> out;
    state.output = &out;
    std::vector<png_bytep> rows(base.height);
    WriteJob job = base;
    job.rows = rows.data();
    WriteHandles h;
    h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!h.png) return fail(texts::tr("Could not start the PNG encoder."));
    h.info = png_create_info_struct(h.png);
    if (!h.info) return fail(texts::tr("Could not start the PNG encoder."));
    // Must precede write_png, which takes the io pointer back from libpng.
    png_set_write_fn(h.png, &state, on_write, on_flush);
    if (!write_png(h.png, h.info, job)) return fail(std::string(state.message));
    return out;
}

}  // namespace

Result<RgbaImage> decode_tile(std::span<const std::uint8_t> png_bytes) {
    CodecState state;
    state.input = png_bytes.data();
    state.input_size = png_bytes.size();
    ReadHandles h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
    if (!h.png) return fail(texts::tr("Could not read a title logo tile: could not start the PNG decoder"));
    h.info = png_create_info_struct(h.png);
    if (!h.info) return fail(texts::tr("Could not read a title logo tile: could not start the PNG decoder"));
    png_set_read_fn(h.png, &state, on_read);

    if (!read_header(h.png, h.info))
        return fail(texts::tr("Could not read a title logo tile: {error}", {{"error", std::string(state.message)}}));

    const std::uint32_t width = png_get_image_width(h.png, h.info);
    const std::uint32_t height = png_get_image_height(h.png, h.info);
    const int colour_type = png_get_color_type(h.png, h.info);
    const std::uint64_t row_bytes = png_get_rowbytes(h.png, h.info);
    // Dividing keeps the product from overflowing, and the test comes before any pixel buffer is
    // allocated. With 65536 bytes a row, 4096 rows just fit the 256 MiB limit and 4097 are
    // refused.
    if (row_bytes == 0 || height == 0 || row_bytes > k_max_decoded_bytes / height)
        return fail(texts::tr("Title logo tile is too large."));
    if (png_get_bit_depth(h.png, h.info) != 8 ||
        (colour_type != PNG_COLOR_TYPE_GRAY_ALPHA && colour_type != PNG_COLOR_TYPE_RGB_ALPHA))
        return fail(std::string("Unexpected title logo tile colour type ") + colour_type_name(colour_type) + ".");

    std::vector<std::uint8_t> decoded(row_bytes * height);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = decoded.data() + y * row_bytes;
    if (!read_rows(h.png, rows.data()))
        return fail(texts::tr("Could not decode a title logo tile: {error}", {{"error", std::string(state.message)}}));

    RgbaImage image{width, height, {}};
    if (colour_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        image.pixels = std::move(decoded);
        image.pixels.resize(std::size_t{width} * height * 4);  // drops any row padding (there is none at 8 bits)
        return image;
    }
    // Grey with alpha has two bytes a pixel, widened here to four: grey 200 with alpha 128 becomes
    // 200, 200, 200, 128.
    image.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = rows[y];
        std::uint8_t* dst = image.pixels.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            dst[x * 4 + 0] = dst[x * 4 + 1] = dst[x * 4 + 2] = src[x * 2];
            dst[x * 4 + 3] = src[x * 2 + 1];
        }
    }
    return image;
}

// `pixels` must hold width * height * 4 bytes, which is not checked here. A zero width or height
// fails in libpng's header check.
Result<std::vector<std::uint8_t>> encode_rgba_png(const RgbaImage& image) {
    WriteJob job{image.width,
                 image.height,
                 PNG_COLOR_TYPE_RGB_ALPHA,
                 image.pixels.data(),
                 std::size_t{image.width} * 4,
                 nullptr,
                 0,
                 nullptr,
                 0,
                 nullptr};
    return encode(job);
}

Result<std::vector<std::uint8_t>> encode_indexed_png(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> indices,
                                                     std::span<const std::array<std::uint8_t, 4>> palette) {
    std::vector<png_color> colours(palette.size());
    std::vector<png_byte> alphas(palette.size());
    // PNG stores colours in PLTE and alpha in tRNS, so each RGBA entry is split across two arrays
    // at the same index.
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colours[i] = png_color{palette[i][0], palette[i][1], palette[i][2]};
        alphas[i] = palette[i][3];
    }
    WriteJob job{width,
                 height,
                 PNG_COLOR_TYPE_PALETTE,
                 indices.data(),
                 width,
                 colours.data(),
                 static_cast<int>(colours.size()),
                 alphas.data(),
                 static_cast<int>(alphas.size()),
                 nullptr};
    return encode(job);
}

}  // namespace quarn::title_art
