// The shared POSIX helpers.
#include "platform/posix.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"

namespace quarn::platform::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before the new one is taken over. The self check matters
        // here: moving an object into itself would otherwise close the descriptor it is to keep.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

Status UniqueFd::close() {
    // The member becomes -1 before the system call, so the destructor cannot close the same number
    // again even when this reports a failure. Closing an empty one succeeds.
    int fd = std::exchange(m_fd, -1);
    // No retry on EINTR: Linux has released the descriptor already and a retry could close another.
    if (fd >= 0 && ::close(fd) != 0) return fail(last_error_text());
    return {};
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode) {
    // Someone who keeps planting a new entry under the name wins only a refusal.
    constexpr int k_attempts = 8;
    for (int attempt = 1;; ++attempt) {
        UniqueFd fd(retry_on_signal(
            [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); }));
        if (fd.valid()) return fd;
        // An invalid UniqueFd makes no system call, so errno is still the one from open. The
        // eighth EEXIST is returned as the error, which allows at most seven removals.
        if (errno != EEXIST || attempt == k_attempts) return fail(last_error_text());
        // ENOENT means the entry vanished by itself after the open, which is as good as removing
        // it.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_error_text());
    }
}

std::string last_error_text() { return os_error_text(errno); }

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = retry_on_signal([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return fail(last_error_text());
        // After a short write only the rest is offered again: 4 of 10 bytes taken leaves the last
        // 6.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> read_some(int fd, void* out, std::size_t capacity) {
    ssize_t n = retry_on_signal([&] { return ::read(fd, out, capacity); });
    if (n < 0) return fail(last_error_text());
    return static_cast<std::size_t>(n);
}

Result<std::size_t> read_some_at(int fd, void* out, std::size_t capacity, std::uint64_t offset) {
    ssize_t n = retry_on_signal([&] { return ::pread(fd, out, capacity, static_cast<off_t>(offset)); });
    if (n < 0) return fail(last_error_text());
    return static_cast<std::size_t>(n);
}

}  // namespace quarn::platform::posix
