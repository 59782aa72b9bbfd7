// GCZ images: zlib-compressed blocks with a pointer table (little-endian throughout).
#include <algorithm>

#include "disc_image/detail.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

constexpr std::uint64_t STORED_FLAG = std::uint64_t{1} << 63;
constexpr std::uint64_t MAX_BLOCK_SIZE = std::uint64_t{1} << 26;

class GczBlob final : public Blob, BlockReader {
public:
    GczBlob(std::unique_ptr<FileSource> file, std::uint64_t disc_size, std::uint64_t block_size,
            std::uint64_t data_start, std::uint64_t data_size, std::vector<std::uint64_t> pointers,
            std::vector<std::uint32_t> checksums)
        : BlockReader(block_size, Access::Whole),
          m_file(std::move(file)),
          m_disc_size(disc_size),
          m_data_start(data_start),
          m_data_size(data_size),
          m_pointers(std::move(pointers)),
          m_checksums(std::move(checksums)) {}

    Container container() const override { return Container::Gcz; }
    std::uint64_t disc_size() const override { return m_disc_size; }
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override { return read_range(offset, out); }

private:
    std::uint64_t range_end() const override { return m_disc_size; }

    Status read_blocks(std::uint64_t block, std::uint64_t, std::span<std::uint8_t> out) override {
        for (std::uint64_t i = 0; i < out.size() / block_size(); ++i)
            TRY(load_block(block + i, out.subspan(i * block_size(), block_size())));
        return {};
    }

    // The last block is cut at the disc size but stored whole.
    Status load_block(std::uint64_t block, std::span<std::uint8_t> out) {
        const std::uint64_t start = m_pointers[block] & ~STORED_FLAG;
        const std::uint64_t end = block + 1 < m_pointers.size() ? m_pointers[block + 1] & ~STORED_FLAG : m_data_size;
        if (start > end || end > m_data_size) return fail(texts::tr("the block table of the GCZ image is damaged"));
        const std::uint64_t length = end - start;
        const bool stored = (m_pointers[block] & STORED_FLAG) != 0;
        // zlib never grows data by more than a few bytes per 16 KiB; anything larger is damage.
        if (length > block_size() + block_size() / 8 + 1024)
            return fail(texts::tr("the block table of the GCZ image is damaged"));
        m_stored.resize(length);
        TRY(m_file->read(m_data_start + start, m_stored));
        if (adler32(m_stored) != m_checksums[block]) {
            return fail(texts::tr("the GCZ image is damaged: block {block} fails its checksum", {{"block", block}}));
        }
        if (stored) {
            std::size_t copy = static_cast<std::size_t>(std::min<std::uint64_t>(length, out.size()));
            std::memcpy(out.data(), m_stored.data(), copy);
            std::memset(out.data() + copy, 0, out.size() - copy);
            return {};
        }
        return inflate_zlib(m_stored, out);
    }

    std::unique_ptr<FileSource> m_file;
    std::uint64_t m_disc_size;
    std::uint64_t m_data_start;
    std::uint64_t m_data_size;
    std::vector<std::uint64_t> m_pointers;
    std::vector<std::uint32_t> m_checksums;
    Bytes m_stored;
};

}  // namespace

Result<std::unique_ptr<Blob>> open_gcz(std::unique_ptr<FileSource> file) {
    std::uint8_t header[0x20];
    if (file->size() < sizeof header) return fail(TOO_SHORT);
    TRY(file->read(0, header));
    const std::uint64_t data_size = le64(header + 0x08);
    const std::uint64_t disc_size = le64(header + 0x10);
    const std::uint64_t block_size = le32(header + 0x18);
    const std::uint64_t block_count = le32(header + 0x1C);
    if (block_size == 0 || block_size > MAX_BLOCK_SIZE || disc_size == 0 || disc_size > MAX_DISC_SIZE ||
        block_count != (disc_size + block_size - 1) / block_size) {
        return fail(texts::tr("the GCZ header is damaged"));
    }
    const std::uint64_t data_start = 0x20 + 12 * block_count;
    if (data_start > file->size() || data_size > file->size() - data_start) return fail(truncated_image());
    Bytes tables(12 * block_count);
    TRY(file->read(0x20, tables));
    std::vector<std::uint64_t> pointers(block_count);
    std::vector<std::uint32_t> checksums(block_count);
    for (std::uint64_t i = 0; i < block_count; ++i) {
        pointers[i] = le64(&tables[8 * i]);
        checksums[i] = le32(&tables[8 * block_count + 4 * i]);
    }
    return std::make_unique<GczBlob>(std::move(file), disc_size, block_size, data_start, data_size, std::move(pointers),
                                     std::move(checksums));
}

}  // namespace quarn::disc_image::detail
