// Whole-file I/O on Windows: wide-character paths everywhere, a flush to disk before the rename
// that replaces a file, and MoveFileExW so a file another process holds open for reading (the game
// watching its files) is replaced rather than refused where the system allows it.
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/win32_util.h"

namespace quarn {
namespace fs = std::filesystem;
using platform::win32::Handle;
using platform::win32::last_error_text;

// Reads and writes whole files through Win32 handles and turns failures into error text. Both
// readers share one loop that collects the file in memory, and the writers differ only in how they
// open their target before handing the handle to the same write loop. The replacing writer fills
// and flushes a temporary file, closes it and moves it over the target, in that order. The path
// functions at the end convert between UTF-16 names and UTF-8 text.
std::string os_error_text(int errno_value) { return std::generic_category().message(errno_value); }

namespace {

Result<std::string> read_all(const fs::path& path, std::uint64_t max_bytes) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD code = ::GetLastError();
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        // A folder refuses the open as "access denied", which would send the player to its permissions.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return fail(os_error_text(EISDIR));
        return fail(platform::win32::error_text(code));
    }
    // A pipe or a device (a console, a serial port) could hold the read forever.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return fail(std::string(k_not_regular_file_text));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return fail(last_error_text());
    if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return fail(os_error_text(EFBIG));
    std::string out;
    out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return fail(last_error_text());
        if (got == 0) break;
        if (got > max_bytes - out.size()) return fail(os_error_text(EFBIG));  // grew while we read it
        out.append(buffer, got);
    }
    return out;
}

Status write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_error_text());
        bytes.remove_prefix(written);
    }
    return {};
}

Result<Handle> create_for_writing(const fs::path& path) {
    // CREATE_ALWAYS empties an existing file at once, so a write that fails later leaves it cut
    // short.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(last_error_text());
    return file;
}

}  // namespace

Result<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) { return read_all(path, max_bytes); }

Status write_file(const fs::path& path, std::string_view bytes) {
    TRY_ASSIGN(Handle file, create_for_writing(path));
    TRY(write_all(file.get(), bytes));
    return file.close();
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
    TRY_ASSIGN(Handle file, platform::win32::create_new_file(path, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL));
    TRY(write_all(file.get(), bytes));
    return file.close();
}

Result<DurableFile> DurableFile::create(const fs::path& path) {
    TRY_ASSIGN(Handle file, platform::win32::create_new_file(path, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL));
    return DurableFile(reinterpret_cast<std::intptr_t>(file.release()));
}

DurableFile::DurableFile(DurableFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

DurableFile::~DurableFile() {
    if (m_handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

Status DurableFile::append(std::span<const std::uint8_t> bytes) {
    return write_all(reinterpret_cast<HANDLE>(m_handle),
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status DurableFile::finish() {
    Handle file(reinterpret_cast<HANDLE>(std::exchange(m_handle, -1)));
    if (!::FlushFileBuffers(file.get())) return fail(last_error_text());
    return file.close();
}

Status rename_over(const fs::path& from, const fs::path& to) {
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error_text());
    return {};
}

// Windows keeps a folder's entries with MOVEFILE_WRITE_THROUGH; a folder handle cannot be flushed.
void flush_folder(const fs::path&) {}

Status write_file_replacing(const fs::path& path, std::string_view bytes, const fs::path& temp) {
    return write_file_replacing(
        path,
        [&](const ByteSink& sink) {
            return sink({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        },
        temp);
}

Status write_file_replacing(const fs::path& path, const ByteProducer& produce, const fs::path& temp) {
    auto written = [&]() -> Status {
        TRY_ASSIGN(Handle file, platform::win32::create_new_file(temp, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL));
        TRY(produce([&](std::span<const std::uint8_t> piece) {
            return write_all(file.get(), std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        }));
        if (!::FlushFileBuffers(file.get())) return fail(last_error_text());
        TRY(file.close());
        if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return fail(last_error_text());
        return {};
    }();
    if (!written) ::DeleteFileW(temp.c_str());
    return written;
}

Status write_file_replacing(const fs::path& path, std::string_view bytes) {
    return write_file_replacing(path, bytes, temporary_path_for(path));
}

Status create_private_folder(const fs::path& path) { return create_folders(path); }

std::optional<FileStamp> file_stamp(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // A link's own attributes come back here, not its target's; the launcher's folders hold none it
    // would follow, and a changed link still shows as a change.
    auto time =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return FileStamp{(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                     (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     static_cast<std::int64_t>(time) * 100};
}

// UTF-16 file names may hold unpaired surrogates, which have no UTF-8 form: they become U+FFFD.
std::string path_text(const fs::path& path) { return platform::win32::narrow(path.native()); }

fs::path path_from_text(std::string_view text) { return fs::path(platform::win32::wide(text)); }

std::string path_string(const fs::path& path) { return platform::win32::narrow(path.native()); }

}  // namespace quarn
