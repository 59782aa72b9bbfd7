// What every POSIX seam file shares: an owning descriptor and the calls that retry after a signal.
// Seam headers name UniqueFd for what they own (owned_handle.h); the rest is for src/platform/ alone.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "util/result.h"

namespace quarn::platform::posix {

// Owns one descriptor and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes now and reports a failure, which matters after writes: a late write error surfaces here.
    Status close();

private:
    int m_fd = -1;
};

// Runs `call` again while it fails with EINTR; returns its last result (errno set on failure).
template <typename Call>
auto retry_on_signal(Call call) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// Creates `path` as a new file open for writing, with `mode` less the umask. Whatever is already
// under that name (a temporary file an earlier crash left, or a link someone planted there) is
// removed and never opened: removing a link removes the link, not the file it points to.
Result<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned mode);

// The system's text for the current errno.
std::string last_error_text();

// Writes all of `bytes`, continuing after short writes.
Status write_all(int fd, std::span<const std::uint8_t> bytes);

// Reads up to `capacity` bytes; 0 at end of stream.
Result<std::size_t> read_some(int fd, void* out, std::size_t capacity);

// Reads up to `capacity` bytes at `offset` without moving the file position; 0 at end of file.
Result<std::size_t> read_some_at(int fd, void* out, std::size_t capacity, std::uint64_t offset);

}  // namespace quarn::platform::posix
