// Large files written front to back in big chunks, past the system's file cache where the file
// system allows it: gigabytes of game files would otherwise each be copied once more into the
// cache (the largest cost of a preparation) and push everything else out of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "util/result.h"
#include "platform/owned_handle.h"

namespace quarn::platform {

// Memory, sizes and offsets of uncached writes are multiples of this.
inline constexpr std::size_t k_bulk_alignment = 4096;

// A zero-filled buffer whose start is aligned for uncached writes.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size);
    std::span<std::uint8_t> span() { return {m_data.get(), m_size}; }
    std::size_t size() const { return m_size; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> m_data;
    std::size_t m_size;
};

class BulkFile {
public:
    // Creates `path` as a new file; an entry already under that name is replaced, never written
    // through (a link planted there stays pointing at an untouched file). Files of at most `cached_below` bytes
    // expected go through the cache as usual: an uncached write waits for the disk, which only pays off for big chunks.
    static Result<BulkFile> create(const std::filesystem::path& path, std::uint64_t expected_size,
                                   std::uint64_t cached_below);
    BulkFile(BulkFile&& other) noexcept
        : m_file(std::move(other.m_file)),
          m_cached_file(std::move(other.m_cached_file)),
          m_uncached(other.m_uncached.load()) {}
    BulkFile& operator=(BulkFile&&) = delete;

    // Appends `bytes`. For the uncached path they must start in an AlignedBuffer; every chunk but
    // the file's last must be a multiple of k_bulk_alignment.
    Status append(std::span<const std::uint8_t> bytes);
    // Writes `bytes` at `offset`, for writers that keep several chunks on their way to the disk: two
    // threads may write different chunks at once. For the uncached path a chunk must start in an
    // AlignedBuffer, at an offset that is a multiple of k_bulk_alignment; a chunk that ends off the
    // alignment must be the file's last, written after every other write returned. Not to be mixed
    // with `append` on one file.
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Closes the file; a failure here (a full disk reported late) is the file's failure.
    Status close();

private:
    BulkFile(OwnedHandle file, OwnedHandle cached_file, bool uncached)
        : m_file(std::move(file)), m_cached_file(std::move(cached_file)), m_uncached(uncached) {}
    Status write_all(std::span<const std::uint8_t> bytes);
    Status stop_bypassing_cache();
    OwnedHandle m_file;
    // Where the system fixes the caching of a file when it is opened: a second, cached way to the
    // same file, for what cannot be written uncached. Unused elsewhere.
    OwnedHandle m_cached_file;
    // Read and switched off by concurrent `write_at` calls.
    std::atomic<bool> m_uncached;
};

}  // namespace quarn::platform
