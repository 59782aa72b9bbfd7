// The disc image reader: opens GameCube and Wii images in every container players use and
// gives raw disc bytes, the data partition's system files and its file tree.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn::disc_image {

enum class Container { Iso, Wbfs, Ciso, Gcz, Wia, Rvz, Nfs };

std::string_view container_name(Container container);

// Called during long work with bytes done and total; returning false cancels the work.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct FileEntry {
    // Full path inside the file system, '/'-separated, no leading slash; names are the disc's
    // bytes as stored (never empty, ".", ".." or holding '/' or '\\': such tables are refused).
    std::string path;
    bool is_directory = false;
    std::uint64_t size = 0;   // bytes; 0 for folders
    std::uint32_t index = 0;  // position in the file system table
};

// Sequential reader of one file inside the file system.
class FileReader {
public:
    virtual ~FileReader() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to out.size() bytes; returns 0 at the end of the file.
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

struct VerifyReport {
    bool ok = true;
    std::uint64_t clusters_checked = 0;
    std::string first_bad;  // describes the first bad cluster (group, cluster, which hash level) when !ok
};

// Where the hash check of the clusters being read found the disc damaged.
struct DiscDamage {
    std::uint64_t disc_offset = 0;  // raw disc offset of the damaged block, cluster or table
    // The part of the game's data the damage makes untrustworthy: one 1 KiB block for a wrong
    // data hash, the cluster for a wrong hash further up. Empty for the partition's hash table.
    std::uint64_t data_offset = 0;
    std::uint64_t data_size = 0;
    bool hash_table = false;  // the H3 table disagrees with the partition's record of it
    std::string detail;       // which hash level failed, for logs and tools
};

// The game's file system: the Wii data partition (decrypted) or a GameCube disc.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual Result<std::vector<std::uint8_t>> boot_block() = 0;         // boot.bin, 0x440 bytes
    virtual Result<std::vector<std::uint8_t>> second_boot_block() = 0;  // bi2.bin, 0x2000 bytes
    virtual Result<std::vector<std::uint8_t>> apploader() = 0;
    virtual Result<std::vector<std::uint8_t>> file_system_table() = 0;  // fst.bin as stored
    virtual Result<std::vector<std::uint8_t>> main_dol() = 0;
    // Every entry of the file system table in table order (the root itself excluded).
    virtual Result<std::vector<FileEntry>> entries() = 0;
    virtual Result<std::unique_ptr<FileReader>> open_file(const FileEntry& entry) = 0;
    // Checks the H0 to H3 hashes of a Wii partition (and the H3 table against the TMD); a GameCube
    // disc has none and reports ok. Progress returning false cancels it with an error.
    virtual Result<VerifyReport> verify(const Progress& progress) = 0;

    // From now on every cluster read is checked against the partition's hash tree, each cluster
    // once, on helper threads beside the reads. The H3 table is checked against the partition's
    // record of it at once. Nothing to check (GameCube, a partition stored without hashes) is no error.
    virtual Status check_reads() = 0;
    // The first damage the checks found so far; with `wait`, after every check in flight is done.
    virtual std::optional<DiscDamage> damage_found(bool wait) = 0;
    // What of the game lies in a range of its data: "sys/main.dol", "files/sound.rcf" (the one
    // starting first where several do), or empty where no system file or file of the table lies.
    virtual std::string owner_of(std::uint64_t data_offset, std::uint64_t size) = 0;
};

// One opened image. A Disc and the file systems and readers made from it share caches: use them
// from one thread at a time (they may use helper threads of their own). They stay valid after
// the Disc itself is destroyed.
class Disc {
public:
    virtual ~Disc() = default;
    // Detects the container by content; a split image opens from any of its parts. Failures are
    // texts for the player, to follow "Could not read this disc image: ".
    static Result<std::unique_ptr<Disc>> open(const std::filesystem::path& path);

    virtual Container container() const = 0;
    virtual bool is_wii() const = 0;
    // Size of the whole disc, container undone. WBFS, CISO and NFS do not store it: they report the
    // standard size of the disc kind (or the end of the stored data, if larger).
    virtual std::uint64_t size() const = 0;
    // Raw disc bytes at any offset, container undone, nothing decrypted.
    virtual Status read_raw(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // The first 0x60 bytes of the disc header.
    virtual Result<std::array<std::uint8_t, 0x60>> header() = 0;
    // The Wii data partition, or the GameCube disc's own file system.
    virtual Result<std::unique_ptr<FileSystem>> open_file_system() = 0;
};

}  // namespace quarn::disc_image
