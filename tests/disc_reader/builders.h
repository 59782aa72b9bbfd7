// Hand-made GameCube and Wii images in every container, for the reader's unit tests and fuzz seeds.
// Written from the format description alone: nothing here is shared with the reader.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace discbuild {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 16>;

void put32(Bytes& b, std::size_t at, std::uint32_t v);  // big-endian
void put16(Bytes& b, std::size_t at, std::uint16_t v);
void put64(Bytes& b, std::size_t at, std::uint64_t v);
void put32le(Bytes& b, std::size_t at, std::uint32_t v);
void put64le(Bytes& b, std::size_t at, std::uint64_t v);
Bytes pattern(std::size_t size, std::uint32_t seed);  // deterministic, mildly compressible

// A file ("name" or "dir/name") or a folder (path ending in '/'), listed in table order.
struct Node {
    std::string path;
    Bytes data;
};
std::vector<Node> default_tree();
std::vector<Node> tiny_tree();

// File system table for the nodes; file offsets are taken from `offsets` (one per node, shifted by `shift`).
Bytes make_fst(const std::vector<Node>& nodes, const std::vector<std::uint64_t>& offsets, unsigned shift);

// A GameCube disc: header, apploader, a DOL whose last-ending section is not the last one, FST, files.
// The result is padded to a multiple of 0x8000.
Bytes gamecube_disc(const std::vector<Node>& nodes, const std::string& id = "GQRE01");
inline constexpr std::size_t DOL_OFFSET = 0x2480;
inline constexpr std::size_t DOL_SIZE = 0x280;
inline constexpr std::size_t APPLOADER_SIZE = 0x40;
inline constexpr std::size_t FST_OFFSET = 0x2800;

// A Wii disc with one data partition holding the nodes, encrypted with `common_key_index`'s key.
struct WiiDisc {
    Bytes image;
    std::uint64_t data_start = 0;  // disc offset of the first cluster
};
WiiDisc wii_disc(const std::vector<Node>& nodes, std::uint8_t common_key_index = 0, std::uint32_t partition_type = 0);

Bytes wbfs(const Bytes& disc, unsigned block_shift = 15);
Bytes ciso(const Bytes& disc, std::uint32_t block_size = 0x8000);
Bytes gcz(const Bytes& disc, std::uint32_t block_size = 0x4000);

enum class Method : std::uint32_t { None = 0, Purge = 1, Bzip2 = 2, Lzma = 3, Lzma2 = 4, Zstd = 5 };
// WIA or RVZ of a GameCube disc (raw data only). With `pack_zero_runs` (RVZ), groups are stored
// packed, as literal runs only. `lzma_dictionary` is written into the LZMA properties.
Bytes wia(const Bytes& disc, Method method, bool rvz, std::uint32_t chunk_size = 0x200000,
          std::uint32_t lzma_dictionary = 1u << 20);
// The same from groups already stored: each group's stored bytes, its RVZ compressed flag and packed size.
struct StoredGroup {
    Bytes stored;
    bool compressed = false;
    std::uint32_t packed_size = 0;
};
Bytes wia_file(const Bytes& disc, Method method, bool rvz, std::uint32_t chunk_size,
               const std::vector<StoredGroup>& groups, std::uint32_t lzma_dictionary = 1u << 20);
Bytes compress(Method method, const Bytes& data, std::uint32_t lzma_dictionary = 1u << 20);
// Fixes the three SHA-1 fields of a WIA/RVZ header after an edit.
void fix_wia_hashes(Bytes& file);

// An NFS container of `disc`: hif_000000.nfs (and more parts when `part_size` is small) and the key.
struct Nfs {
    std::vector<Bytes> parts;
    Key key;
};
Nfs nfs(const Bytes& disc, std::uint64_t part_size = 0xFA00000);

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes sha1_of(const Bytes& bytes);

}  // namespace discbuild
