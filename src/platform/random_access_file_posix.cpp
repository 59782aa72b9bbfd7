// POSIX side of the random-access file seam: pread and pwrite on one descriptor.
#include "platform/random_access_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix.h"

namespace quarn::platform {

Result<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path, Access access) {
    // O_NONBLOCK only so that a named pipe under the name cannot hold the open; it is refused below.
    int flags = (access == Access::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    posix::UniqueFd fd(posix::retry_on_signal([&] { return ::open(path.c_str(), flags); }));
    if (!fd.valid()) return fail(posix::last_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(posix::last_error_text());
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(k_not_regular_file_text));
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(posix::last_error_text());
    return RandomAccessFile(fd.release());
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
    if (this != &other) {
        // The inner exchange empties `other` first, the outer one installs its descriptor, and the
        // old one goes to `closing`. With 5 here and 7 in `other`, this ends at 7, `other` at -1,
        // and 5 is closed.
        posix::UniqueFd closing(static_cast<int>(std::exchange(m_handle, std::exchange(other.m_handle, -1))));
    }
    return *this;
}

RandomAccessFile::~RandomAccessFile() { posix::UniqueFd closing(static_cast<int>(m_handle)); }

Result<std::uint64_t> RandomAccessFile::size() const {
    struct stat st {};
    // Asked afresh on each call, so the answer follows writes that lengthen the file.
    if (::fstat(static_cast<int>(m_handle), &st) != 0) return fail(posix::last_error_text());
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    // One read may bring less than was asked. If 10 bytes at offset 100 bring 6, the next round
    // asks for 4 at 106; only a read of 0 ends the loop early.
    while (done < out.size()) {
        TRY_ASSIGN(std::size_t got, posix::read_some_at(static_cast<int>(m_handle), out.data() + done,
                                                        out.size() - done, offset + done));
        if (got == 0) break;
        done += got;
    }
    return done;
}

Status RandomAccessFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = posix::retry_on_signal([&] {
            return ::pwrite(static_cast<int>(m_handle), bytes.data(), bytes.size(), static_cast<off_t>(offset));
        });
        if (n < 0) return fail(posix::last_error_text());
        // A partial write goes on with the rest: 1000 of 4096 bytes written at 0 leaves 3096 for
        // offset 1000. Bytes written before a failure stay in the file.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace quarn::platform
