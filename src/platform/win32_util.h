// Helpers shared by the Windows side of the platform seams: text conversion at the API boundary
// (UTF-8 inside the launcher, UTF-16 at every Windows call), error texts and owned handles.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace quarn::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of an error code, without the trailing line break.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (m_handle) ::CloseHandle(m_handle);
        m_handle = handle;
    }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    HANDLE m_handle = nullptr;
};

// Positioned reads and writes on a file handle; the offset travels with each call, so threads may
// share one handle. A read stops short only at the end of the file.
Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> out);
Status write_at(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

}  // namespace quarn::platform::win32
