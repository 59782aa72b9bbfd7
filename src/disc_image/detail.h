// Private parts of the disc image reader shared by its container readers: byte helpers, the
// split-file source, crypto, decompressors, the padding generator and the raw-disc Blob interface.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disc_image/disc_image.h"
#include "platform/crypto.h"
#include "platform/read_only_file.h"
#include "util/result.h"
#include "util/workers.h"

namespace quarn::disc_image::detail {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 16>;
using Sha1 = std::array<std::uint8_t, 20>;

inline constexpr std::uint64_t CLUSTER_SIZE = 0x8000;
inline constexpr std::uint64_t CLUSTER_DATA_SIZE = 0x7C00;
inline constexpr std::uint64_t CLUSTER_HASH_SIZE = 0x400;
inline constexpr std::uint64_t CLUSTERS_PER_GROUP = 64;
inline constexpr std::uint64_t H3_TABLE_SIZE = 0x18000;

inline constexpr std::uint64_t GAMECUBE_DISC_SIZE = 1'459'978'240;
inline constexpr std::uint64_t WII_SINGLE_LAYER_SIZE = 4'699'979'776;
inline constexpr std::uint64_t WII_DUAL_LAYER_SIZE = 8'511'160'320;
// No container may claim a disc larger than this: twice a dual-layer disc leaves room for odd
// dumps while keeping every size derived from it far from overflow.
inline constexpr std::uint64_t MAX_DISC_SIZE = 2 * WII_DUAL_LAYER_SIZE;

inline constexpr std::uint32_t WII_MAGIC = 0x5D1C9EA3;
inline constexpr std::uint32_t GAMECUBE_MAGIC = 0xC2339F3D;

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
inline std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p + 4)} << 32 | le32(p); }
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Wording shared by every reader for the same kind of damage.
inline constexpr const char* TOO_SHORT = "the file is too short to be a disc image";
Error truncated_image();

