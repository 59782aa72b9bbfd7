// Windows side of the read-only file seam: positioned ReadFile calls on a handle checked to be a
// file on disk (not a folder, pipe or device).
#include "platform/read_only_file.h"

#include "platform/win32_util.h"

namespace quarn::platform {
using win32::last_error_text;

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

std::expected<ReadOnlyFile, OpenFailure> ReadOnlyFile::open(const std::filesystem::path& path) {
    auto system_failure = [] { return std::unexpected(OpenFailure{OpenFailure::Reason::System, last_error_text()}); };
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(OpenFailure{OpenFailure::Reason::Folder, {}});
    // Others may read, and even replace or delete the image while it is open; writes are theirs to
    // keep out, as with any file a program reads.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return system_failure();
    win32::Handle owned(handle);
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return std::unexpected(OpenFailure{OpenFailure::Reason::NotRegularFile, {}});
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return system_failure();
    ReadOnlyFile file;
    file.m_handle = reinterpret_cast<std::intptr_t>(owned.release());
    file.m_size = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        win32::Handle closing(handle_of(std::exchange(m_handle, std::exchange(other.m_handle, -1))));
        m_size = other.m_size;
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() { win32::Handle closing(handle_of(m_handle)); }

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return win32::read_at(handle_of(m_handle), offset, out);
}

// Windows takes the hint only when a file is opened, and its read-ahead follows a front-to-back
// reader on its own; there is nothing to tell it later.
void ReadOnlyFile::expect_sequential_reads() const {}

}  // namespace quarn::platform
