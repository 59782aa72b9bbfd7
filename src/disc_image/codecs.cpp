// Decompressors for the container formats: bzip2, raw LZMA/LZMA2, Zstandard and zlib.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>

#include "disc_image/detail.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

const char* const BROKEN_STREAM = "a compressed block of the disc image is damaged";

class StoredReader final : public Decompressor {
public:
    explicit StoredReader(std::span<const std::uint8_t> input) : m_input(input) {}
    Status read(std::span<std::uint8_t> out) override {
        if (out.size() > m_input.size()) return fail(BROKEN_STREAM);
        std::memcpy(out.data(), m_input.data(), out.size());
        m_input = m_input.subspan(out.size());
        return {};
    }

private:
    std::span<const std::uint8_t> m_input;
};

class Bzip2Reader final : public Decompressor {
public:
    explicit Bzip2Reader(std::span<const std::uint8_t> input) {
        m_ok = BZ2_bzDecompressInit(&m_stream, 0, 0) == BZ_OK;
        m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input.data()));
        m_stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(input.size(), UINT_MAX));
    }
    ~Bzip2Reader() override {
        if (m_ok) BZ2_bzDecompressEnd(&m_stream);
    }
    bool ok() const { return m_ok; }
    Status read(std::span<std::uint8_t> out) override {
        m_stream.next_out = reinterpret_cast<char*>(out.data());
        m_stream.avail_out = static_cast<unsigned>(out.size());
        while (m_stream.avail_out > 0) {
            if (m_ended) return fail(BROKEN_STREAM);
            unsigned before_in = m_stream.avail_in, before_out = m_stream.avail_out;
            int rc = BZ2_bzDecompress(&m_stream);
            if (rc == BZ_STREAM_END) {
                m_ended = true;
                continue;
            }
            if (rc != BZ_OK) return fail(BROKEN_STREAM);
            if (before_in == m_stream.avail_in && before_out == m_stream.avail_out) return fail(BROKEN_STREAM);
        }
        return {};
    }

private:
    bz_stream m_stream{};
    bool m_ok = false;
    bool m_ended = false;
};

class LzmaReader final : public Decompressor {
public:
    LzmaReader(std::span<const std::uint8_t> input, const lzma_filter* filters) {
        m_ok = lzma_raw_decoder(&m_stream, filters) == LZMA_OK;
        m_stream.next_in = input.data();
        m_stream.avail_in = input.size();
    }
    ~LzmaReader() override { lzma_end(&m_stream); }
    bool ok() const { return m_ok; }
    Status read(std::span<std::uint8_t> out) override {
        m_stream.next_out = out.data();
        m_stream.avail_out = out.size();
        while (m_stream.avail_out > 0) {
            if (m_ended) return fail(BROKEN_STREAM);
            std::size_t before_in = m_stream.avail_in, before_out = m_stream.avail_out;
            lzma_ret rc = lzma_code(&m_stream, LZMA_RUN);
            if (rc == LZMA_STREAM_END) {
                m_ended = true;
                continue;
            }
            if (rc != LZMA_OK) return fail(BROKEN_STREAM);
            if (before_in == m_stream.avail_in && before_out == m_stream.avail_out) return fail(BROKEN_STREAM);
        }
        return {};
    }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
    bool m_ok = false;
    bool m_ended = false;
};

class ZstdReader final : public Decompressor {
public:
    explicit ZstdReader(std::span<const std::uint8_t> input) : m_input{input.data(), input.size(), 0} {
        m_ctx = ZSTD_createDCtx();
        // Each group is its own frame of at most a few MiB; refuse windows beyond what any writer uses.
        if (m_ctx) ZSTD_DCtx_setParameter(m_ctx, ZSTD_d_windowLogMax, 27);
    }
    ~ZstdReader() override { ZSTD_freeDCtx(m_ctx); }
    bool ok() const { return m_ctx != nullptr; }
    Status read(std::span<std::uint8_t> out) override {
        ZSTD_outBuffer buffer{out.data(), out.size(), 0};
        while (buffer.pos < buffer.size) {
            if (m_ended) return fail(BROKEN_STREAM);
            std::size_t before_in = m_input.pos, before_out = buffer.pos;
            std::size_t rc = ZSTD_decompressStream(m_ctx, &buffer, &m_input);
            if (ZSTD_isError(rc)) return fail(BROKEN_STREAM);
            if (rc == 0)
                m_ended = true;
            else if (before_in == m_input.pos && before_out == buffer.pos)
                return fail(BROKEN_STREAM);
        }
        return {};
    }

private:
    ZSTD_DCtx* m_ctx = nullptr;
    ZSTD_inBuffer m_input;
    bool m_ended = false;
};

}  // namespace

Result<std::unique_ptr<Decompressor>> make_decompressor(Method method, std::span<const std::uint8_t> input,
                                                        std::span<const std::uint8_t> properties,
                                                        std::uint64_t output_limit) {
    // A dictionary larger than the whole output is never used; capping it bounds the allocation
    // a damaged header can ask for.
    auto cap_dictionary = [&](std::uint64_t size) {
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(std::min(size, output_limit), 4096, 1u << 30));
    };
    switch (method) {
    case Method::None: return std::make_unique<StoredReader>(input);
    case Method::Bzip2: {
        auto reader = std::make_unique<Bzip2Reader>(input);
        if (!reader->ok()) return fail(BROKEN_STREAM);
        return reader;
    }
    case Method::Lzma: {
        if (properties.size() < 5 || properties[0] >= 225)
            return fail(texts::tr("the compression settings of the disc image is damaged"));
        lzma_options_lzma options{};
        options.lc = properties[0] % 9;
        options.lp = (properties[0] / 9) % 5;
        options.pb = properties[0] / 45;
        options.dict_size = cap_dictionary(le32(properties.data() + 1));
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        auto reader = std::make_unique<LzmaReader>(input, filters);
        if (!reader->ok()) return fail(texts::tr("the compression settings of the disc image is damaged"));
        return reader;
    }
    case Method::Lzma2: {
        if (properties.empty() || properties[0] > 40)
            return fail(texts::tr("the compression settings of the disc image is damaged"));
        std::uint8_t p = properties[0];
        std::uint64_t dictionary = p == 40 ? 0xFFFFFFFFull : (std::uint64_t{2} | (p & 1u)) << (p / 2 + 11);
        lzma_options_lzma options{};
        if (lzma_lzma_preset(&options, 6))
            return fail(texts::tr("the compression settings of the disc image is damaged"));
        options.dict_size = cap_dictionary(dictionary);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        auto reader = std::make_unique<LzmaReader>(input, filters);
        if (!reader->ok()) return fail(texts::tr("the compression settings of the disc image is damaged"));
        return reader;
    }
    case Method::Zstd: {
        auto reader = std::make_unique<ZstdReader>(input);
        if (!reader->ok()) return fail(BROKEN_STREAM);
        return reader;
    }
    case Method::Purge: break;
    }
    return fail(texts::tr("the disc image uses a compression method this launcher does not know"));
}

Status inflate_zlib(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return fail(BROKEN_STREAM);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT_MAX));
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&stream, Z_FINISH);
    std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if ((rc != Z_STREAM_END && rc != Z_BUF_ERROR && rc != Z_OK) || produced != out.size()) return fail(BROKEN_STREAM);
    return {};
}

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(::adler32_z(::adler32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

}  // namespace quarn::disc_image::detail
