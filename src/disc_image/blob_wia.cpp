// WIA and RVZ images: compressed chunks of raw disc areas and of decrypted partition data.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "disc_image/detail.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

constexpr std::uint64_t TWO_MIB = 0x200000;
// Larger chunks than any writer offers; the cap bounds what one group may make us allocate.
constexpr std::uint64_t MAX_CHUNK_SIZE = std::uint64_t{64} << 20;
constexpr std::uint32_t MAX_PARTITION_ENTRIES = 256;
constexpr std::uint32_t MAX_RAW_ENTRIES = 1u << 16;
constexpr std::size_t EXCEPTION_SIZE = 22;

struct DataEntry {
    std::uint32_t first_cluster = 0;
    std::uint32_t cluster_count = 0;
    std::uint32_t first_group = 0;
    std::uint32_t group_count = 0;
};

struct WiaPartition {
    Key key{};
    DataEntry data[2];
    std::uint64_t first_cluster() const { return data[0].first_cluster; }
    std::uint64_t cluster_count() const { return std::uint64_t{data[0].cluster_count} + data[1].cluster_count; }
};

struct RawEntry {
    std::uint64_t start = 0;  // rounded down to a cluster boundary
    std::uint64_t end = 0;
    std::uint32_t first_group = 0;
    std::uint32_t group_count = 0;
};

// Everything needed to decode one group on its own (also on the prefetch thread).
struct GroupInfo {
    std::uint64_t file_offset = 0;
    std::uint32_t stored_size = 0;
    bool compressed = false;
    std::uint32_t packed_size = 0;
    std::uint32_t data_size = 0;        // 0 = no entry refers to this group
    std::uint32_t exception_lists = 0;  // 0 for raw data
    std::uint64_t junk_base = 0;        // junk offset of the group's first byte
};

struct HashException {
    std::uint16_t offset;
    Sha1 hash;
};

struct DecodedGroup {
    Bytes data;
    std::vector<std::vector<HashException>> lists;
};

using GroupPtr = std::shared_ptr<const DecodedGroup>;

// Reads bytes from the front of a group's stored or decompressed stream.
class StreamCursor {
public:
    explicit StreamCursor(Decompressor& source) : m_source(source) {}
    Status read(std::span<std::uint8_t> out) {
        TRY(m_source.read(out));
        m_consumed += out.size();
        return {};
    }
    std::uint64_t consumed() const { return m_consumed; }

private:
    Decompressor& m_source;
    std::uint64_t m_consumed = 0;
};

Status read_exception_lists(StreamCursor& cursor, std::uint32_t count, DecodedGroup& group) {
    group.lists.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t head[2];
        TRY(cursor.read(head));
        std::uint16_t n = be16(head);
        Bytes raw(std::size_t{n} * EXCEPTION_SIZE);
        TRY(cursor.read(raw));
        group.lists[i].resize(n);
        for (std::size_t e = 0; e < n; ++e) {
            group.lists[i][e].offset = be16(&raw[e * EXCEPTION_SIZE]);
            std::memcpy(group.lists[i][e].hash.data(), &raw[e * EXCEPTION_SIZE + 2], 20);
        }
    }
    return {};
}

Status unpack_junk(StreamCursor& cursor, std::uint64_t packed_size, std::uint64_t junk_base, Bytes& out) {
    const std::uint64_t start = cursor.consumed();
    std::size_t produced = 0;
    JunkGenerator generator;
    while (produced < out.size()) {
        std::uint8_t head[4];
        TRY(cursor.read(head));
        std::uint32_t length = be32(head);
        bool junk = (length & 0x80000000u) != 0;
        length &= 0x7FFFFFFFu;
        if (length > out.size() - produced) return fail(texts::tr("the packed data of the RVZ image is damaged"));
        if (junk) {
            std::uint8_t seed[68];
            TRY(cursor.read(seed));
            generator.seed(seed);
            generator.skip((junk_base + produced) % CLUSTER_SIZE);
            generator.generate(out.data() + produced, length);
        } else {
            TRY(cursor.read({out.data() + produced, length}));
        }
        produced += length;
        if (cursor.consumed() - start > packed_size)
            return fail(texts::tr("the packed data of the RVZ image is damaged"));
    }
    return {};
}

