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
    // Opened now rather than when the end comes: two writers may need it at once.
    Handle cached;
    if (uncached) {
        cached = Handle(::ReOpenFile(created->get(), GENERIC_WRITE, k_uncached_sharing, 0));
        if (!cached) return fail(path_text(path) + ": " + last_error_text());
    }
    return BulkFile(std::move(*created), std::move(cached), uncached);
}

namespace {

// One synchronous write at an explicit offset; the handle's own position is not relied on.
Status write_whole_at(HANDLE file, std::uint64_t offset, std::span<const std::uint8_t> bytes, bool* refused) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), chunk, &written, &at)) {
            if (refused && ::GetLastError() == ERROR_INVALID_PARAMETER) {
                *refused = true;
                return {};
            }
            return fail(last_error_text());
        }
        bytes = bytes.subspan(written);
        offset += written;
    }
    return {};
}

}  // namespace

Status BulkFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (m_uncached) {
        bool aligned =
            reinterpret_cast<std::uintptr_t>(bytes.data()) % k_bulk_alignment == 0 && offset % k_bulk_alignment == 0;
        std::size_t whole = aligned ? bytes.size() / k_bulk_alignment * k_bulk_alignment : 0;
        if (whole > 0) {
            bool refused = false;  // the volume wants another alignment: go on cached
            TRY(write_whole_at(m_file.get(), offset, bytes.first(whole), &refused));
            if (refused) {
                m_uncached = false;
            } else {
                bytes = bytes.subspan(whole);
                offset += whole;
            }
        }
        if (bytes.empty()) return {};
        // Only a file's last chunk may end off the alignment.
        m_uncached = false;
    }
    return write_whole_at(m_cached_file ? m_cached_file.get() : m_file.get(), offset, bytes, nullptr);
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
    LARGE_INTEGER position{}, here{};
    if (!::SetFilePointerEx(current, position, &here, FILE_CURRENT) ||
        !::SetFilePointerEx(m_cached_file.get(), here, nullptr, FILE_BEGIN))
        return fail(last_error_text());
    m_file = std::move(m_cached_file);
    m_uncached = false;
    return {};
}

Status BulkFile::close() {
    Status cached = m_cached_file ? m_cached_file.close() : Status{};
    Status closed = m_file.close();
    return closed ? cached : closed;
}

}  // namespace quarn::platform
