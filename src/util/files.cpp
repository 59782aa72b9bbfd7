// Whole-file I/O on top of POSIX calls, so a flush to disk and exact OS error texts are available.
#include "util/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/text.h"

namespace quarn {
namespace fs = std::filesystem;

// Reads and writes whole files, turning each failed system call into a Result that carries the
// system's own error text. The public readers share read_all and the writers share write_all, and
// both retry calls interrupted by a signal. Fd closes the descriptor on every exit path, while
// writers release it first so they can check close themselves. write_file overwrites in place;
// write_file_replacing prepares a temporary file and renames it over the target.
std::string os_error_text(const std::error_code& ec) { return ec.message(); }

std::string os_error_text(int errno_value) { return std::generic_category().message(errno_value); }

namespace {

// Sole owner of one descriptor. Copying is disabled because two owners would close the same number
// twice, and the second close could hit a file opened since.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Leaves -1 behind, so the destructor does nothing and the caller becomes responsible for
    // closing.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

Result<std::string> read_all(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The error text is built before fd is destroyed, so the close in its destructor
            // cannot overwrite errno first.
            return fail(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // A write may accept only part of the data. If 60 of 100 bytes are taken, the loop
        // continues with the remaining 40.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path) { return read_all(path); }

Result<std::vector<std::uint8_t>> read_binary_file(const fs::path& path) {
    TRY_ASSIGN(std::string text, read_all(path));
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The old contents are gone as soon as the file is opened, so a later failure leaves an empty or
// partial file.
Status write_file(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(os_error_text(errno));
    TRY(write_all(fd.get(), bytes));
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd.release()) != 0) return fail(os_error_text(errno));
    return {};
}

// temp must be on the same file system as path, because rename does not work across file systems.
// The old file stays intact until the rename succeeds.
Status write_file_replacing(const fs::path& path, std::string_view bytes, const fs::path& temp) {
    auto written = [&]() -> Status {
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) return fail(os_error_text(errno));
        TRY(write_all(fd.get(), bytes));
        // The data is flushed before the rename, so that a crash does not leave the final name on
        // contents that never reached the disk.
        if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
        if (::close(fd.release()) != 0) return fail(os_error_text(errno));
        if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
        return {};
    }();
    // By now the inner function has closed its descriptor. This covers a failure at any step,
    // including the rename.
    if (!written) ::unlink(temp.c_str());
    return written;
}

Status write_file_replacing(const fs::path& path, std::string_view bytes) {
    // The process id separates running processes and the counter separates calls within one,
    // including calls from several threads. For a.json the first name could be a.json.tmp-812-0,
    // in the same folder as the target.
    static std::atomic<unsigned long> counter{0};
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return write_file_replacing(path, bytes, temp);
}

// Creates missing parents as well; a folder that already exists is not an error.
Status create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(os_error_text(ec));
    return {};
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(std::string(text)); }

}  // namespace quarn
