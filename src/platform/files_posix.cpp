// Whole-file I/O on top of POSIX calls, so a flush to disk and exact OS error texts are available.
#include "platform/files.h"
#include "platform/posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "util/text.h"

namespace quarn {
namespace fs = std::filesystem;
namespace posix = platform::posix;

std::string os_error_text(int errno_value) { return std::generic_category().message(errno_value); }

namespace {

using posix::UniqueFd;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<std::string> read_all(const fs::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK only so that a named pipe cannot hold the open; a regular file reads as usual.
    UniqueFd fd(posix::retry_on_signal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd.valid()) return fail(posix::last_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(posix::last_error_text());
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(k_not_regular_file_text));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(os_error_text(EFBIG));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        TRY_ASSIGN(std::size_t n, posix::read_some(fd.get(), buffer, sizeof buffer));
        if (n == 0) break;
        if (n > max_bytes - out.size()) return fail(os_error_text(EFBIG));  // grew while we read it
        out.append(buffer, n);
        // A regular file reads short only at its end: a small file (most of what is read here, once
        // per command) then needs no second call to find it.
        if (n < sizeof buffer && out.size() >= static_cast<std::uint64_t>(st.st_size)) break;
    }
    return out;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) { return read_all(path, max_bytes); }

Status write_file(const fs::path& path, std::string_view bytes) {
    // O_NONBLOCK so that a named pipe under the name cannot hold the open (without a reader it
    // refuses with ENXIO); it changes nothing for a regular file.
    UniqueFd fd(posix::retry_on_signal(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644); }));
    if (!fd.valid()) return fail(errno == ENXIO ? std::string(k_not_regular_file_text) : posix::last_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(posix::last_error_text());
    if (!S_ISREG(st.st_mode)) return fail(std::string(k_not_regular_file_text));
    TRY(posix::write_all(fd.get(), as_bytes(bytes)));
    return fd.close();
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
    TRY_ASSIGN(UniqueFd fd, posix::create_new_file(path, 0644));
    TRY(posix::write_all(fd.get(), as_bytes(bytes)));
    return fd.close();
}

Status write_file_replacing(const fs::path& path, std::string_view bytes, const fs::path& temp) {
    return write_file_replacing(
        path, [&](const ByteSink& sink) { return sink(as_bytes(bytes)); }, temp);
}

Status write_file_replacing(const fs::path& path, const ByteProducer& produce, const fs::path& temp) {
    auto written = [&]() -> Status {
        TRY_ASSIGN(UniqueFd fd, posix::create_new_file(temp, 0644));
        TRY(produce([&](std::span<const std::uint8_t> piece) { return posix::write_all(fd.get(), piece); }));
        if (posix::retry_on_signal([&] { return ::fsync(fd.get()); }) != 0) return fail(posix::last_error_text());
        TRY(fd.close());
        if (::rename(temp.c_str(), path.c_str()) != 0) return fail(posix::last_error_text());
        return {};
    }();
    if (!written) ::unlink(temp.c_str());
    return written;
}

Result<DurableFile> DurableFile::create(const fs::path& path) {
    TRY_ASSIGN(UniqueFd fd, posix::create_new_file(path, 0644));
    return DurableFile(fd.release());
}

DurableFile::DurableFile(DurableFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

DurableFile::~DurableFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

Status DurableFile::append(std::span<const std::uint8_t> bytes) {
    return posix::write_all(static_cast<int>(m_handle), bytes);
}

Status DurableFile::finish() {
    UniqueFd fd(static_cast<int>(std::exchange(m_handle, -1)));
    if (posix::retry_on_signal([&] { return ::fsync(fd.get()); }) != 0) return fail(posix::last_error_text());
    return fd.close();
}

Status rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(posix::last_error_text());
    return {};
}

void flush_folder(const fs::path& folder) {
    UniqueFd fd(posix::retry_on_signal([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (fd.valid()) ::fsync(fd.get());
}

namespace {

// Where a write to `path` must land: the file a symbolic link (or a chain of them) points to. A
// rename over the link itself would replace it with a plain file and cut it off from its target,
// which is how dotfile managers keep settings in their own folder. A link to anything but a file
// (a device such as /dev/zero, a pipe, a folder) is no such setup: the link itself is replaced, so
// a write never lands on a device or in a folder elsewhere.
Result<fs::path> link_target(const fs::path& path) {
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        auto status = fs::symlink_status(target, ec);
        if (ec || !fs::is_symlink(status)) {
            bool kept_apart = !ec && fs::exists(status) && !fs::is_regular_file(status);
            return kept_apart ? path : target;  // a file, or nothing there yet
        }
        fs::path next = fs::read_symlink(target, ec);
        if (ec) return fail(os_error_text(ec));
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return fail(os_error_text(ELOOP));
}

}  // namespace

Status write_file_replacing(const fs::path& given, std::string_view bytes) {
    TRY_ASSIGN(fs::path path, link_target(given));
    return write_file_replacing(path, bytes, temporary_path_for(path));
}

Status create_private_folder(const fs::path& path) {
    // Asked at the start of every command: the folder is there nearly always, so the parents are only
    // made when the folder itself cannot be.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (errno != ENOENT) return fail(posix::last_error_text());
        TRY(create_folders(path.parent_path()));
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(posix::last_error_text());
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(posix::last_error_text());
    if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
    // Only the owner may change it; another user's folder is theirs to keep as they like.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(path.c_str(), 0700) != 0)
        return fail(posix::last_error_text());
    return {};
}

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(std::string(text)); }

std::string path_string(const fs::path& path) { return path.native(); }

}  // namespace quarn
