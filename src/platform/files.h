// Whole-file reads and writes, with the replace-by-rename writer used for files others may read while we write.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/byte_stream.h"
#include "util/result.h"

namespace quarn {

// The operating system's description of a failure, as shown to the player.
std::string os_error_text(const std::error_code& ec);
std::string os_error_text(int errno_value);

// The text for a name that holds something other than a file or folder (a named pipe, a device).
inline constexpr std::string_view k_not_regular_file_text = "Not a regular file";

// Every whole-file read of the launcher goes through these two. They open only a regular file
// (following links), and never wait on what they open: a named pipe, a device or a folder under
// the name is refused at once ("Not a regular file", "Is a directory"), since a read that blocks
// would hold every command queued behind it. At most `max_bytes` are read; a larger file (or one
// that grows past the bound while it is read) is refused with "File too large" before its bytes
// are held in memory. Pick the bound from what the file can hold, with room to spare.
Result<std::string> read_text_file(const std::filesystem::path& path, std::uint64_t max_bytes);
Result<std::vector<std::uint8_t>> read_binary_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Bounds for the reads above, for files that hold one short value (a disc ID, a digest, a version).
inline constexpr std::uint64_t k_short_value_file_limit = 64 * 1024;
inline constexpr std::uint64_t k_mib = 1024 * 1024;

// Writes the file whole, in place (truncate and write): only for files in a folder this process
// has just made. Refuses anything but a regular file under the name without waiting on it.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the file whole as a new file: an entry already under that name (a link among them) is
// removed first, never written through. For temporary files in folders others may write to.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Writes to `temp` in the same folder, flushes it to disk, then renames it over `path`;
// the temporary file is removed on failure, so `path` keeps its previous content. A link at
// `path` is replaced, not followed, and so is one at `temp` (see write_new_file).
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                            const std::filesystem::path& temp);

// Same, with the content handed over piece by piece while it is made (a file too large to hold whole).
Status write_file_replacing(const std::filesystem::path& path, const ByteProducer& produce,
                            const std::filesystem::path& temp);

// Same, with the temporary name of temporary_path_for. When `path` is a symbolic link, the file it
// points to is replaced (through a temporary file in that file's folder) and the link stays.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// A new file written front to back and flushed to disk by `finish`: a copy that a rename
// publishes afterwards must be whole on disk first, or a power cut could publish an empty file.
// Whatever is already under the name is removed, never written through.
class DurableFile {
public:
    static Result<DurableFile> create(const std::filesystem::path& path);
    DurableFile(DurableFile&& other) noexcept;
    DurableFile& operator=(DurableFile&&) = delete;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    ~DurableFile();
    Status append(std::span<const std::uint8_t> bytes);
    // Flushes to disk and closes; a full disk reported late is this call's failure.
    Status finish();

private:
    explicit DurableFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = -1;
};

// Renames `from` to `to`, replacing a file already there in one step.
Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Asks the system to keep a folder's entries (a rename just made in it) on disk. Where folders
// cannot be flushed this does nothing.
void flush_folder(const std::filesystem::path& folder);

// The temporary file beside `path` that a replacing write goes through: "{name}.tmp-{pid}-{n}",
// unique within this process.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// True for a file name of exactly the form temporary_path_for gives.
bool is_temporary_name(std::string_view file_name);

// Removes from `folder` what killed writers left: entries whose names `is_leftover` accepts, by
// default those named exactly as temporary_path_for names them (a link among them is removed,
// never followed; folders are left alone). Only for start-up, before any writer of this process
// runs. Errors are ignored: a leftover costs only space.
void remove_leftover_temporaries(const std::filesystem::path& folder,
                                 bool (*is_leftover)(std::string_view file_name) = is_temporary_name);

// Creates the folder (and its parents) and keeps it the user's alone: one made here, or found open
// to others, ends up readable by its owner only. On Windows the per-user folders are private by
// their access lists already and the folder is only created.
Status create_private_folder(const std::filesystem::path& path);

// `path` against the current folder, made once where a relative path is read (from the
// environment, say): every later check and use then names the same file, whatever folder a child
// process starts in. Empty when `path` is empty or the current folder cannot be told (a relative
// path would then name no file for certain).
std::filesystem::path absolute_path(const std::filesystem::path& path);

Status create_folders(const std::filesystem::path& path);

// Creates exactly this folder, which must not exist yet: a temporary folder that an entry
// planted under its name (a link to a folder elsewhere) must not stand in for.
Status create_new_folder(const std::filesystem::path& path);

// Questions about the file system that treat "cannot tell" as "no".
bool file_exists(const std::filesystem::path& path);    // a regular file, following links
bool folder_exists(const std::filesystem::path& path);  // a folder, following links
bool path_exists(const std::filesystem::path& path);    // anything, following links
bool entry_exists(const std::filesystem::path& path);   // the entry itself, even a link to nothing

// What tells a changed entry from an unchanged one, from a single look (links followed): kind, size
// and modification time. nullopt when nothing is there (or it cannot be told).
struct FileStamp {
    bool folder = false;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Display text for a path (UTF-8 on this platform; invalid sequences replaced).
std::string path_text(const std::filesystem::path& path);

// Path from UTF-8 text sent by the page.
std::filesystem::path path_from_text(std::string_view text);

// The path as the narrow string path_from_text takes back: its bytes on Linux, UTF-8 on Windows.
// For names the launcher takes apart and puts together again, and for process arguments and
// environment values (a folder named in Latin-1 stays itself); unlike path_text it loses nothing.
std::string path_string(const std::filesystem::path& path);

}  // namespace quarn