// ---------------------------------------------------------------------------------------------
// The image file, possibly in several parts, seen as one address space.
class FileSource {
public:
    static Result<std::unique_ptr<FileSource>> open(const std::vector<std::filesystem::path>& parts);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const { return m_size; }
    std::size_t part_count() const { return m_parts.size(); }
    // Reads exactly out.size() bytes; reading past the end is an error.
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    struct Part {
        platform::ReadOnlyFile file;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    FileSource() = default;
    std::vector<Part> m_parts;
    std::uint64_t m_size = 0;
};

// The parts a picked file belongs to, first part first (just the file when it is not split).
std::vector<std::filesystem::path> split_parts(const std::filesystem::path& picked);

// ---------------------------------------------------------------------------------------------
// Crypto: AES-128-CBC without padding and SHA-1 come from the platform's provider.
using Aes = platform::Aes128Cbc;
using platform::sha1;

// Decrypts one cluster's 0x7C00 data bytes; the IV is taken from the encrypted hash block.
void decrypt_cluster_data(Aes& aes, const Key& key, const std::uint8_t* cluster, std::uint8_t* out);
// Decrypts a whole cluster (hash block and data) into out.
void decrypt_cluster(Aes& aes, const Key& key, const std::uint8_t* cluster, std::uint8_t* out);
// Encrypts a plain cluster (hash block and data) in place.
void encrypt_cluster(Aes& aes, const Key& key, std::uint8_t* cluster);

// Builds the hash blocks (H0, H1, H2) of up to 64 plain clusters of one hash group in place; the
// clusters' data parts must be filled. Missing clusters count as all-zero data.
void build_group_hashes(std::uint8_t* clusters, std::size_t cluster_count);

// ---------------------------------------------------------------------------------------------
// Decompression of one stream, read out in pieces.
enum class Method : std::uint32_t { None = 0, Purge = 1, Bzip2 = 2, Lzma = 3, Lzma2 = 4, Zstd = 5 };

class Decompressor {
public:
    virtual ~Decompressor() = default;
    // Fills out completely or fails (the stream ended too early or is damaged).
    virtual Status read(std::span<std::uint8_t> out) = 0;
};

// `properties` are the LZMA/LZMA2 compressor data bytes of the WIA/RVZ header; `output_limit` is
// the most this stream may produce (it bounds the dictionary allocated for it).
Result<std::unique_ptr<Decompressor>> make_decompressor(Method method, std::span<const std::uint8_t> input,
                                                        std::span<const std::uint8_t> properties,
                                                        std::uint64_t output_limit);
// zlib stream of one GCZ block, inflated to exactly out.size() bytes.
Status inflate_zlib(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// The lagged-Fibonacci generator that fills the padding areas of discs.
class JunkGenerator {
public:
    void seed(const std::uint8_t* seed_bytes_68);
    void skip(std::size_t count);
    void generate(std::uint8_t* out, std::size_t count);

private:
    void advance();
    std::array<std::uint32_t, 521> m_words{};
    std::size_t m_position = 0;
};

// ---------------------------------------------------------------------------------------------
// A Wii partition as the containers need it: where its clusters are and how to encrypt them.
struct PartitionLocation {
    std::uint64_t data_start = 0;  // disc offset of the first cluster
    std::uint64_t data_size = 0;   // bytes of clusters on disc, hash blocks included
    Key key{};                     // decrypted title key
};

// ---------------------------------------------------------------------------------------------
// Data kept in blocks of one size, read by byte range. The walk over a range lives here: its
// bounds, zeros for the blocks a container leaves out, and the first and last blocks taken in
// part. A format gives its block size and reads its blocks. One that can read inside a block (the
// blocks lie in the file as they are) reads just the bytes asked for; one that must decode a whole
// block to give any of it (compressed, encrypted) has its last few decoded blocks kept.
class BlockReader {
public:
    virtual ~BlockReader() = default;
    // Reads out.size() bytes at `offset`; any byte past range_end() fails the whole read.
    Status read_range(std::uint64_t offset, std::span<std::uint8_t> out);

protected:
    enum class Access {
        Part,   // read_blocks starts anywhere inside a block; nothing is kept, so reads may run at once
        Whole,  // read_blocks gives whole blocks; blocks wanted in part are read whole and kept
    };
    BlockReader(std::uint64_t block_size, Access access, std::size_t kept_blocks = 1);
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    std::uint64_t block_size() const { return m_block_size; }
    virtual std::uint64_t range_end() const = 0;
    virtual Error past_end() const { return truncated_image(); }
    // How many blocks from `block` on, at most `most`, one read_blocks call can give; 0 when the
    // block is not stored and reads as zeros.
    virtual std::uint64_t stored_run(std::uint64_t /*block*/, std::uint64_t /*most*/) const { return 1; }
    // Part: out.size() bytes from `within` bytes into `block`, inside the run stored_run gave.
    // Whole: out.size() / block_size() blocks from `block`, within the run (`within` is 0). The last
    // block of the range comes in a whole block's buffer even where range_end() cuts it.
    virtual Status read_blocks(std::uint64_t block, std::uint64_t within, std::span<std::uint8_t> out) = 0;

private:
    struct Kept {
        std::uint64_t block = UINT64_MAX;
        std::uint64_t last_use = 0;
        Bytes bytes;
    };
    Result<const Bytes*> kept_block(std::uint64_t block);

    std::uint64_t m_block_size;
    Access m_access;
    std::vector<Kept> m_kept;
    std::uint64_t m_clock = 0;
};

// ---------------------------------------------------------------------------------------------
// The raw-disc view a container gives.
class Blob {
public:
    virtual ~Blob() = default;
    virtual Container container() const = 0;
    virtual std::uint64_t disc_size() const = 0;
    // Raw disc bytes: the container undone, nothing decrypted.
    virtual Status read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Whether read() may run on two threads at once (no shared cache inside).
    virtual bool concurrent_reads() const { return false; }

    // Containers that hold partition data already decrypted (WIA, RVZ, NFS) read it directly.
    // `data_start` is the partition's first cluster on disc; offsets are decrypted-data offsets.
    virtual bool has_decrypted_path(std::uint64_t /*data_start*/) const { return false; }
    virtual Status read_decrypted(std::uint64_t /*data_start*/, std::uint64_t /*offset*/,
                                  std::span<std::uint8_t> /*out*/) {
        return fail("this container does not hold decrypted partition data");
    }
    // Plain clusters (decrypted hash block and data) of a partition, for hash checks; only where
    // has_decrypted_path is true.
    virtual Status read_plain_clusters(std::uint64_t /*data_start*/, std::uint64_t /*first_cluster*/,
                                       std::span<std::uint8_t> /*out*/) {
        return fail("this container does not hold decrypted partition data");
    }
    // Whether read_plain_clusters may run on several threads at once.
    virtual bool concurrent_plain_reads() const { return false; }
};

Result<std::unique_ptr<Blob>> open_plain(std::unique_ptr<FileSource> file);
Result<std::unique_ptr<Blob>> open_wbfs(std::unique_ptr<FileSource> file);
Result<std::unique_ptr<Blob>> open_ciso(std::unique_ptr<FileSource> file);
Result<std::unique_ptr<Blob>> open_gcz(std::unique_ptr<FileSource> file);
Result<std::unique_ptr<Blob>> open_wia(std::unique_ptr<FileSource> file);  // WIA and RVZ
// `first_part` is the hif_000000.nfs file; the key and further parts are found beside it.
Result<std::unique_ptr<Blob>> open_nfs(const std::filesystem::path& first_part);

// The disc size to report for containers that do not store it: the standard size of the kind of
// disc when the stored data fits in it, else the end of the stored data.
std::uint64_t nominal_disc_size(bool is_wii, std::uint64_t stored_end);

// ---------------------------------------------------------------------------------------------
// Wii partition table and keys, read through any raw view.
using RawRead = std::function<Status(std::uint64_t offset, std::span<std::uint8_t> out)>;

struct PartitionEntry {
    std::uint64_t start = 0;
    std::uint32_t type = 0;
};

Result<std::vector<PartitionEntry>> read_partition_table(const RawRead& read, std::uint64_t disc_size);

struct PartitionHeader {
    std::array<std::uint8_t, 0x2A4> ticket{};
    std::uint64_t tmd_offset = 0;
    std::uint32_t tmd_size = 0;
    std::uint64_t h3_offset = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t data_size = 0;
};

Result<PartitionHeader> read_partition_header(const RawRead& read, std::uint64_t partition_start,
                                              std::uint64_t disc_size);
// The decrypted title key of a ticket.
Result<Key> title_key(const std::array<std::uint8_t, 0x2A4>& ticket);

}  // namespace quarn::disc_image::detail