// PURGE stores only the non-zero segments of a stream, followed by a SHA-1 of all that precedes.
Status purge_decode(std::span<const std::uint8_t> stored, std::size_t segments_start, Bytes& out) {
    if (stored.size() < segments_start + 20) return fail(texts::tr("the PURGE data of the WIA image is damaged"));
    const std::size_t end = stored.size() - 20;
    if (sha1(stored.first(end)) != *reinterpret_cast<const Sha1*>(stored.data() + end)) {
        return fail(texts::tr("the WIA image is damaged: a block fails its checksum"));
    }
    std::size_t position = segments_start;
    while (position < end) {
        if (end - position < 8) return fail(texts::tr("the PURGE data of the WIA image is damaged"));
        std::uint64_t offset = be32(&stored[position]);
        std::uint64_t size = be32(&stored[position + 4]);
        position += 8;
        if (size > end - position || offset > out.size() || size > out.size() - offset) {
            return fail(texts::tr("the PURGE data of the WIA image is damaged"));
        }
        std::memcpy(out.data() + offset, &stored[position], size);
        position += size;
    }
    return {};
}

// A small cache of decoded groups with read-ahead on helper threads: decompressing LZMA or
// Zstandard is the cost of reading these images, and groups are independent of each other.
class GroupCache {
public:
    // Decodes a group into the given buffer (a recycled one where possible).
    using Decode = std::function<Result<DecodedGroup>(std::uint32_t, Bytes)>;
    GroupCache(Decode decode, std::uint32_t group_count, std::size_t read_ahead)
        : m_decode(std::move(decode)), m_group_count(group_count), m_read_ahead(read_ahead) {}
    ~GroupCache() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers) worker.join();
    }

    // Safe to call from several threads at once: each decodes what it finds missing, and waits for a
    // group another thread is decoding.
    Result<GroupPtr> get(std::uint32_t index) {
        std::unique_lock lock(m_mutex);
        bool sequential = index == m_last + 1;
        if (index != m_last) m_last = index;
        if (sequential && m_read_ahead > 0) schedule_after(index);
        Slot* slot = find(index);
        // A group still queued for the helpers is decoded here rather than waited for. A slot waited for
        // may be evicted by another caller before this one wakes: then it is decoded again.
        if (auto queued = std::find(m_queue.begin(), m_queue.end(), index); slot && queued != m_queue.end()) {
            m_queue.erase(queued);
            m_slots.erase(m_slots.begin() + (slot - m_slots.data()));
            slot = nullptr;
        }
        while (slot && !slot->ready) {
            m_ready.wait(lock);
            slot = find(index);
        }
        if (!slot) {
            m_slots.push_back(Slot{index, false, {}, 0});
            Bytes buffer = take_buffer();
            lock.unlock();
            Result<DecodedGroup> decoded = m_decode(index, std::move(buffer));
            lock.lock();
            slot = find(index);
            finish(*slot, std::move(decoded));
            m_ready.notify_all();
        }
        slot->last_use = ++m_clock;
        Result<GroupPtr> result = slot->result;
        evict();
        return result;
    }

