// One existing file read and, where asked, written in place at any offset (past 4 GiB too), as
// the game's archives are edited: nothing is created, truncated or moved, and every write reaches
// the system before the call returns, so a failure is reported by the write that met it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.h"

namespace quarn::platform {

class RandomAccessFile {
public:
    enum class Access { Read, ReadWrite };

    static Result<RandomAccessFile> open(const std::filesystem::path& path, Access access);

    RandomAccessFile(RandomAccessFile&& other) noexcept;
    RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;
    ~RandomAccessFile();

    Result<std::uint64_t> size() const;
    // Reads up to out.size() bytes at `offset`; fewer only at the end of the file (0 past it).
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Writes all of `bytes` at `offset`.
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);

private:
    explicit RandomAccessFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = -1;
};

}  // namespace quarn::platform
