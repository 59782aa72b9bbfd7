// WBFS images as written by USB loaders: a block table maps disc blocks to file blocks.
#include <algorithm>

#include "disc_image/detail.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

// Blocks needed for the largest disc a slot can describe (two layers of 143,432 clusters).
constexpr std::uint64_t WBFS_MAX_DISC = 286'864 * CLUSTER_SIZE;

// Maps a disc offset to a file offset through m_table, which has one entry for each disc block. An
// entry of 0 means that the block is not stored in the file.
class WbfsBlob final : public Blob, BlockReader {
public:
    WbfsBlob(std::unique_ptr<FileSource> file, unsigned block_shift, std::vector<std::uint16_t> table,
             std::uint64_t size)
        : BlockReader(std::uint64_t{1} << block_shift, Access::Part),
          m_file(std::move(file)),
          m_shift(block_shift),
          m_table(std::move(table)),
          m_size(size) {}

    bool concurrent_reads() const override { return true; }
    Container container() const override { return Container::Wbfs; }
    std::uint64_t disc_size() const override { return m_size; }
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override { return read_range(offset, out); }

private:
    std::uint64_t range_end() const override { return m_size; }

    // Blocks that follow each other in the file are read in one go.
    std::uint64_t stored_run(std::uint64_t block, std::uint64_t most) const override {
        if (block >= m_table.size() || m_table[block] == 0) return 0;
        // Table entries 5, 6, 7, 9 give a run of 3 from the first one. An entry of 0 cannot extend
        // a run, because the number looked for is above the starting entry.
        std::uint64_t run = 1;
        while (run < most && block + run < m_table.size() && m_table[block + run] == m_table[block] + run) ++run;
        return run;
    }

    Status read_blocks(std::uint64_t block, std::uint64_t within, std::span<std::uint8_t> out) override {
        // Widened before the shift, since a 16-bit block number shifted by up to 30 needs 64 bits.
        // With 2 MiB blocks (shift 21), entry 3 and `within` 0x100 give file offset 0x600100.
        return m_file->read((std::uint64_t{m_table[block]} << m_shift) + within, out);
    }

    std::unique_ptr<FileSource> m_file;
    unsigned m_shift;
    std::vector<std::uint16_t> m_table;
    std::uint64_t m_size;
};

}  // namespace

Result<std::unique_ptr<Blob>> open_wbfs(std::unique_ptr<FileSource> file) {
    std::uint8_t head[0x10];
    if (file->size() < 0x200) return fail(TOO_SHORT);
    TRY(file->read(0, head));
    const std::uint64_t hd_sectors = be32(head + 4);
    const unsigned hd_shift = head[8];
    const unsigned block_shift = head[9];
    // These limits keep the shifts below valid and the table small: 286,864 entries at shift 15, 9
    // at shift 30.
    if (hd_shift < 9 || hd_shift > 16 || block_shift < 15 || block_shift > 30 || block_shift < hd_shift) {
        return fail(texts::tr("the WBFS header is damaged"));
    }
    const std::uint64_t hd_sector_size = std::uint64_t{1} << hd_shift;
    if (hd_sectors * hd_sector_size > file->size()) {
        return fail(
            texts::tr("the WBFS image is incomplete: it is shorter than its header says (a part file such as "
                      ".wbf1 may be missing)"));
    }
    // Byte 0x0C belongs to the first disc slot, and so does the info block read below, right after
    // the first sector.
    if (head[0x0C] == 0) return fail(texts::tr("the WBFS file holds no disc"));

    const std::uint64_t block_size = std::uint64_t{1} << block_shift;
    // Rounded up: with 2 MiB blocks the largest disc takes 4482.25 blocks, so 4483 entries.
    const std::uint64_t entries = (WBFS_MAX_DISC + block_size - 1) / block_size;
    const std::uint64_t info_size = 0x100 + 2 * entries;
    if (hd_sector_size + info_size > file->size()) return fail(TOO_SHORT);
    Bytes info(info_size);
    TRY(file->read(hd_sector_size, info));
    std::vector<std::uint16_t> table(entries);
    std::uint64_t stored_end = 0;
    const std::uint64_t file_blocks = (file->size() + block_size - 1) >> block_shift;
    for (std::uint64_t i = 0; i < entries; ++i) {
        table[i] = be16(&info[0x100 + 2 * i]);
        if (table[i] == 0) continue;
        // file_blocks counts a cut-off last block too: a 5 MiB file with 2 MiB blocks has 3, so
        // entry 2 passes and entry 3 is refused.
        if (table[i] >= file_blocks) {
            return fail(
                texts::tr("the WBFS image is incomplete: its block table points past the end of the file (a part file "
                          "such as .wbf1 may be missing)"));
        }
        // Ends up just past the last stored block, whatever gaps come before it.
        stored_end = (i + 1) * block_size;
    }
    const bool is_wii = be32(&info[0x18]) == WII_MAGIC;
    std::uint64_t size = nominal_disc_size(is_wii, stored_end);
    return std::make_unique<WbfsBlob>(std::move(file), block_shift, std::move(table), size);
}

}  // namespace quarn::disc_image::detail
