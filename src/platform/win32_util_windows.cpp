/*
 * Converts text between UTF-8 and UTF-16, words system errors, closes owned handles, and creates,
 * reads and writes files for the Windows side. Failures pass through error_text, which turns the
 * system's UTF-16 message into UTF-8 with narrow. The positioned reads and writes share two small
 * helpers, one that splits the offset and one that limits the size of a call, and loop until the
 * span is done. GetLastError holds only the latest error, so it is read before another system call
 * can replace it.
 */
#include "platform/win32_util.h"

#include <algorithm>
#include <type_traits>

namespace quarn::platform::win32 {

std::wstring wide(std::string_view utf8) {
    // The conversion call rejects a length of 0, so empty text is answered here.
    if (utf8.empty()) return {};
    // The first call only measures, the second fills. The length is passed explicitly, so no
    // terminator is counted: the two bytes of "é" give a length of 1.
    int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // Measured in bytes before filling: the single UTF-16 unit of "€" needs 3.
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), length, nullptr,
                          nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, so the text is copied out before LocalFree. Inserts are
    // ignored because no arguments are supplied for placeholders such as %1.
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return "Windows error " + std::to_string(code);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

// The header spells the type as void* to avoid windows.h; this stops the build if the two ever
// differ.
static_assert(std::is_same_v<HANDLE, Handle::Raw>);

void Handle::reset(Raw handle) {
    if (m_handle) ::CloseHandle(m_handle);
    m_handle = handle;
}

Status Handle::close() {
    // Ownership is given up before closing, so the destructor cannot close the handle again even
    // when this fails. An empty handle counts as success.
    HANDLE handle = release();
    if (handle && !::CloseHandle(handle)) return fail(last_error_text());
    return {};
}

Result<Handle> create_new_file(const std::filesystem::path& path, DWORD share, DWORD flags) {
    // Someone who keeps planting a new entry under the name wins only a refusal.
    constexpr int k_attempts = 8;
    // CREATE_NEW fails if the name exists, so each round either creates the file or removes what
    // is in the way and tries again. The eighth failure is returned.
    for (int attempt = 1;; ++attempt) {
        // The reparse-point flag makes the name's own entry the one looked at, never a link's target.
        Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                  flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file) return file;
        DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == k_attempts)
            return fail(error_text(error));
        // A link to a folder goes as a folder does; either way only the link goes.
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        bool folder_link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // An entry that has vanished in the meantime is as good as removed, so the loop goes on.
        if (!(folder_link ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str())) &&
            ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return fail(last_error_text());
    }
}

namespace {

// The offset travels as two 32-bit halves: 4294967301, which is 4 GiB + 5, becomes Offset 5 and
// OffsetHigh 1.
OVERLAPPED position(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// Windows moves at most 4 GiB per call; a gigabyte at a time keeps well clear of that.
DWORD chunk(std::size_t rest) { return static_cast<DWORD>(std::min<std::size_t>(rest, 1u << 30)); }

}  // namespace

Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        OVERLAPPED at = position(offset + done);
        DWORD got = 0;
        if (!::ReadFile(file, out.data() + done, chunk(out.size() - done), &got, &at)) {
            // A positioned read at or past the end reports this error instead of 0 bytes. It ends
            // the loop with the count so far, not a failure.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return fail(last_error_text());
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

Status write_at(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED at = position(offset + done);
        DWORD put = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk(bytes.size() - done), &put, &at))
            return fail(last_error_text());
        // Both the source pointer and the file offset move on by what was written. An error in a
        // later round leaves the earlier bytes in the file.
        done += put;
    }
    return {};
}

}  // namespace quarn::platform::win32
