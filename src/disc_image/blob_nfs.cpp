// NFS images of the Wii U virtual console: AES-encrypted blocks in hif_*.nfs parts, with the key
// in htk.bin, and Wii partitions stored without their own encryption.
#include <algorithm>
#include <cstdio>

#include "disc_image/detail.h"

#include "texts/texts.h"
#include "platform/files.h"

namespace quarn::disc_image::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t NFS_HEADER = 0x200;
constexpr std::uint64_t NFS_PART_SIZE = 0xFA00000;
constexpr std::uint32_t MAX_RANGES = 61;

struct Range {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    std::uint64_t physical = 0;
};

std::string part_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "hif_%06zu.nfs", index);
    return name;
}

// One partition's data, decrypted, in the 0x7C00 bytes each cluster holds.
class PartitionData final : public BlockReader {
public:
    using ReadPlain = std::function<Status(std::uint64_t, std::span<std::uint8_t>)>;
    PartitionData(const PartitionLocation& partition, ReadPlain read_plain)
        : BlockReader(CLUSTER_DATA_SIZE, Access::Part), m_partition(partition), m_read_plain(std::move(read_plain)) {}

private:
    std::uint64_t range_end() const override { return m_partition.data_size / CLUSTER_SIZE * CLUSTER_DATA_SIZE; }
    Error past_end() const override { return texts::tr("the game partition ends before the requested data"); }
    Status read_blocks(std::uint64_t cluster, std::uint64_t within, std::span<std::uint8_t> out) override {
        return m_read_plain(m_partition.data_start + cluster * CLUSTER_SIZE + CLUSTER_HASH_SIZE + within, out);
    }

    PartitionLocation m_partition;
    ReadPlain m_read_plain;
};

// One partition's clusters as on a disc: the encryption the NFS layer replaced given back.
class PartitionClusters final : public BlockReader {
public:
    PartitionClusters(const PartitionLocation& partition, PartitionData::ReadPlain read_plain)
        : BlockReader(CLUSTER_SIZE, Access::Whole), m_partition(partition), m_read_plain(std::move(read_plain)) {}

private:
    std::uint64_t range_end() const override { return m_partition.data_size; }
    Status read_blocks(std::uint64_t cluster, std::uint64_t, std::span<std::uint8_t> out) override {
        TRY(m_read_plain(m_partition.data_start + cluster * CLUSTER_SIZE, out));
        for (std::size_t at = 0; at < out.size(); at += CLUSTER_SIZE)
            encrypt_cluster(m_aes, m_partition.key, out.data() + at);
        return {};
    }

    PartitionLocation m_partition;
    PartitionData::ReadPlain m_read_plain;
    Aes m_aes;
};

// The NFS stream undone, a cluster-sized block at a time: the disc with its partitions in the clear.
class NfsBlob final : public Blob, BlockReader {
public:
    std::unique_ptr<FileSource> m_file;
    Key m_key{};
    std::vector<Range> m_ranges;
    std::uint64_t m_size = 0;
    std::vector<PartitionLocation> m_partitions;
    std::vector<std::unique_ptr<PartitionData>> m_data;
    std::vector<std::unique_ptr<PartitionClusters>> m_clusters;
    Aes m_aes;

    NfsBlob() : BlockReader(CLUSTER_SIZE, Access::Whole) {}

    Container container() const override { return Container::Nfs; }
    std::uint64_t disc_size() const override { return m_size; }

    Status read_plain(std::uint64_t offset, std::span<std::uint8_t> out) { return read_range(offset, out); }

    void add_partition(const PartitionLocation& partition) {
        auto plain = [this](std::uint64_t offset, std::span<std::uint8_t> out) { return read_plain(offset, out); };
        m_partitions.push_back(partition);
        m_data.push_back(std::make_unique<PartitionData>(partition, plain));
        m_clusters.push_back(std::make_unique<PartitionClusters>(partition, plain));
    }

