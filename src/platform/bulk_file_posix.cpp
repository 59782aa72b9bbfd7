// Uncached writes through O_DIRECT, which Linux lets a file switch on and off with F_SETFL: the
// unaligned end of a file, and any file system that turns down an aligned write, carry on cached.
// Only local disk file systems are asked: on network file systems every uncached write may wait for
// the server, and memory file systems have no cache to skip.
#include "platform/bulk_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <new>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

#include "platform/files.h"
#include "platform/posix.h"

namespace quarn::platform {

AlignedBuffer::AlignedBuffer(std::size_t size)
    : m_data(static_cast<std::uint8_t*>(
          std::aligned_alloc(k_bulk_alignment, (size + k_bulk_alignment - 1) / k_bulk_alignment * k_bulk_alignment))),
      m_size(size) {
    if (!m_data) throw std::bad_alloc();
    std::memset(m_data.get(), 0, size);
}

void AlignedBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

namespace {

bool on_local_disk(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
    }
}

bool bypass_cache(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

}  // namespace

Result<BulkFile> BulkFile::create(const std::filesystem::path& path, std::uint64_t expected_size,
                                  std::uint64_t cached_below) {
    auto created = posix::create_new_file(path, 0666);
    if (!created) return fail(path_text(path) + ": " + created.error());
    bool uncached = expected_size > cached_below && on_local_disk(created->get()) && bypass_cache(created->get());
    return BulkFile(std::move(*created), OwnedHandle(), uncached);
}

Status BulkFile::append(std::span<const std::uint8_t> bytes) {
    if (m_uncached) {
        bool aligned = reinterpret_cast<std::uintptr_t>(bytes.data()) % k_bulk_alignment == 0;
        std::size_t whole = aligned ? bytes.size() / k_bulk_alignment * k_bulk_alignment : 0;
        if (whole > 0) {
            ssize_t n = ::write(m_file.get(), bytes.data(), whole);
            if (n < 0 && errno == EINVAL) {
                TRY(stop_bypassing_cache());  // the file system wants another alignment
            } else if (n < 0 && errno != EINTR) {
                return fail(os_error_text(errno));
            } else if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            }
        }
        if (bytes.empty()) return {};
        // Only a file's last chunk may end off the alignment, and an uncached write of a short or
        // interrupted rest would be refused.
        if (m_uncached) TRY(stop_bypassing_cache());
    }
    return write_all(bytes);
}

Status BulkFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (m_uncached) {
        bool aligned =
            reinterpret_cast<std::uintptr_t>(bytes.data()) % k_bulk_alignment == 0 && offset % k_bulk_alignment == 0;
        std::size_t whole = aligned ? bytes.size() / k_bulk_alignment * k_bulk_alignment : 0;
        if (whole > 0) {
            ssize_t n = ::pwrite(m_file.get(), bytes.data(), whole, static_cast<off_t>(offset));
            if (n < 0 && errno == EINVAL) {
                TRY(stop_bypassing_cache());  // the file system wants another alignment
            } else if (n < 0 && errno != EINTR) {
                return fail(os_error_text(errno));
            } else if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                offset += static_cast<std::uint64_t>(n);
            }
        }
        if (bytes.empty()) return {};
        if (m_uncached) TRY(stop_bypassing_cache());
    }
    while (!bytes.empty()) {
        ssize_t n = posix::retry_on_signal(
            [&] { return ::pwrite(m_file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
        if (n < 0) return fail(os_error_text(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Status BulkFile::write_all(std::span<const std::uint8_t> bytes) { return posix::write_all(m_file.get(), bytes); }

// Two writers may both come here; clearing the flag twice does no harm.
Status BulkFile::stop_bypassing_cache() {
    int flags = ::fcntl(m_file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(m_file.get(), F_SETFL, flags & ~O_DIRECT) != 0) return fail(os_error_text(errno));
    m_uncached = false;
    return {};
}

Status BulkFile::close() { return m_file.close(); }

}  // namespace quarn::platform