private:
    struct Slot {
        std::uint32_t index;
        bool ready;
        Result<GroupPtr> result;
        std::uint64_t last_use;
    };

    Slot* find(std::uint32_t index) {
        for (Slot& slot : m_slots) {
            if (slot.index == index) return &slot;
        }
        return nullptr;
    }

    static void finish(Slot& slot, Result<DecodedGroup> decoded) {
        if (decoded)
            slot.result = GroupPtr(std::make_shared<DecodedGroup>(std::move(*decoded)));
        else
            slot.result = fail(std::move(decoded).error());
        slot.ready = true;
    }

    void schedule_after(std::uint32_t index) {
        for (std::size_t k = 1; k <= m_read_ahead; ++k) {
            std::uint64_t next = std::uint64_t{index} + k;
            if (next >= m_group_count) break;
            auto n = static_cast<std::uint32_t>(next);
            if (find(n)) continue;
            m_slots.push_back(Slot{n, false, {}, ++m_clock});
            m_queue.push_back(n);
        }
        if (m_workers.empty() && !m_queue.empty()) {
            // Two helpers keep both cores decoding while the reader copies data out.
            for (int i = 0; i < 2; ++i) m_workers.emplace_back([this] { work(); });
        }
        m_wake.notify_all();
    }

    Bytes take_buffer() {
        if (m_free.empty()) return {};
        Bytes buffer = std::move(m_free.back());
        m_free.pop_back();
        return buffer;
    }

    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            std::uint32_t index = m_queue.front();
            m_queue.pop_front();
            Bytes buffer = take_buffer();
            lock.unlock();
            Result<DecodedGroup> decoded = m_decode(index, std::move(buffer));
            lock.lock();
            if (Slot* slot = find(index)) finish(*slot, std::move(decoded));
            m_ready.notify_all();
        }
    }

    void evict() {
        const std::size_t capacity = m_read_ahead + 3;
        while (m_slots.size() > capacity) {
            auto oldest = m_slots.end();
            for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
                if (it->ready && (oldest == m_slots.end() || it->last_use < oldest->last_use)) oldest = it;
            }
            if (oldest == m_slots.end()) return;
            // Fresh multi-megabyte buffers cost page faults on every group; reuse the old ones.
            if (oldest->result && oldest->result->use_count() == 1 && m_free.size() < 4) {
                m_free.push_back(std::move(std::const_pointer_cast<DecodedGroup>(*oldest->result)->data));
            }
            m_slots.erase(oldest);
        }
    }

    Decode m_decode;
    std::uint32_t m_group_count;
    std::size_t m_read_ahead;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_wake;
    std::vector<Slot> m_slots;
    std::vector<Bytes> m_free;
    std::deque<std::uint32_t> m_queue;
    std::vector<std::thread> m_workers;
    std::uint32_t m_last = UINT32_MAX - 1;
    std::uint64_t m_clock = 0;
    bool m_stop = false;
};

class WiaBlob final : public Blob {
public:
    bool m_rvz = false;
    Method m_method = Method::None;
    std::uint64_t m_chunk_size = 0;
    std::uint64_t m_disc_size = 0;
    std::array<std::uint8_t, 0x80> m_disc_header{};
    std::array<std::uint8_t, 7> m_properties{};
    std::size_t m_property_size = 0;
    std::vector<WiaPartition> m_partitions;
    std::vector<RawEntry> m_raw;
    std::vector<GroupInfo> m_groups;
    std::unique_ptr<FileSource> m_file;
    std::unique_ptr<GroupCache> m_cache;

    // One hash group of a partition rebuilt as raw disc clusters (hashed and encrypted).
    Bytes m_rebuilt;
    std::size_t m_rebuilt_partition = SIZE_MAX;
    std::uint64_t m_rebuilt_group = UINT64_MAX;
    Aes m_aes;

    Container container() const override { return m_rvz ? Container::Rvz : Container::Wia; }
    // The plain-cluster path keeps nothing of its own between calls; the group cache takes several callers.
    bool concurrent_plain_reads() const override { return true; }
    std::uint64_t disc_size() const override { return m_disc_size; }

    std::uint64_t clusters_per_chunk() const { return m_chunk_size / CLUSTER_SIZE; }

    Result<DecodedGroup> decode(std::uint32_t index, Bytes buffer) const {
        const GroupInfo& info = m_groups[index];
        DecodedGroup group;
        group.data = std::move(buffer);
        group.data.resize(info.data_size);
        if (info.stored_size == 0) {
            std::fill(group.data.begin(), group.data.end(), 0);
            group.lists.resize(info.exception_lists);
            return group;
        }
        if (info.file_offset > m_file->size() || info.stored_size > m_file->size() - info.file_offset) {
            return fail(truncated_image());
        }
        thread_local Bytes stored;
        stored.resize(info.stored_size);
        TRY(m_file->read(info.file_offset, stored));

        const bool uncompressed = !info.compressed || m_method == Method::None || m_method == Method::Purge;
        std::uint64_t payload_size = info.packed_size != 0 ? info.packed_size : info.data_size;
        std::unique_ptr<Decompressor> source;
        std::size_t payload_start = 0;
        if (uncompressed) {
            auto whole = make_decompressor(Method::None, stored, {}, 0);
            StreamCursor cursor(**whole);
            TRY(read_exception_lists(cursor, info.exception_lists, group));
            payload_start = static_cast<std::size_t>((cursor.consumed() + 3) & ~std::uint64_t{3});
            if (payload_start > stored.size()) return fail(texts::tr("the WIA/RVZ data is damaged"));
            if (m_method == Method::Purge && info.compressed) {
                std::fill(group.data.begin(), group.data.end(), 0);
                TRY(purge_decode(stored, payload_start, group.data));
                return group;
            }
            TRY_ASSIGN(source, make_decompressor(Method::None, std::span(stored).subspan(payload_start), {}, 0));
        } else {
            std::uint64_t limit = payload_size + info.exception_lists * (2 + 0xFFFFull * EXCEPTION_SIZE);
            TRY_ASSIGN(source, make_decompressor(m_method, stored, {m_properties.data(), m_property_size}, limit));
        }
        StreamCursor cursor(*source);
        if (!uncompressed) TRY(read_exception_lists(cursor, info.exception_lists, group));
        if (info.packed_size != 0) {
            TRY(unpack_junk(cursor, info.packed_size, info.junk_base, group.data));
        } else {
            TRY(cursor.read(group.data));
        }
        return group;
    }

