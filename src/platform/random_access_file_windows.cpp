// Windows side of the random-access file seam: ReadFile and WriteFile with the offset in each call.
#include "platform/random_access_file.h"

#include <utility>

#include "platform/files.h"
#include "platform/win32_util.h"

namespace quarn::platform {
using win32::last_error_text;

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

Result<RandomAccessFile> RandomAccessFile::open(const std::filesystem::path& path, Access access) {
    DWORD rights = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    // Readers may share the file while we edit it, as the game's archives are shared on Linux.
    HANDLE handle = ::CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_error_text());
    win32::Handle owned(handle);
    if (::GetFileType(handle) != FILE_TYPE_DISK) return fail(std::string(k_not_regular_file_text));
    return RandomAccessFile(reinterpret_cast<std::intptr_t>(owned.release()));
}

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
    if (this != &other) {
        win32::Handle closing(handle_of(std::exchange(m_handle, std::exchange(other.m_handle, -1))));
    }
    return *this;
}

RandomAccessFile::~RandomAccessFile() { win32::Handle closing(handle_of(m_handle)); }

Result<std::uint64_t> RandomAccessFile::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_of(m_handle), &size)) return fail(last_error_text());
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> RandomAccessFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return win32::read_at(handle_of(m_handle), offset, out);
}

Status RandomAccessFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    return win32::write_at(handle_of(m_handle), offset, bytes);
}

}  // namespace quarn::platform
