// The game's ".rcf" resource archives: member lists, the strict read used for the title logo, and in-place edits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random_access_file.h"
#include "util/result.h"

namespace quarn::archive {

struct ArchiveMember {
    std::string name;  // backslash-separated path, UTF-8 (invalid bytes replaced)
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const ArchiveMember&) const = default;
};

// The text given when a read runs into the end of a file.
inline constexpr std::string_view k_end_of_file_text = "Reached the end of the file.";

// An open archive file with exact reads and writes; failures carry the system's text alone,
// so each caller can wrap them in its own message.
class ArchiveFile {
public:
    enum class Mode { Read, ReadWrite };  // ReadWrite never creates or truncates

    static Result<ArchiveFile> open(const std::filesystem::path& path, Mode mode);

    ArchiveFile(ArchiveFile&& other) noexcept = default;
    ArchiveFile& operator=(ArchiveFile&& other) noexcept = default;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;
    ~ArchiveFile() = default;

    Result<std::uint64_t> length();
    Status seek(std::uint64_t position);
    Status read_exact(std::span<std::uint8_t> out);
    Status write_all(std::span<const std::uint8_t> bytes);
    // Writes go to the operating system as they are made, so this has nothing left to report;
    // it marks where callers need their writes to have reached the system.
    Status flush();

private:
    explicit ArchiveFile(platform::RandomAccessFile file) : m_file(std::move(file)) {}
    platform::RandomAccessFile m_file;
    std::uint64_t m_position = 0;
};

// ASCII case-insensitive: A-Z equal a-z, every other byte must match exactly.
bool member_names_equal(std::string_view a, std::string_view b);

// The member list in ascending offset order. Opens the file read-only and closes it before returning.
Result<std::vector<ArchiveMember>> list_archive_members(const std::filesystem::path& path);

// The first member in offset order whose name matches, or nullptr.
const ArchiveMember* find_member(std::span<const ArchiveMember> members, std::string_view name);

// Byte position of the first directory entry (in directory order) whose data offset equals `data_offset`.
Result<std::uint64_t> locate_index_entry(ArchiveFile& file, std::uint64_t data_offset);

// Rewrites `member`'s data inside its slot (zero-filling the rest of the old length) and its directory
// size. `members` is the archive's member list, which bounds the slot. Writes nothing when it does not fit.
Status replace_member(ArchiveFile& file, std::span<const ArchiveMember> members, const ArchiveMember& member,
                      std::span<const std::uint8_t> new_bytes);

// Writes only the runs of bytes that differ between two contents of equal length.
Status patch_member(const std::filesystem::path& path, const ArchiveMember& member,
                    std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes);

// ---- The validating read (title logo composition only) ----

// Random access to archive bytes, whether in a file or inside a disc image.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    virtual Result<std::uint64_t> length() = 0;
    virtual Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// An ArchiveSource over an open file.
class FileArchiveSource final : public ArchiveSource {
public:
    explicit FileArchiveSource(ArchiveFile& file) : m_file(file) {}
    Result<std::uint64_t> length() override;
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    ArchiveFile& m_file;
};

// A whole directory entry, as the validating read keeps it for the member it seeks.
struct IndexEntry {
    std::uint32_t name_hash = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool operator==(const IndexEntry&) const = default;
};

// Reads the index with every check of the strict layout and returns the entry of the member named
// `name` (the last match wins), or nullopt when no member has that name.
Result<std::optional<IndexEntry>> find_member_validated(ArchiveSource& source, std::string_view name);

}  // namespace quarn::archive