    Result<GroupPtr> group(std::uint32_t index) { return m_cache->get(index); }

    const WiaPartition* partition_at(std::uint64_t data_start, std::size_t* which = nullptr) const {
        for (std::size_t i = 0; i < m_partitions.size(); ++i) {
            if (m_partitions[i].first_cluster() * CLUSTER_SIZE == data_start) {
                if (which) *which = i;
                return &m_partitions[i];
            }
        }
        return nullptr;
    }

    bool has_decrypted_path(std::uint64_t data_start) const override { return partition_at(data_start) != nullptr; }

    // Where absolute cluster `cluster` of a partition lives: its group and the chunk's first cluster.
    Result<std::pair<std::uint32_t, std::uint64_t>> locate(const WiaPartition& p, std::uint64_t cluster) const {
        for (const DataEntry& e : p.data) {
            if (cluster < e.first_cluster || cluster - e.first_cluster >= e.cluster_count) continue;
            std::uint64_t chunk = (cluster - e.first_cluster) / clusters_per_chunk();
            return std::pair{static_cast<std::uint32_t>(e.first_group + chunk),
                             e.first_cluster + chunk * clusters_per_chunk()};
        }
        return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
    }

    Status read_decrypted(std::uint64_t data_start, std::uint64_t offset, std::span<std::uint8_t> out) override {
        const WiaPartition* p = partition_at(data_start);
        if (!p) return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
        std::size_t done = 0;
        while (done < out.size()) {
            std::uint64_t position = offset + done;
            std::uint64_t cluster = p->first_cluster() + position / CLUSTER_DATA_SIZE;
            TRY_ASSIGN(auto where, locate(*p, cluster));
            TRY_ASSIGN(GroupPtr g, group(where.first));
            std::uint64_t within = (cluster - where.second) * CLUSTER_DATA_SIZE + position % CLUSTER_DATA_SIZE;
            if (within >= g->data.size()) return fail(texts::tr("the WIA/RVZ data tables is damaged"));
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(g->data.size() - within, out.size() - done));
            std::memcpy(out.data() + done, g->data.data() + within, take);
            done += take;
        }
        return {};
    }

    // Rebuilds the hash blocks of one hash group from the decrypted data, applies the stored hash
    // exceptions, and leaves the clusters plain (encrypt = false) or as on disc.
    Status rebuild_group(std::size_t partition, std::uint64_t hash_group, bool encrypt, Bytes& out) {
        const WiaPartition& p = m_partitions[partition];
        const std::uint64_t total = p.cluster_count();
        const std::uint64_t first = hash_group * CLUSTERS_PER_GROUP;
        const std::uint64_t count = std::min<std::uint64_t>(CLUSTERS_PER_GROUP, total - first);
        out.assign(count * CLUSTER_SIZE, 0);
        for (std::uint64_t c = 0; c < count; ++c) {
            TRY(read_decrypted(p.first_cluster() * CLUSTER_SIZE, (first + c) * CLUSTER_DATA_SIZE,
                               {out.data() + c * CLUSTER_SIZE + CLUSTER_HASH_SIZE, CLUSTER_DATA_SIZE}));
        }
        build_group_hashes(out.data(), count);

        const std::uint64_t group_start = p.first_cluster() + first;
        std::uint64_t last_list_base = UINT64_MAX;
        for (std::uint64_t c = 0; c < count; ++c) {
            TRY_ASSIGN(auto where, locate(p, group_start + c));
            std::uint64_t list = (group_start + c - where.second) / CLUSTERS_PER_GROUP;
            std::uint64_t base = where.second + list * CLUSTERS_PER_GROUP;
            if (base == last_list_base) continue;
            last_list_base = base;
            TRY_ASSIGN(GroupPtr g, group(where.first));
            if (list >= g->lists.size()) return fail(texts::tr("the WIA/RVZ data tables is damaged"));
            for (const HashException& e : g->lists[list]) {
                for (std::size_t k = 0; k < 20; ++k) {
                    std::uint64_t o = std::uint64_t{e.offset} + k;
                    std::uint64_t target = base + o / CLUSTER_HASH_SIZE;
                    if (target < group_start || target >= group_start + count) continue;
                    out[(target - group_start) * CLUSTER_SIZE + o % CLUSTER_HASH_SIZE] = e.hash[k];
                }
            }
        }
        if (encrypt) {
            for (std::uint64_t c = 0; c < count; ++c) encrypt_cluster(m_aes, p.key, out.data() + c * CLUSTER_SIZE);
        }
        return {};
    }

    Status read_plain_clusters(std::uint64_t data_start, std::uint64_t first_cluster,
                               std::span<std::uint8_t> out) override {
        std::size_t which = 0;
        if (!partition_at(data_start, &which) || out.size() % CLUSTER_SIZE != 0) {
            return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
        }
        Bytes plain;
        for (std::uint64_t c = 0; c < out.size() / CLUSTER_SIZE;) {
            std::uint64_t cluster = first_cluster + c;
            if (cluster >= m_partitions[which].cluster_count()) {
                return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
            }
            std::uint64_t hash_group = cluster / CLUSTERS_PER_GROUP;
            TRY(rebuild_group(which, hash_group, false, plain));
            std::uint64_t within = cluster - hash_group * CLUSTERS_PER_GROUP;
            std::uint64_t take =
                std::min<std::uint64_t>(plain.size() / CLUSTER_SIZE - within, out.size() / CLUSTER_SIZE - c);
            std::memcpy(out.data() + c * CLUSTER_SIZE, plain.data() + within * CLUSTER_SIZE, take * CLUSTER_SIZE);
            c += take;
        }
        return {};
    }

    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > m_disc_size || out.size() > m_disc_size - offset) return fail(truncated_image());
        std::size_t done = 0;
        while (done < out.size()) {
            std::uint64_t position = offset + done;
            std::size_t remaining = out.size() - done;
            if (position < m_disc_header.size()) {
                std::size_t take = std::min<std::size_t>(m_disc_header.size() - position, remaining);
                std::memcpy(out.data() + done, m_disc_header.data() + position, take);
                done += take;
                continue;
            }
            TRY_ASSIGN(std::size_t take, read_piece(position, out.subspan(done)));
            done += take;
        }
        return {};
    }

    // Reads what it can at `position` from one partition hash group or one raw group.
    Result<std::size_t> read_piece(std::uint64_t position, std::span<std::uint8_t> out) {
        const std::uint64_t cluster = position / CLUSTER_SIZE;
        for (std::size_t i = 0; i < m_partitions.size(); ++i) {
            const WiaPartition& p = m_partitions[i];
            if (cluster < p.first_cluster() || cluster - p.first_cluster() >= p.cluster_count()) continue;
            const std::uint64_t relative = cluster - p.first_cluster();
            const std::uint64_t hash_group = relative / CLUSTERS_PER_GROUP;
            if (m_rebuilt_partition != i || m_rebuilt_group != hash_group) {
                m_rebuilt_partition = SIZE_MAX;
                TRY(rebuild_group(i, hash_group, true, m_rebuilt));
                m_rebuilt_partition = i;
                m_rebuilt_group = hash_group;
            }
            std::uint64_t group_disc_start = (p.first_cluster() + hash_group * CLUSTERS_PER_GROUP) * CLUSTER_SIZE;
            std::uint64_t within = position - group_disc_start;
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_rebuilt.size() - within, out.size()));
            std::memcpy(out.data(), m_rebuilt.data() + within, take);
            return take;
        }
        for (const RawEntry& r : m_raw) {
            if (position < r.start || position >= r.end) continue;
            std::uint64_t chunk = (position - r.start) / m_chunk_size;
            std::uint64_t within = (position - r.start) % m_chunk_size;
            TRY_ASSIGN(GroupPtr g, group(static_cast<std::uint32_t>(r.first_group + chunk)));
            if (within >= g->data.size()) return fail(texts::tr("the WIA/RVZ data tables is damaged"));
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(g->data.size() - within, out.size()));
            take = static_cast<std::size_t>(std::min<std::uint64_t>(take, r.end - position));
            std::memcpy(out.data(), g->data.data() + within, take);
            return take;
        }
        return fail(texts::tr("the WIA/RVZ data tables is damaged (part of the disc is not covered)"));
    }
};