    std::optional<std::size_t> partition_at(std::uint64_t data_start) const {
        for (std::size_t i = 0; i < m_partitions.size(); ++i) {
            if (m_partitions[i].data_start == data_start) return i;
        }
        return std::nullopt;
    }

    bool has_decrypted_path(std::uint64_t data_start) const override { return partition_at(data_start).has_value(); }

    Status read_decrypted(std::uint64_t data_start, std::uint64_t offset, std::span<std::uint8_t> out) override {
        auto i = partition_at(data_start);
        if (!i) return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
        return m_data[*i]->read_range(offset, out);
    }

    Status read_plain_clusters(std::uint64_t data_start, std::uint64_t first_cluster,
                               std::span<std::uint8_t> out) override {
        auto i = partition_at(data_start);
        if (!i || first_cluster * CLUSTER_SIZE > m_partitions[*i].data_size ||
            out.size() > m_partitions[*i].data_size - first_cluster * CLUSTER_SIZE) {
            return fail(texts::tr("the game partition ends before the requested data"));
        }
        return read_plain(data_start + first_cluster * CLUSTER_SIZE, out);
    }

    // Partition clusters are encrypted again; outside them the plain stream is the disc itself.
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > m_size || out.size() > m_size - offset) return fail(truncated_image());
        std::size_t done = 0;
        while (done < out.size()) {
            const std::uint64_t position = offset + done;
            const std::uint64_t remaining = out.size() - done;
            std::optional<std::size_t> inside;
            std::uint64_t next_start = UINT64_MAX;
            for (std::size_t i = 0; i < m_partitions.size(); ++i) {
                const PartitionLocation& p = m_partitions[i];
                if (position >= p.data_start && position - p.data_start < p.data_size)
                    inside = i;
                else if (p.data_start > position)
                    next_start = std::min(next_start, p.data_start);
            }
            std::size_t take = static_cast<std::size_t>(std::min(remaining, next_start - position));
            if (inside) {
                const PartitionLocation& p = m_partitions[*inside];
                take = static_cast<std::size_t>(std::min(remaining, p.data_start + p.data_size - position));
                TRY(m_clusters[*inside]->read_range(position - p.data_start, out.subspan(done, take)));
            } else {
                TRY(read_plain(position, out.subspan(done, take)));
            }
            done += take;
        }
        return {};
    }

private:
    const Range* range_of(std::uint64_t block) const {
        for (const Range& r : m_ranges) {
            if (block >= r.first && block - r.first < r.count) return &r;
        }
        return nullptr;
    }

    std::uint64_t range_end() const override { return m_size; }

    std::uint64_t stored_run(std::uint64_t block, std::uint64_t most) const override {
        const Range* range = range_of(block);
        return range ? std::min(most, range->first + range->count - block) : 0;
    }

    // Each block is encrypted on its own, its number the IV.
    Status read_blocks(std::uint64_t block, std::uint64_t, std::span<std::uint8_t> out) override {
        const Range* range = range_of(block);
        TRY(m_file->read(NFS_HEADER + (range->physical + (block - range->first)) * CLUSTER_SIZE, out));
        for (std::uint64_t i = 0; i < out.size() / CLUSTER_SIZE; ++i) {
            std::uint8_t iv[16] = {};
            put_be32(iv + 12, static_cast<std::uint32_t>(block + i));
            put_be32(iv + 8, static_cast<std::uint32_t>((block + i) >> 32));
            std::uint8_t* at = out.data() + i * CLUSTER_SIZE;
            m_aes.decrypt(m_key, iv, at, at, CLUSTER_SIZE);
        }
        return {};
    }
};

}  // namespace

