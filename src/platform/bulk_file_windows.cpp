// Uncached writes through FILE_FLAG_NO_BUFFERING. Windows fixes the flag when a handle is opened,
// so the unaligned end of a file (or a volume that turns down an aligned write) carries on through
// a second, cached handle to the same file that ReOpenFile gives. Only fixed local drives are
// asked: on network drives every uncached write may wait for the server.
#include "platform/bulk_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <new>
#include <utility>

#include "platform/win32_util.h"
#include "platform/files.h"

namespace quarn::platform {
using win32::Handle;
using win32::last_error_text;

AlignedBuffer::AlignedBuffer(std::size_t size)
    : m_data(static_cast<std::uint8_t*>(
          ::_aligned_malloc((size + k_bulk_alignment - 1) / k_bulk_alignment * k_bulk_alignment, k_bulk_alignment))),
      m_size(size) {
    if (!m_data) throw std::bad_alloc();
    std::memset(m_data.get(), 0, size);
}

void AlignedBuffer::Free::operator()(std::uint8_t* p) const { ::_aligned_free(p); }

namespace {

// The cached second handle writes beside the first, so both must let the other write.
constexpr DWORD k_uncached_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool on_fixed_drive(const std::filesystem::path& path) {
    wchar_t volume[MAX_PATH + 1] = {};
    std::filesystem::path absolute = std::filesystem::absolute(path);
    if (!::GetVolumePathNameW(absolute.c_str(), volume, MAX_PATH + 1)) return false;
    return ::GetDriveTypeW(volume) == DRIVE_FIXED;
}

}  // namespace

Result<BulkFile> BulkFile::create(const std::filesystem::path& path, std::uint64_t expected_size,
                                  std::uint64_t cached_below) {
    bool uncached =
        expected_size > cached_below && on_fixed_drive(path.parent_path().empty() ? "." : path.parent_path());
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (uncached ? FILE_FLAG_NO_BUFFERING : 0);
    auto created = win32::create_new_file(path, uncached ? k_uncached_sharing : FILE_SHARE_READ, flags);
    if (!created) return fail(path_text(path) + ": " + created.error());
    return BulkFile(std::move(*created), uncached);
}

Status BulkFile::append(std::span<const std::uint8_t> bytes) {
    if (m_uncached) {
        bool aligned = reinterpret_cast<std::uintptr_t>(bytes.data()) % k_bulk_alignment == 0;
        std::size_t whole = aligned ? bytes.size() / k_bulk_alignment * k_bulk_alignment : 0;
        while (whole > 0) {
            DWORD written = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(whole, 1u << 30));
            if (!::WriteFile(m_file.get(), bytes.data(), chunk, &written, nullptr)) {
                if (::GetLastError() != ERROR_INVALID_PARAMETER) return fail(last_error_text());
                break;  // the volume wants another alignment: go on cached
            }
            bytes = bytes.subspan(written);
            whole -= written;
        }
        if (bytes.empty()) return {};
        // Only a file's last chunk may end off the alignment.
        TRY(stop_bypassing_cache());
    }
    return write_all(bytes);
}

Status BulkFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(m_file.get(), bytes.data(), chunk, &written, nullptr)) return fail(last_error_text());
        bytes = bytes.subspan(written);
    }
    return {};
}

Status BulkFile::stop_bypassing_cache() {
    HANDLE current = m_file.get();
    Handle cached(::ReOpenFile(current, GENERIC_WRITE, k_uncached_sharing, 0));
    if (!cached) return fail(last_error_text());
    LARGE_INTEGER position{}, here{};
    if (!::SetFilePointerEx(current, position, &here, FILE_CURRENT) ||
        !::SetFilePointerEx(cached.get(), here, nullptr, FILE_BEGIN))
        return fail(last_error_text());
    m_file = std::move(cached);
    m_uncached = false;
    return {};
}

Status BulkFile::close() { return m_file.close(); }

}  // namespace quarn::platform