// Decodes a table stored with the file's method (no exception lists, no packing).
Result<Bytes> read_table(const WiaBlob& blob, std::uint64_t offset, std::uint64_t stored_size, std::uint64_t size) {
    const FileSource& file = *blob.m_file;
    if (offset > file.size() || stored_size > file.size() - offset) return fail(truncated_image());
    Bytes stored(stored_size);
    TRY(file.read(offset, stored));
    Bytes table(size, 0);
    if (blob.m_method == Method::Purge) {
        TRY(purge_decode(stored, 0, table));
        return table;
    }
    TRY_ASSIGN(auto source,
               make_decompressor(blob.m_method, stored, {blob.m_properties.data(), blob.m_property_size}, size));
    TRY(source->read(table));
    return table;
}

std::string format_name(const WiaBlob& blob) { return blob.m_rvz ? "RVZ" : "WIA"; }

// The two headers: the first with its own SHA-1 and the second's, the second with the disc's facts.
// Returns the second header, at least 0xDC bytes.
Result<Bytes> read_headers(WiaBlob& blob, const FileSource& file) {
    std::uint8_t h1[0x48];
    if (file.size() < sizeof h1) return fail(TOO_SHORT);
    TRY(file.read(0, h1));
    blob.m_rvz = h1[0] == 'R';
    const std::string name = format_name(blob);
    if (sha1({h1, 0x34}) != *reinterpret_cast<const Sha1*>(h1 + 0x34))
        return fail(texts::tr("the {format} header is damaged", {{"format", name}}));
    if (be32(h1 + 0x08) > 0x01000000) {
        return fail(
            texts::tr("this {format} image was written by a newer program in a format version this launcher "
                      "cannot read",
                      {{"format", name}}));
    }
    const std::uint64_t h2_size = be32(h1 + 0x0C);
    if (h2_size < 0x10 || h2_size > 0x1000 || 0x48 + h2_size > file.size())
        return fail(texts::tr("the {format} header is damaged", {{"format", name}}));
    Bytes h2(std::max<std::uint64_t>(h2_size, 0xDC), 0);
    TRY(file.read(0x48, std::span(h2).first(h2_size)));
    if (sha1(std::span(h2).first(h2_size)) != *reinterpret_cast<const Sha1*>(h1 + 0x10)) {
        return fail(texts::tr("the {format} header is damaged", {{"format", name}}));
    }
    blob.m_disc_size = be64(h1 + 0x24);
    if (blob.m_disc_size < 0x80 || blob.m_disc_size > MAX_DISC_SIZE)
        return fail(texts::tr("the {format} header is damaged", {{"format", name}}));

    const std::uint32_t disc_type = be32(&h2[0x00]);
    const std::uint32_t method = be32(&h2[0x04]);
    blob.m_chunk_size = be32(&h2[0x0C]);
    if (disc_type != 1 && disc_type != 2) return fail(texts::tr("the {format} header is damaged", {{"format", name}}));
    const bool method_ok = blob.m_rvz ? (method == 0 || (method >= 2 && method <= 5)) : method <= 4;
    if (!method_ok)
        return fail(
            texts::tr("this {format} image uses a compression method this launcher does not know", {{"format", name}}));
    blob.m_method = static_cast<Method>(method);
    const std::uint64_t chunk = blob.m_chunk_size;
    const bool small_ok = blob.m_rvz && chunk >= 0x8000 && chunk < TWO_MIB && (chunk & (chunk - 1)) == 0;
    if (!(small_ok || (chunk != 0 && chunk % TWO_MIB == 0 && chunk <= MAX_CHUNK_SIZE))) {
        return fail(texts::tr("the {format} header is damaged (unusual chunk size)", {{"format", name}}));
    }
    std::memcpy(blob.m_disc_header.data(), &h2[0x10], 0x80);
    blob.m_property_size = std::min<std::size_t>(h2[0xD4], 7);
    std::memcpy(blob.m_properties.data(), &h2[0xD5], 7);
    return h2;
}

