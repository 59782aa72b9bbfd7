// CISO images: a presence map of disc blocks followed by the stored blocks in disc order.
#include <algorithm>

#include "disc_image/detail.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

constexpr std::uint64_t CISO_HEADER = 0x8000;
constexpr std::uint64_t CISO_MAP_ENTRIES = CISO_HEADER - 8;
constexpr std::uint32_t NOT_STORED = 0xFFFFFFFF;

class CisoBlob final : public Blob, BlockReader {
public:
    CisoBlob(std::unique_ptr<FileSource> file, std::uint64_t block_size, std::vector<std::uint32_t> map)
        : BlockReader(block_size, Access::Part), m_file(std::move(file)), m_map(std::move(map)) {}

    void set_size(std::uint64_t size) { m_size = size; }
    bool concurrent_reads() const override { return true; }
    Container container() const override { return Container::Ciso; }
    std::uint64_t disc_size() const override { return m_size; }
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override { return read_range(offset, out); }

    std::uint32_t m_stored_count = 0;

private:
    std::uint64_t range_end() const override { return m_size; }

    // Blocks stored one after the other in the file are read in one go.
    std::uint64_t stored_run(std::uint64_t block, std::uint64_t most) const override {
        if (block >= m_map.size() || m_map[block] == NOT_STORED) return 0;
        std::uint64_t run = 1;
        while (run < most && block + run < m_map.size() && m_map[block + run] == m_map[block] + run) ++run;
        return run;
    }

    Status read_blocks(std::uint64_t block, std::uint64_t within, std::span<std::uint8_t> out) override {
        // The last stored block may be cut short at the end of the file; what is missing is zeros.
        const std::uint64_t at = CISO_HEADER + m_map[block] * block_size() + within;
        const std::uint64_t last_stored = m_map[block] + (within + out.size() - 1) / block_size();
        const std::uint64_t available = at < m_file->size() ? m_file->size() - at : 0;
        const std::size_t from_file = static_cast<std::size_t>(std::min<std::uint64_t>(available, out.size()));
        if (from_file < out.size() && last_stored + 1 != m_stored_count) return fail(truncated_image());
        if (from_file > 0) TRY(m_file->read(at, out.first(from_file)));
        std::memset(out.data() + from_file, 0, out.size() - from_file);
        return {};
    }

    std::unique_ptr<FileSource> m_file;
    std::vector<std::uint32_t> m_map;
    std::uint64_t m_size = 0;
};

}  // namespace

Result<std::unique_ptr<Blob>> open_ciso(std::unique_ptr<FileSource> file) {
    if (file->size() < CISO_HEADER) return fail(TOO_SHORT);
    Bytes header(CISO_HEADER);
    TRY(file->read(0, header));
    const std::uint64_t block_size = le32(&header[4]);
    if (block_size < 0x8000 || block_size > (1u << 30)) return fail(texts::tr("the CISO header is damaged"));
    std::vector<std::uint32_t> map(CISO_MAP_ENTRIES, NOT_STORED);
    std::uint32_t count = 0;
    std::uint64_t stored_end = 0;
    for (std::uint64_t i = 0; i < CISO_MAP_ENTRIES; ++i) {
        if (header[8 + i] != 1) continue;
        map[i] = count++;
        stored_end = (i + 1) * block_size;
    }
    if (count == 0) return fail(texts::tr("the CISO image holds no data"));
    // Every stored block but the last must be whole in the file.
    if (CISO_HEADER + (count - 1) * block_size >= file->size()) return fail(truncated_image());

    auto blob = std::make_unique<CisoBlob>(std::move(file), block_size, std::move(map));
    blob->m_stored_count = count;
    blob->set_size(stored_end);
    std::uint8_t magic[8];
    TRY(blob->read(0x18, magic));
    blob->set_size(nominal_disc_size(be32(magic) == WII_MAGIC, stored_end));
    return blob;
}

}  // namespace quarn::disc_image::detail
