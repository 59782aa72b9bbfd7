// POSIX side of the read-only file seam: pread on a descriptor checked to be a regular file.
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix.h"

namespace quarn::platform {

// The checks look at the open descriptor and not at the path again, so the file checked is the
// file later read, even if the name changes meanwhile.
std::expected<ReadOnlyFile, OpenFailure> ReadOnlyFile::open(const std::filesystem::path& path) {
    auto system_failure = [] {
        return std::unexpected(OpenFailure{OpenFailure::Reason::System, posix::last_error_text()});
    };
    // O_NONBLOCK only so that a named pipe cannot hold the open; it changes nothing for a regular file.
    posix::UniqueFd fd(posix::retry_on_signal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid()) return system_failure();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return system_failure();
    // A read-only open of a folder succeeds on POSIX, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return std::unexpected(OpenFailure{OpenFailure::Reason::Folder, {}});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OpenFailure{OpenFailure::Reason::NotRegularFile, {}});
    int flags = ::fcntl(fd.get(), F_GETFL);
    // The flag has done its work once the type is known. The other status flags are read first and
    // put back unchanged.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure();
    ReadOnlyFile file;
    // Released only after the last check, so every earlier return leaves the descriptor to the
    // UniqueFd.
    file.m_handle = fd.release();
    // The size is taken once, at opening; size() does not follow later changes.
    file.m_size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then mark it as -1.
    if (this != &other) {
        posix::UniqueFd(static_cast<int>(std::exchange(m_handle, other.m_handle)));
        other.m_handle = -1;
        m_size = other.m_size;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() { posix::UniqueFd closing(static_cast<int>(m_handle)); }

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return posix::read_some_at(static_cast<int>(m_handle), out.data(), out.size(), offset);
}

// Offset 0 with length 0 covers the whole file. The result is dropped, and systems without the
// constant do nothing.
void ReadOnlyFile::expect_sequential_reads() const {
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(static_cast<int>(m_handle), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

}  // namespace quarn::platform