// The partition entries, stored uncompressed with their own SHA-1.
Status read_partitions(WiaBlob& blob, const Bytes& h2) {
    const std::string name = format_name(blob);
    const FileSource& source = *blob.m_file;
    const std::uint32_t partition_count = be32(&h2[0x90]);
    const std::uint64_t entry_size = be32(&h2[0x94]);
    const std::uint64_t partitions_at = be64(&h2[0x98]);
    if (partition_count > MAX_PARTITION_ENTRIES || (partition_count > 0 && (entry_size == 0 || entry_size > 0x1000))) {
        return fail(texts::tr("the {format} partition table is damaged", {{"format", name}}));
    }
    if (partitions_at > source.size() || partition_count * entry_size > source.size() - partitions_at) {
        return fail(truncated_image());
    }
    Bytes partition_bytes(partition_count * entry_size);
    TRY(source.read(partitions_at, partition_bytes));
    if (sha1(partition_bytes) != *reinterpret_cast<const Sha1*>(&h2[0xA0])) {
        return fail(texts::tr("the {format} partition table is damaged", {{"format", name}}));
    }
    const std::uint64_t disc_clusters = (blob.m_disc_size + CLUSTER_SIZE - 1) / CLUSTER_SIZE;
    for (std::uint32_t i = 0; i < partition_count; ++i) {
        std::uint8_t entry[0x30] = {};
        std::memcpy(entry, &partition_bytes[i * entry_size], std::min<std::uint64_t>(entry_size, 0x30));
        WiaPartition p;
        std::memcpy(p.key.data(), entry, 16);
        for (int d = 0; d < 2; ++d) {
            const std::uint8_t* raw = entry + 0x10 + 0x10 * d;
            p.data[d] = DataEntry{be32(raw), be32(raw + 4), be32(raw + 8), be32(raw + 12)};
            if (std::uint64_t{p.data[d].first_cluster} + p.data[d].cluster_count > disc_clusters) {
                return fail(texts::tr("the {format} partition table is damaged", {{"format", name}}));
            }
        }
        if (p.data[1].cluster_count != 0 && std::uint64_t{p.data[1].first_cluster} !=
                                                std::uint64_t{p.data[0].first_cluster} + p.data[0].cluster_count) {
            return fail(texts::tr("the {format} partition table is damaged", {{"format", name}}));
        }
        blob.m_partitions.push_back(p);
    }

    return {};
}