Result<std::unique_ptr<Blob>> open_nfs(const fs::path& first_part) {
    const fs::path folder = first_part.parent_path();
    auto blob = std::make_unique<NfsBlob>();

    // The key: ../code/htk.bin as the console keeps it, or htk.bin beside the parts.
    std::vector<fs::path> key_paths{folder.parent_path() / "code" / "htk.bin", folder / "htk.bin"};
    std::optional<Bytes> key;
    for (const fs::path& path : key_paths) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        TRY_ASSIGN(Bytes bytes, read_binary_file(path, k_short_value_file_limit));
        if (bytes.size() != 16)
            return fail(texts::tr("the key file htk.bin of this NFS image is damaged (it must be 16 bytes)"));
        key = std::move(bytes);
        break;
    }
    if (!key) {
        return fail(
            texts::tr("this NFS image needs its key file htk.bin, which belongs in the \"code\" folder beside the "
                      "\"content\" folder that holds the .nfs files"));
    }
    std::memcpy(blob->m_key.data(), key->data(), 16);

    TRY_ASSIGN(auto first, FileSource::open({first_part}));
    std::uint8_t header[NFS_HEADER];
    if (first->size() < NFS_HEADER) return fail(TOO_SHORT);
    TRY(first->read(0, header));
    if (std::memcmp(header + 0x1FC, "SGGE", 4) != 0) return fail(texts::tr("the NFS header is damaged"));
    const std::uint32_t range_count = be32(header + 0x10);
    if (range_count > MAX_RANGES) return fail(texts::tr("the NFS header is damaged"));
    std::uint64_t total_blocks = 0;
    std::uint64_t end_block = 0;
    for (std::uint32_t i = 0; i < range_count; ++i) {
        Range r{be32(header + 0x14 + 8 * i), be32(header + 0x18 + 8 * i), total_blocks};
        if (r.count == 0) continue;
        total_blocks += r.count;
        end_block = std::max(end_block, r.first + r.count);
        blob->m_ranges.push_back(r);
    }
    if (end_block * CLUSTER_SIZE > MAX_DISC_SIZE) return fail(texts::tr("the NFS header is damaged"));
    if (total_blocks == 0) return fail(texts::tr("the NFS image holds no data"));

    const std::uint64_t stream_size = NFS_HEADER + total_blocks * CLUSTER_SIZE;
    const std::uint64_t part_count = (stream_size + NFS_PART_SIZE - 1) / NFS_PART_SIZE;
    std::vector<fs::path> parts;
    for (std::uint64_t i = 0; i < part_count; ++i) {
        fs::path part = folder / part_name(i);
        std::error_code ec;
        if (!fs::is_regular_file(part, ec)) {
            return fail(texts::tr("the NFS image is incomplete: its part {part} is missing", {{"part", part_name(i)}}));
        }
        parts.push_back(part);
    }
    first.reset();
    TRY_ASSIGN(blob->m_file, FileSource::open(parts));
    if (blob->m_file->size() < stream_size) return fail(truncated_image());

    blob->m_size = end_block * CLUSTER_SIZE;
    std::uint8_t magic[8];
    if (blob->m_size < 0x20) return fail(TOO_SHORT);
    TRY(blob->read_plain(0x18, magic));
    const bool is_wii = be32(magic) == WII_MAGIC;
    blob->m_size = nominal_disc_size(is_wii, blob->m_size);

    if (is_wii) {
        NfsBlob* self = blob.get();
        RawRead plain = [self](std::uint64_t offset, std::span<std::uint8_t> out) {
            return self->read_plain(offset, out);
        };
        TRY_ASSIGN(auto entries, read_partition_table(plain, blob->m_size));
        for (const PartitionEntry& entry : entries) {
            TRY_ASSIGN(PartitionHeader header, read_partition_header(plain, entry.start, blob->m_size));
            TRY_ASSIGN(Key title, title_key(header.ticket));
            blob->add_partition(PartitionLocation{entry.start + header.data_offset, header.data_size, title});
        }
    }
    return blob;
}

}  // namespace quarn::disc_image::detail
