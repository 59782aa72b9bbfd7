// Helpers shared by the Windows side of the platform seams: text conversion at the API boundary
// (UTF-8 inside the launcher, UTF-16 at every Windows call), error texts and owned handles.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32_handle.h"
#include "util/result.h"

namespace quarn::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's description of an error code, without the trailing line break.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// Creates `path` as a new file open for writing (`share` and `flags` as CreateFileW takes them).
// Whatever is already under that name (a temporary file an earlier crash left, or a link someone
// planted there) is removed and never opened: removing a link removes the link, not its target.
Result<Handle> create_new_file(const std::filesystem::path& path, DWORD share, DWORD flags);

// Positioned reads and writes on a file handle; the offset travels with each call, so threads may
// share one handle. A read stops short only at the end of the file.
Result<std::size_t> read_at(HANDLE file, std::uint64_t offset, std::span<std::uint8_t> out);
Status write_at(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

}  // namespace quarn::platform::win32