// The group table, compressed with the file's method; the raw data table comes back to be claimed.
Result<Bytes> read_groups(WiaBlob& blob, const Bytes& h2) {
    const std::string name = format_name(blob);
    const std::uint64_t chunk = blob.m_chunk_size;
    const std::uint64_t disc_clusters = (blob.m_disc_size + CLUSTER_SIZE - 1) / CLUSTER_SIZE;
    const std::uint32_t partition_count = static_cast<std::uint32_t>(blob.m_partitions.size());
    const std::uint32_t raw_count = be32(&h2[0xB4]);
    if (raw_count > MAX_RAW_ENTRIES) return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
    TRY_ASSIGN(Bytes raw_table, read_table(blob, be64(&h2[0xB8]), be32(&h2[0xC0]), raw_count * 0x18ull));
    const std::uint64_t group_count = be32(&h2[0xC4]);
    const std::uint64_t group_entry_size = blob.m_rvz ? 12 : 8;
    // Every group holds at least one chunk's worth of some entry; more groups than entries can
    // refer to is damage, and the bound keeps the table's allocation in proportion to the disc.
    const std::uint64_t max_groups = disc_clusters * CLUSTER_SIZE / std::min<std::uint64_t>(chunk, CLUSTER_SIZE * 4) +
                                     2ull * raw_count + 4ull * partition_count + 16;
    if (group_count > max_groups) return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
    TRY_ASSIGN(Bytes group_table, read_table(blob, be64(&h2[0xC8]), be32(&h2[0xD0]), group_count * group_entry_size));
    blob.m_groups.resize(group_count);
    for (std::uint64_t i = 0; i < group_count; ++i) {
        const std::uint8_t* raw = &group_table[i * group_entry_size];
        GroupInfo& g = blob.m_groups[i];
        g.file_offset = std::uint64_t{be32(raw)} << 2;
        std::uint32_t size_word = be32(raw + 4);
        if (blob.m_rvz) {
            g.compressed = (size_word & 0x80000000u) != 0;
            g.stored_size = size_word & 0x7FFFFFFFu;
            g.packed_size = be32(raw + 8);
        } else {
            g.compressed = true;
            g.stored_size = size_word;
        }
    }

    return raw_table;
}

