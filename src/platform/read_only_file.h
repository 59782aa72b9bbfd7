// One file opened for positioned reads, as a disc image is read: out of order, many times, and
// possibly larger than 4 GiB.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "util/result.h"

namespace quarn::platform {

struct OpenFailure {
    enum class Reason { System, Folder, NotRegularFile };
    Reason reason = Reason::System;
    std::string system_text;  // for Reason::System
};

class ReadOnlyFile {
public:
    // Opens a regular file. Anything else (a folder, a named pipe, a device) is refused without
    // waiting on it, since opening a pipe for reading would block until a writer comes.
    static std::expected<ReadOnlyFile, OpenFailure> open(const std::filesystem::path& path);

    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    std::uint64_t size() const { return m_size; }
    // Reads up to out.size() bytes at `offset`; fewer only at the end of the file (0 past it).
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Tells the system the file will be read front to back (a hint; nothing fails).
    void expect_sequential_reads() const;

private:
    ReadOnlyFile() = default;
    std::intptr_t m_handle = -1;
    std::uint64_t m_size = 0;
};

}  // namespace quarn::platform
