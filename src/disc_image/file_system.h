// Private: the decrypted data view of the game partition and the file system built on it.
#pragma once

#include "disc_image/detail.h"

namespace quarn::disc_image::detail {

// Offsets inside the game's data: decrypted partition offsets on Wii, disc offsets on GameCube.
class DataView {
public:
    virtual ~DataView() = default;
    virtual std::uint64_t size() const = 0;
    virtual bool is_wii() const = 0;
    virtual Status read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual Result<VerifyReport> verify(const Progress& progress) = 0;
    virtual Status check_reads() = 0;
    virtual std::optional<DiscDamage> damage_found(bool wait) = 0;
};

// What is wrong with one plain cluster (hash block decrypted) of a hash group, if anything.
struct ClusterProblem {
    int data_block = -1;  // the 1 KiB block whose H0 hash is wrong; -1 when a higher level is wrong
    std::string text;
};
// `index` counts clusters from the partition's data start; `h3_entry` is its group's H3 entry.
// `hash_block` is the cluster's plain 0x400-byte hash block, `data` its 0x7C00 plain data bytes.
std::optional<ClusterProblem> check_cluster(const std::uint8_t* hash_block, const std::uint8_t* data,
                                            std::uint64_t index, const std::uint8_t* h3_entry);
// The same for a whole plain cluster (hash block followed by its data).
inline std::optional<ClusterProblem> check_cluster(const std::uint8_t* cluster, std::uint64_t index,
                                                   const std::uint8_t* h3_entry) {
    return check_cluster(cluster, cluster + CLUSTER_HASH_SIZE, index, h3_entry);
}

// Checks clusters of one Wii partition against its hash tree as they are read. Each cluster is
// claimed once; the reader checks a claimed cluster itself while its bytes are still in the core's
// cache (`check`), or hands whole hash groups over to helper threads (`submit`).
class ClusterChecker {
public:
    // Clusters are handed over plain: hash block and data decrypted.
    ClusterChecker(Bytes h3_table, std::uint64_t data_start, std::uint64_t clusters);
    ~ClusterChecker();
    ClusterChecker(const ClusterChecker&) = delete;
    ClusterChecker& operator=(const ClusterChecker&) = delete;

    // Whether `cluster` still needs its check; claims it. Safe from several threads, and takes no lock.
    bool claim(std::uint64_t cluster);
    // Checks one claimed cluster on the calling thread; damage found is kept as `report` keeps it.
    void check(std::uint64_t cluster, const std::uint8_t* hash_block, const std::uint8_t* data);
    // Hands over whole plain clusters: `clusters[i]` is the number of the i-th 0x8000 bytes of `bytes`.
    // With `fill`, the bytes are made on the checker's thread (into a buffer of their size), so
    // that a container whose plain clusters are costly to make (the hash blocks rebuilt) does not hold
    // up the reads; a failure of `fill` is reported as damage of those clusters.
    void submit(std::vector<std::uint64_t> clusters, Bytes bytes, std::function<Status(Bytes&)> fill = {});
    // A buffer for the next submission (recycled from finished checks where possible).
    Bytes take_buffer();
    void report(DiscDamage damage);
    std::optional<DiscDamage> damage_found(bool wait);

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

struct FstTable {
    std::vector<FileEntry> entries;      // table order, root excluded
    std::vector<std::uint64_t> offsets;  // data offset of each entry (0 for folders)
};

// `shift` is 2 on Wii (offsets stored divided by 4), 0 on GameCube.
Result<FstTable> parse_fst(std::span<const std::uint8_t> fst, unsigned shift, std::uint64_t data_size);

std::shared_ptr<DataView> make_gamecube_view(std::shared_ptr<Blob> blob);
Result<std::shared_ptr<DataView>> make_wii_view(std::shared_ptr<Blob> blob, bool no_hashes, bool no_encryption);
std::unique_ptr<FileSystem> make_file_system(std::shared_ptr<DataView> view);

}  // namespace quarn::disc_image::detail