// Gives every group the stretch of the disc its raw or partition entry puts in it; a group claimed
// twice, or one that lies outside the table, is damage.
Status claim_groups(WiaBlob& blob, const Bytes& raw_table) {
    const std::string name = format_name(blob);
    const std::uint64_t chunk = blob.m_chunk_size;
    const std::uint64_t group_count = blob.m_groups.size();
    const std::uint32_t raw_count = static_cast<std::uint32_t>(raw_table.size() / 0x18);
    auto claim = [&](std::uint64_t index, std::uint64_t data_size, std::uint32_t lists,
                     std::uint64_t junk_base) -> Status {
        if (index >= group_count) return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
        GroupInfo& g = blob.m_groups[index];
        if (g.data_size != 0)
            return fail(
                texts::tr("the {format} data tables is damaged", {{"format", name}}));  // two entries sharing a group
        g.data_size = static_cast<std::uint32_t>(data_size);
        g.exception_lists = lists;
        g.junk_base = junk_base;
        if (g.packed_size > 0 && !blob.m_rvz)
            return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
        return {};
    };

    for (std::uint32_t i = 0; i < raw_count; ++i) {
        const std::uint8_t* raw = &raw_table[i * 0x18ull];
        std::uint64_t offset = be64(raw), size = be64(raw + 8);
        RawEntry r{offset / CLUSTER_SIZE * CLUSTER_SIZE, offset + size, be32(raw + 16), be32(raw + 20)};
        if (offset > blob.m_disc_size || size > blob.m_disc_size - offset)
            return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
        if (r.end == r.start) continue;
        const std::uint64_t needed = (r.end - r.start + chunk - 1) / chunk;
        if (r.group_count < needed) return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
        for (std::uint64_t k = 0; k < needed; ++k) {
            std::uint64_t chunk_start = r.start + k * chunk;
            TRY(claim(std::uint64_t{r.first_group} + k, std::min(chunk, r.end - chunk_start), 0, chunk_start));
        }
        blob.m_raw.push_back(r);
    }
    const std::uint64_t cpc = blob.clusters_per_chunk();
    const std::uint32_t lists_per_group = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, chunk / TWO_MIB));
    for (const WiaPartition& p : blob.m_partitions) {
        for (const DataEntry& e : p.data) {
            const std::uint64_t needed = (e.cluster_count + cpc - 1) / cpc;
            if (e.group_count < needed)
                return fail(texts::tr("the {format} partition table is damaged", {{"format", name}}));
            for (std::uint64_t k = 0; k < needed; ++k) {
                std::uint64_t clusters = std::min<std::uint64_t>(cpc, e.cluster_count - k * cpc);
                std::uint64_t base = (e.first_cluster + k * cpc - p.first_cluster()) * CLUSTER_DATA_SIZE;
                TRY(claim(std::uint64_t{e.first_group} + k, clusters * CLUSTER_DATA_SIZE, lists_per_group, base));
            }
        }
    }

    return {};
}

// Reads ahead as far as a few chunks go, within a bounded amount of memory.
void start_group_cache(WiaBlob& blob) {
    const std::size_t read_ahead =
        static_cast<std::size_t>(std::clamp<std::uint64_t>((16ull << 20) / blob.m_chunk_size, 1, 4));
    WiaBlob* self = &blob;
    blob.m_cache = std::make_unique<GroupCache>(
        [self](std::uint32_t index, Bytes buffer) { return self->decode(index, std::move(buffer)); },
        static_cast<std::uint32_t>(blob.m_groups.size()), read_ahead);
}

}  // namespace

Result<std::unique_ptr<Blob>> open_wia(std::unique_ptr<FileSource> file) {
    auto blob = std::make_unique<WiaBlob>();
    TRY_ASSIGN(Bytes h2, read_headers(*blob, *file));
    blob->m_file = std::move(file);
    TRY(read_partitions(*blob, h2));
    TRY_ASSIGN(Bytes raw_table, read_groups(*blob, h2));
    TRY(claim_groups(*blob, raw_table));
    start_group_cache(*blob);
    return blob;
}

}  // namespace quarn::disc_image::detail
