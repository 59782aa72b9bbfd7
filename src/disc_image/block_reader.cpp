// The range walk shared by the containers that keep the disc in blocks of one size.
#include <algorithm>

#include "disc_image/detail.h"

namespace quarn::disc_image::detail {

// Turns a read of any byte range into reads of fixed-size blocks, asking stored_run at each step
// how many blocks from the current one are stored and zeroing a block that is not. With
// Access::Part a run is read from any byte in it; otherwise blocks are read whole, and partly
// wanted ones go through a small cache that gives up the least recently used. That cache has at
// least one entry, which kept_block relies on.
BlockReader::BlockReader(std::uint64_t block_size, Access access, std::size_t kept_blocks)
    : m_block_size(block_size),
      m_access(access),
      m_kept(access == Access::Whole ? std::max<std::size_t>(kept_blocks, 1) : 0) {}

Status BlockReader::read_range(std::uint64_t offset, std::span<std::uint8_t> out) {
    const std::uint64_t end = range_end();
    // Compared by subtraction, since offset + out.size() could wrap past 64 bits.
    if (offset > end || out.size() > end - offset) return fail(past_end());
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t position = offset + done;
        const std::uint64_t block = position / m_block_size;
        const std::uint64_t within = position % m_block_size;
        const std::uint64_t remaining = out.size() - done;
        // Blocks the rest of the range touches, rounded up: with 0x8000-byte blocks, within 0x1000
        // and 0x10000 bytes remaining give 3.
        const std::uint64_t touched = (within + remaining + m_block_size - 1) / m_block_size;
        const std::uint64_t run = stored_run(block, touched);
        std::size_t take = static_cast<std::size_t>(std::min(m_block_size - within, remaining));
        if (run == 0) {
            std::memset(out.data() + done, 0, take);
        } else if (m_access == Access::Part) {
            take = static_cast<std::size_t>(std::min(run * m_block_size - within, remaining));
            TRY(read_blocks(block, within, out.subspan(done, take)));
        } else if (within == 0 && remaining >= m_block_size) {
            // Whole blocks go straight to the caller.
            take = static_cast<std::size_t>(std::min(run, remaining / m_block_size) * m_block_size);
            TRY(read_blocks(block, 0, out.subspan(done, take)));
        } else {
            TRY_ASSIGN(const Bytes* bytes, kept_block(block));
            std::memcpy(out.data() + done, bytes->data() + within, take);
        }
        done += take;
    }
    return {};
}

// The pointer holds only until the next call, which may refill the same entry.
Result<const Bytes*> BlockReader::kept_block(std::uint64_t block) {
    auto oldest = m_kept.begin();
    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
        if (it->block == block) {
            it->last_use = ++m_clock;
            return &it->bytes;
        }
        if (it->last_use < oldest->last_use) oldest = it;
    }
    // A block that failed to read is not kept: the next read tries again.
    oldest->block = UINT64_MAX;
    oldest->bytes.resize(m_block_size);
    TRY(read_blocks(block, 0, oldest->bytes));
    oldest->block = block;
    oldest->last_use = ++m_clock;
    return &oldest->bytes;
}

}  // namespace quarn::disc_image::detail
