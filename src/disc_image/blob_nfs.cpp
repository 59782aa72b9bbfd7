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

class NfsBlob final : public Blob {
public:
    std::unique_ptr<FileSource> m_file;
    Key m_key{};
    std::vector<Range> m_ranges;
    std::uint64_t m_size = 0;
    std::vector<PartitionLocation> m_partitions;
    Aes m_aes;
    Bytes m_block = Bytes(CLUSTER_SIZE);
    std::uint64_t m_cached_block = UINT64_MAX;
    Bytes m_cluster = Bytes(CLUSTER_SIZE);

    Container container() const override { return Container::Nfs; }
    std::uint64_t disc_size() const override { return m_size; }

    const Range* range_of(std::uint64_t block) const {
        for (const Range& r : m_ranges) {
            if (block >= r.first && block - r.first < r.count) return &r;
        }
        return nullptr;
    }

    // The disc with its partitions in the clear: the NFS layer undone.
    Status read_plain(std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > m_size || out.size() > m_size - offset) return fail(truncated_image());
        std::size_t done = 0;
        while (done < out.size()) {
            std::uint64_t position = offset + done;
            std::uint64_t block = position / CLUSTER_SIZE;
            std::uint64_t within = position % CLUSTER_SIZE;
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(CLUSTER_SIZE - within, out.size() - done));
            const Range* range = range_of(block);
            if (!range) {
                std::memset(out.data() + done, 0, take);
            } else {
                if (m_cached_block != block) {
                    m_cached_block = UINT64_MAX;
                    std::uint64_t physical = range->physical + (block - range->first);
                    TRY(m_file->read(NFS_HEADER + physical * CLUSTER_SIZE, m_block));
                    std::uint8_t iv[16] = {};
                    put_be32(iv + 12, static_cast<std::uint32_t>(block));
                    put_be32(iv + 8, static_cast<std::uint32_t>(block >> 32));
                    m_aes.decrypt(m_key, iv, m_block.data(), m_block.data(), CLUSTER_SIZE);
                    m_cached_block = block;
                }
                std::memcpy(out.data() + done, m_block.data() + within, take);
            }
            done += take;
        }
        return {};
    }

    const PartitionLocation* partition_at(std::uint64_t data_start) const {
        for (const PartitionLocation& p : m_partitions) {
            if (p.data_start == data_start) return &p;
        }
        return nullptr;
    }

    bool has_decrypted_path(std::uint64_t data_start) const override { return partition_at(data_start) != nullptr; }

    Status read_decrypted(std::uint64_t data_start, std::uint64_t offset, std::span<std::uint8_t> out) override {
        const PartitionLocation* p = partition_at(data_start);
        if (!p) return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
        std::size_t done = 0;
        while (done < out.size()) {
            std::uint64_t position = offset + done;
            std::uint64_t cluster = position / CLUSTER_DATA_SIZE;
            std::uint64_t within = position % CLUSTER_DATA_SIZE;
            if (cluster >= p->data_size / CLUSTER_SIZE)
                return fail(texts::tr("the game partition ends before the requested data"));
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(CLUSTER_DATA_SIZE - within, out.size() - done));
            TRY(read_plain(p->data_start + cluster * CLUSTER_SIZE + CLUSTER_HASH_SIZE + within,
                           out.subspan(done, take)));
            done += take;
        }
        return {};
    }

    Status read_plain_clusters(std::uint64_t data_start, std::uint64_t first_cluster,
                               std::span<std::uint8_t> out) override {
        const PartitionLocation* p = partition_at(data_start);
        if (!p || first_cluster * CLUSTER_SIZE > p->data_size ||
            out.size() > p->data_size - first_cluster * CLUSTER_SIZE) {
            return fail(texts::tr("the game partition ends before the requested data"));
        }
        return read_plain(p->data_start + first_cluster * CLUSTER_SIZE, out);
    }

    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > m_size || out.size() > m_size - offset) return fail(truncated_image());
        std::size_t done = 0;
        while (done < out.size()) {
            std::uint64_t position = offset + done;
            const PartitionLocation* inside = nullptr;
            std::uint64_t next_start = UINT64_MAX;
            for (const PartitionLocation& p : m_partitions) {
                if (position >= p.data_start && position - p.data_start < p.data_size)
                    inside = &p;
                else if (p.data_start > position)
                    next_start = std::min(next_start, p.data_start);
            }
            if (!inside) {
                // Outside partition data the plain stream is the disc itself.
                std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, next_start - position));
                TRY(read_plain(position, out.subspan(done, take)));
                done += take;
                continue;
            }
            // Partition clusters get back the encryption the NFS layer replaced.
            std::uint64_t cluster_start =
                inside->data_start + (position - inside->data_start) / CLUSTER_SIZE * CLUSTER_SIZE;
            std::uint64_t within = position - cluster_start;
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(CLUSTER_SIZE - within, out.size() - done));
            if (within == 0 && take == CLUSTER_SIZE) {
                std::uint8_t* target = out.data() + done;
                TRY(read_plain(cluster_start, {target, CLUSTER_SIZE}));
                encrypt_cluster(m_aes, inside->key, target);
            } else {
                TRY(read_plain(cluster_start, m_cluster));
                encrypt_cluster(m_aes, inside->key, m_cluster.data());
                std::memcpy(out.data() + done, m_cluster.data() + within, take);
            }
            done += take;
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
            blob->m_partitions.push_back(PartitionLocation{entry.start + header.data_offset, header.data_size, title});
        }
    }
    return blob;
}

}  // namespace quarn::disc_image::detail
