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

// Opens WIA and RVZ images and serves disc reads from their compressed groups. Opening checks the
// headers and tables, gives the groups in use their decoded size and place, and then starts a
// cache that decodes groups on several threads. A read is split among the stored disc header, the
// partitions and the raw areas, whose block readers turn offsets into group numbers and ask the
// cache for them. Raw and decrypted data are copied out of the groups, while full clusters are
// rebuilt with hash blocks and stored exceptions, and encrypted for reads of the disc itself.
constexpr std::uint64_t TWO_MIB = 0x200000;
// Larger chunks than any writer offers; the cap bounds what one group may make us allocate.
constexpr std::uint64_t MAX_CHUNK_SIZE = std::uint64_t{64} << 20;
constexpr std::uint32_t MAX_PARTITION_ENTRIES = 256;
// Checked before the raw table is allocated: 65,536 entries of 0x18 bytes are 1.5 MiB at most.
constexpr std::uint32_t MAX_RAW_ENTRIES = 1u << 16;
// A 2-byte offset followed by the 20 bytes of a SHA-1.
constexpr std::size_t EXCEPTION_SIZE = 22;

// Clusters are counted from the start of the disc, not of the partition. Chunks are counted from
// first_cluster, so their borders need not fall on hash group borders.
struct DataEntry {
    std::uint32_t first_cluster = 0;
    std::uint32_t cluster_count = 0;
    std::uint32_t first_group = 0;
    std::uint32_t group_count = 0;
};

// The second entry goes on where the first ends, so the partition is one unbroken run: entries of
// 64 and 1000 clusters starting at 320 cover clusters 320 to 1383.
struct WiaPartition {
    Key key{};
    DataEntry data[2];
    std::uint64_t first_cluster() const { return data[0].first_cluster; }
    std::uint64_t cluster_count() const { return std::uint64_t{data[0].cluster_count} + data[1].cluster_count; }
};

// An entry stored with offset 0x80 and size 0x4FF80 becomes start 0 and end 0x50000. Its first
// group begins at the cluster boundary, so it also holds the bytes before the stored offset.
struct RawEntry {
    std::uint64_t start = 0;  // rounded down to a cluster boundary
    std::uint64_t end = 0;
    std::uint32_t first_group = 0;
    std::uint32_t group_count = 0;
};

// Everything needed to decode one group on its own (also on the prefetch thread).
struct GroupInfo {
    std::uint64_t file_offset = 0;
    // 0 means the group is all zeros and takes no space in the file.
    std::uint32_t stored_size = 0;
    bool compressed = false;
    // 0 when the data is not packed; otherwise the length of the packed stream before it is
    // expanded to data_size, not counting the exception lists.
    std::uint32_t packed_size = 0;
    std::uint32_t data_size = 0;        // 0 = no entry refers to this group
    std::uint32_t exception_lists = 0;  // 0 for raw data
    std::uint64_t junk_base = 0;        // junk offset of the group's first byte
};

// The offset runs through the hash blocks alone, as if laid end to end for the clusters of one
// list. With 0x400 bytes per hash block, offset 0xC26 is byte 0x26 in the list's fourth cluster.
struct HashException {
    std::uint16_t offset;
    Sha1 hash;
};

// Shared as const once decoded, so several readers can copy from it without the cache's lock. An
// empty inner list means the rebuilt hashes stand as computed.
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
    // Counts decompressed bytes, which tells callers where the exception lists end and how much of
    // a packed stream they have used.
    std::uint64_t consumed() const { return m_consumed; }

private:
    Decompressor& m_source;
    std::uint64_t m_consumed = 0;
};

// The lists stand before the data in the same stream, so they have to be read even when only the
// data is wanted. Each is a 16-bit count and that many entries: two entries take 2 + 2 * 22 = 46
// bytes, and an empty list still takes 2.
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

// Expands runs until `out` is full. Each run starts with a 32-bit word whose top bit tells junk
// from stored bytes and whose other bits give the length: 0x80000200 is 512 bytes of junk, made
// from the 68-byte seed that follows.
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
        // Compared with the room left before anything is written. `produced` never passes
        // out.size(), so the subtraction cannot wrap.
        if (length > out.size() - produced) return fail(texts::tr("the packed data of the RVZ image is damaged"));
        if (junk) {
            std::uint8_t seed[68];
            TRY(cursor.read(seed));
            generator.seed(seed);
            // The seed describes junk from a cluster-sized boundary on, so the generator is moved
            // forward to where the run starts. With junk_base 0x20000 and 0x9000 bytes produced,
            // the position is 0x29000, and 0x1000 bytes are skipped for clusters of 0x8000 bytes.
            generator.skip((junk_base + produced) % CLUSTER_SIZE);
            generator.generate(out.data() + produced, length);
        } else {
            TRY(cursor.read({out.data() + produced, length}));
        }
        produced += length;
        // Besides catching a stream that overruns its stated size, this ends a series of
        // zero-length runs, which use up input without ever filling `out`.
        if (cursor.consumed() - start > packed_size)
            return fail(texts::tr("the packed data of the RVZ image is damaged"));
    }
    return {};
}

// PURGE stores only the non-zero segments of a stream, followed by a SHA-1 of all that precedes.
Status purge_decode(std::span<const std::uint8_t> stored, std::size_t segments_start, Bytes& out) {
    if (stored.size() < segments_start + 20) return fail(texts::tr("the PURGE data of the WIA image is damaged"));
    const std::size_t end = stored.size() - 20;
    // The checksum covers the stored bytes from the very start, so exception lists in front of the
    // segments are checked as well.
    if (sha1(stored.first(end)) != *reinterpret_cast<const Sha1*>(stored.data() + end)) {
        return fail(texts::tr("the WIA image is damaged: a block fails its checksum"));
    }
    // The caller has to clear `out` beforehand, because the gaps between segments are not written
    // here.
    std::size_t position = segments_start;
    while (position < end) {
        if (end - position < 8) return fail(texts::tr("the PURGE data of the WIA image is damaged"));
        // A segment carries its own place in the output: offset 0x100 and size 0x20 fill bytes
        // 0x100 to 0x11F.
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

// A cache of decoded groups with read-ahead on helper threads: decompressing LZMA or Zstandard is
// the cost of reading these images, and groups are independent of each other. A caller asks for a
// run of groups at once, so a large read takes the lock a few times rather than once a group.
// Several callers may ask at once (the hash checks read beside the copy): each decodes the groups
// nobody has started, shared out over the helpers, and waits for those another thread is decoding.
class GroupCache {
public:
    // Decodes a group into the given buffer (a recycled one where possible).
    using Decode = std::function<Result<DecodedGroup>(std::uint32_t, Bytes)>;
    // `decode` is called without the lock and on several threads at once, so it may only read what
    // it shares with others.
    GroupCache(Decode decode, std::uint32_t group_count, std::size_t read_ahead, std::size_t capacity)
        : m_decode(std::move(decode)),
          m_group_count(group_count),
          m_read_ahead(read_ahead),
          m_capacity(capacity),
          m_helpers(READ_AHEAD_HELPERS),
          m_sharers(SHARES - 1) {}
    ~GroupCache() {
        // The helpers' queued tasks find the cache stopped and return; the pools join them first.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }

    // Groups `first` to `first + count - 1`, all below the group count.
    Result<std::vector<GroupPtr>> get(std::uint32_t first, std::uint32_t count) {
        std::unique_lock lock(m_mutex);
        // A run that follows one read just before it reads on ahead.
        if (m_read_ahead > 0 && (first == m_next || (first > 0 && find(first - 1)))) schedule(first + count);
        // One value serves all callers and remembers just the latest run. When two sequential
        // readers take turns, the test above still recognises each as long as its previous group
        // is in the cache.
        m_next = first + count;
        std::vector<GroupPtr> groups(count);
        std::vector<std::optional<Error>> errors(count);
        std::vector<bool> have(count, false), pinned(count, false);
        auto take = [&](std::uint32_t i, const Result<GroupPtr>& result) {
            if (result)
                groups[i] = *result;
            else
                errors[i] = result.error();
            have[i] = true;
        };
        // Each round claims what nobody has started, decodes it unlocked and looks again; it waits
        // only when nothing is left to claim. For groups 5 to 8, with 5 ready, 6 being decoded
        // elsewhere, 7 queued and 8 absent, the first round takes 5, pins 6 and decodes 7 and 8.
        // The next collects 6 or waits for it.
        for (;;) {
            std::vector<std::uint32_t> mine;
            bool others = false;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (have[i]) continue;
                Slot* slot = find(first + i);
                if (!slot) {
                    // Entering the slot as Decoding is the claim: another caller that wants this
                    // group finds it and waits instead of decoding it again. The push may move all
                    // slots, so no Slot pointer is kept across it.
                    m_slots.push_back(Slot{first + i, State::Decoding, {}, ++m_clock});
                    mine.push_back(i);
                } else if (slot->state == State::Queued) {
                    slot->state = State::Decoding;  // not waited for: decoded here
                    mine.push_back(i);
                } else if (slot->state == State::Decoding) {
                    // Held until collected, so that it is not evicted before this caller wakes.
                    if (!pinned[i]) ++slot->pins;
                    pinned[i] = true;
                    others = true;
                } else {
                    // A failed decode is stored like any other result, so later callers get the
                    // same error until the slot is evicted.
                    take(i, slot->result);
                    slot->last_use = ++m_clock;
                    slot->used = true;
                    if (pinned[i]) --slot->pins;
                }
            }
            if (mine.empty() && !others) break;
            if (mine.empty()) {
                // Any finished decode wakes all waiters, so the group wanted here may still be
                // missing; the loop then checks again.
                m_ready.wait(lock);
                continue;
            }
            // decode_one takes m_mutex itself, so holding it across decode_all would deadlock, and
            // other callers could not work meanwhile.
            lock.unlock();
            // What this caller decodes it keeps, whatever others evict meanwhile.
            std::vector<Result<GroupPtr>> decoded = decode_all(first, mine);
            lock.lock();
            for (std::size_t k = 0; k < mine.size(); ++k) take(mine[k], decoded[k]);
        }
        // Done once the results are held in `groups` and the pins are given back, so that this
        // call's own pins do not block eviction.
        evict();
        // Errors are reported only after all groups are collected, so a failure leaves no pin
        // behind. The lowest-numbered failing group decides the error.
        for (std::optional<Error>& error : errors) {
            if (error) return fail(std::move(*error));
        }
        return groups;
    }

private:
    // Read-ahead has its own threads so that a caller's shares never queue behind it.
    static constexpr std::size_t READ_AHEAD_HELPERS = 3;
    static constexpr std::size_t SHARES = 4;
    // Four free buffers are kept whatever their size, and more only while the total stays within
    // this limit. With buffers of 128 KiB that allows 32.
    static constexpr std::size_t FREE_BYTES = 4u << 20;
    // A Queued slot is meant for read-ahead, but a caller may still take it over. A Decoding slot
    // belongs to one thread. A Ready slot has its result, a group or an error, and is the only
    // kind that can be evicted.
    enum class State { Queued, Decoding, Ready };
    struct Slot {
        std::uint32_t index;
        State state;
        Result<GroupPtr> result;
        std::uint64_t last_use;
        // Callers waiting for it to be decoded; handed out at least once.
        std::uint32_t pins = 0;
        bool used = false;
    };

    // Needs the lock held. The pointer is valid only until a slot is added or erased.
    Slot* find(std::uint32_t index) {
        for (Slot& slot : m_slots) {
            if (slot.index == index) return &slot;
        }
        return nullptr;
    }

    // Decodes groups this caller claimed, shared out over the helpers when there are several.
    std::vector<Result<GroupPtr>> decode_all(std::uint32_t first, const std::vector<std::uint32_t>& mine) {
        std::vector<Result<GroupPtr>> results(mine.size(), GroupPtr{});
        const std::size_t shares = std::min(mine.size(), SHARES);
        if (shares == 1) {
            results[0] = decode_one(first + mine[0]);
            return results;
        }
        // Share s takes every fourth group when there are four shares: of 10 groups, share 0
        // decodes 0, 4 and 8, and share 3 decodes 3 and 7. `results` already has its full size and
        // the shares write different elements, so they need no lock.
        run_shares(m_sharers, shares, [&](std::size_t share) {
            for (std::size_t i = share; i < mine.size(); i += shares) results[i] = decode_one(first + mine[i]);
        });
        return results;
    }

    // Call without the lock, for a group whose slot is in state Decoding. The lock is held only to
    // fetch a buffer and to publish the result. A Decoding slot is never evicted, so it is still
    // there when the work is done, though it may have moved and has to be looked up again.
    Result<GroupPtr> decode_one(std::uint32_t index) {
        Bytes buffer;
        {
            std::lock_guard lock(m_mutex);
            buffer = take_buffer();
        }
        Result<DecodedGroup> decoded = m_decode(index, std::move(buffer));
        Result<GroupPtr> result = GroupPtr{};
        if (decoded)
            result = GroupPtr(std::make_shared<DecodedGroup>(std::move(*decoded)));
        else
            result = fail(std::move(decoded).error());
        std::lock_guard lock(m_mutex);
        if (Slot* slot = find(index)) {
            slot->result = result;
            slot->state = State::Ready;
        }
        m_ready.notify_all();
        return result;
    }

    // Needs the lock held, so a helper that starts at once waits in read_ahead until the caller
    // lets go. Groups with a slot in any state are passed over. With 100 groups, a read-ahead of 4
    // and `from` 98, only 98 and 99 are queued.
    void schedule(std::uint32_t from) {
        for (std::size_t k = 0; k < m_read_ahead; ++k) {
            std::uint64_t next = std::uint64_t{from} + k;
            if (next >= m_group_count) break;
            auto n = static_cast<std::uint32_t>(next);
            if (find(n)) continue;
            m_slots.push_back(Slot{n, State::Queued, {}, ++m_clock});
            m_helpers.submit([this, n] { read_ahead(n); });
        }
    }

    void read_ahead(std::uint32_t index) {
        {
            std::lock_guard lock(m_mutex);
            Slot* slot = find(index);
            // A caller may have taken the group over since it was queued, and its slot may even be
            // evicted by now. Testing and changing the state under one lock leaves a single thread
            // to decode it.
            if (m_stop || !slot || slot->state != State::Queued) return;
            slot->state = State::Decoding;
        }
        (void)decode_one(index);
    }

    // Needs the lock held. The buffer keeps its old size and contents, so decode has to resize it
    // and write or clear every byte.
    Bytes take_buffer() {
        if (m_free.empty()) return {};
        Bytes buffer = std::move(m_free.back());
        m_free.pop_back();
        m_free_bytes -= buffer.capacity();
        return buffer;
    }

    // Needs the lock held. It gives up when no slot may go, so the cache can stand above its
    // capacity while slots are queued, being decoded or pinned.
    void evict() {
        while (m_slots.size() > m_capacity) {
            // Groups read ahead and not yet handed out go last: evicting them means decoding them again.
            auto oldest = m_slots.end();
            auto before = [](const Slot& a, const Slot& b) {
                return a.used != b.used ? a.used : a.last_use < b.last_use;
            };
            for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
                if (it->state == State::Ready && it->pins == 0 && (oldest == m_slots.end() || before(*it, *oldest)))
                    oldest = it;
            }
            if (oldest == m_slots.end()) return;
            // Fresh buffers cost a zero fill and page faults on every group; reuse the old ones.
            if (oldest->result && oldest->result->use_count() == 1 &&
                (m_free.size() < 4 || m_free_bytes + (*oldest->result)->data.capacity() <= FREE_BYTES)) {
                // A use count of 1 means that only the slot holds the group, and new holders copy
                // the pointer from the slot under the lock, so no reader can be using the bytes
                // taken here. The cast is valid because decode_one creates the group as non-const.
                Bytes& data = std::const_pointer_cast<DecodedGroup>(*oldest->result)->data;
                m_free_bytes += data.capacity();
                m_free.push_back(std::move(data));
            }
            // A group that a caller still holds only leaves the cache; the caller's pointer keeps
            // its data alive.
            m_slots.erase(oldest);
        }
    }

    Decode m_decode;
    std::uint32_t m_group_count;
    std::size_t m_read_ahead;
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<Slot> m_slots;
    std::vector<Bytes> m_free;
    std::size_t m_free_bytes = 0;
    // Starts at a number that no group index can have, so the first read is not taken for the
    // continuation of a run.
    std::uint32_t m_next = UINT32_MAX;
    // Goes up with each use or new slot, so a smaller last_use means used longer ago.
    std::uint64_t m_clock = 0;
    bool m_stop = false;
    // Last: their threads are joined before the rest of the cache goes.
    TaskPool m_helpers;
    TaskPool m_sharers;
};

class WiaBlob;

// One partition's data, decrypted, in the 0x7C00 bytes each cluster holds. Keeps nothing between
// reads: the hash checks read through it on several threads.
class PartitionData final : public BlockReader {
public:
    PartitionData(WiaBlob& blob, std::size_t partition)
        : BlockReader(CLUSTER_DATA_SIZE, Access::Part), m_blob(blob), m_partition(partition) {}

private:
    std::uint64_t range_end() const override;
    Error past_end() const override {
        return texts::tr("the disc image does not hold the requested part of the game partition");
    }
    std::uint64_t stored_run(std::uint64_t cluster, std::uint64_t most) const override;
    Status read_blocks(std::uint64_t cluster, std::uint64_t within, std::span<std::uint8_t> out) override;

    WiaBlob& m_blob;
    std::size_t m_partition;
};

// One partition's clusters as on disc, a hash group at a time: the hash blocks rebuilt, the stored
// exceptions applied, encrypted again.
class PartitionClusters final : public BlockReader {
public:
    // The block is a full hash group because that is the smallest unit rebuild_group can produce:
    // the hash blocks depend on the data of the group's other clusters too.
    PartitionClusters(WiaBlob& blob, std::size_t partition)
        : BlockReader(CLUSTERS_PER_GROUP * CLUSTER_SIZE, Access::Whole), m_blob(blob), m_partition(partition) {}

private:
    std::uint64_t range_end() const override;
    Status read_blocks(std::uint64_t hash_group, std::uint64_t, std::span<std::uint8_t> out) override;

    WiaBlob& m_blob;
    std::size_t m_partition;
};

// One raw data entry, a chunk at a time from its start.
class RawArea final : public BlockReader {
public:
    RawArea(WiaBlob& blob, const RawEntry& entry, std::uint64_t chunk_size)
        : BlockReader(chunk_size, Access::Part), m_blob(blob), m_entry(entry) {}

private:
    std::uint64_t range_end() const override { return m_entry.end - m_entry.start; }
    std::uint64_t stored_run(std::uint64_t chunk, std::uint64_t most) const override {
        // The chunks left in the area, counting a short last one: 0x50000 bytes in chunks of
        // 0x20000 are 3 chunks, so 2 remain from chunk 1 on.
        return std::min(most, (range_end() + block_size() - 1) / block_size() - chunk);
    }
    Status read_blocks(std::uint64_t chunk, std::uint64_t within, std::span<std::uint8_t> out) override;

    WiaBlob& m_blob;
    RawEntry m_entry;
};

// Copies `out.size()` bytes that start `within` bytes into the first of `groups` and run on
// through the next ones.
Status copy_from_groups(const std::vector<GroupPtr>& groups, std::uint64_t within, std::span<std::uint8_t> out) {
    // Only the first group is entered partway. With groups of 100 bytes, `within` 70 and 50 bytes
    // wanted, 30 come from the first and 20 from the start of the second. Groups that run out
    // early are an error, not a short read.
    std::size_t done = 0;
    for (const GroupPtr& g : groups) {
        if (done == out.size()) break;
        if (within >= g->data.size()) return fail(texts::tr("the WIA/RVZ data tables is damaged"));
        std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(g->data.size() - within, out.size() - done));
        std::memcpy(out.data() + done, g->data.data() + within, take);
        done += take;
        within = 0;
    }
    if (done < out.size()) return fail(texts::tr("the WIA/RVZ data tables is damaged"));
    return {};
}

class WiaBlob final : public Blob {
public:
    bool m_rvz = false;
    Method m_method = Method::None;
    std::uint64_t m_chunk_size = 0;
    std::uint64_t m_disc_size = 0;
    // The first 0x80 bytes of the disc, which the second header stores; read_piece serves them
    // from here and not from a group.
    std::array<std::uint8_t, 0x80> m_disc_header{};
    std::array<std::uint8_t, 7> m_properties{};
    std::size_t m_property_size = 0;
    std::vector<WiaPartition> m_partitions;
    std::vector<RawEntry> m_raw;
    std::vector<GroupInfo> m_groups;
    std::unique_ptr<FileSource> m_file;
    // Has to stay declared after m_file and m_groups. Members are destroyed in reverse order, so
    // the cache joins its helper threads while the file and the table they decode from still
    // exist.
    std::unique_ptr<GroupCache> m_cache;
    std::vector<std::unique_ptr<PartitionData>> m_partition_data;
    std::vector<std::unique_ptr<PartitionClusters>> m_partition_clusters;
    std::vector<std::unique_ptr<RawArea>> m_raw_areas;
    Aes m_aes;

    Container container() const override { return m_rvz ? Container::Rvz : Container::Wia; }
    // The plain-cluster path keeps nothing of its own between calls; the group cache takes several callers.
    bool concurrent_plain_reads() const override { return true; }
    std::uint64_t disc_size() const override { return m_disc_size; }

    // 64 for a 2 MiB chunk with 32 KiB clusters. read_headers accepts no chunk below 0x8000 bytes,
    // so this is at least 1 and can be divided by.
    std::uint64_t clusters_per_chunk() const { return m_chunk_size / CLUSTER_SIZE; }

    // Runs on several threads at once, so it uses only members that stay fixed after opening. A
    // group is stored as its exception lists followed by the data, which may be packed.
    Result<DecodedGroup> decode(std::uint32_t index, Bytes buffer) const {
        const GroupInfo& info = m_groups[index];
        DecodedGroup group;
        group.data = std::move(buffer);
        group.data.resize(info.data_size);
        // The buffer may be a recycled one, so the zeros have to be written. The lists are created
        // empty and not left out, because rebuild_group treats a missing list as damage.
        if (info.stored_size == 0) {
            std::fill(group.data.begin(), group.data.end(), 0);
            group.lists.resize(info.exception_lists);
            return group;
        }
        // Checked before `stored` grows, so a damaged size cannot ask for more memory than the
        // file is long. The first test keeps the subtraction from wrapping.
        if (info.file_offset > m_file->size() || info.stored_size > m_file->size() - info.file_offset) {
            return fail(truncated_image());
        }
        // One buffer per thread: decodes running side by side do not share it, and its capacity is
        // reused from group to group.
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
            // Uncompressed lists are padded to a multiple of 4 before the data. One empty list
            // uses 2 bytes, so the data starts at 4; one entry makes 24 bytes and needs no
            // padding. Raw groups have no lists and start at 0.
            payload_start = static_cast<std::size_t>((cursor.consumed() + 3) & ~std::uint64_t{3});
            if (payload_start > stored.size()) return fail(texts::tr("the WIA/RVZ data is damaged"));
            if (m_method == Method::Purge && info.compressed) {
                // purge_decode writes only the stored segments, so the zeros between them, in a
                // buffer that may hold old data, come from here.
                std::fill(group.data.begin(), group.data.end(), 0);
                TRY(purge_decode(stored, payload_start, group.data));
                return group;
            }
            TRY_ASSIGN(source, make_decompressor(Method::None, std::span(stored).subspan(payload_start), {}, 0));
        } else {
            // The most the stream can rightly expand to: the payload and, for each list, a count
            // and 65,535 entries, which is 2 + 65,535 * 22 = 1,441,772 bytes.
            std::uint64_t limit = payload_size + info.exception_lists * (2 + 0xFFFFull * EXCEPTION_SIZE);
            TRY_ASSIGN(source, make_decompressor(m_method, stored, {m_properties.data(), m_property_size}, limit));
        }
        StreamCursor cursor(*source);
        // In a compressed group the lists and the data share one stream without padding, so the
        // cursor just reads on into the data. Uncompressed lists were read above, and `source`
        // starts behind them.
        if (!uncompressed) TRY(read_exception_lists(cursor, info.exception_lists, group));
        if (info.packed_size != 0) {
            TRY(unpack_junk(cursor, info.packed_size, info.junk_base, group.data));
        } else {
            TRY(cursor.read(group.data));
        }
        return group;
    }

    Result<std::vector<GroupPtr>> groups(std::uint64_t first, std::uint64_t count) {
        return m_cache->get(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count));
    }

    // Callers name a partition by the disc offset of its data. Only the exact start matches; an
    // offset inside the partition finds nothing.
    std::optional<std::size_t> partition_at(std::uint64_t data_start) const {
        for (std::size_t i = 0; i < m_partitions.size(); ++i) {
            if (m_partitions[i].first_cluster() * CLUSTER_SIZE == data_start) return i;
        }
        return std::nullopt;
    }

    bool has_decrypted_path(std::uint64_t data_start) const override { return partition_at(data_start).has_value(); }

    // The data entry holding absolute cluster `cluster` of a partition.
    static const DataEntry* entry_of(const WiaPartition& p, std::uint64_t cluster) {
        for (const DataEntry& e : p.data) {
            // The difference is taken only once `cluster` is known not to be below the entry. An
            // entry without clusters matches nothing.
            if (cluster >= e.first_cluster && cluster - e.first_cluster < e.cluster_count) return &e;
        }
        return nullptr;
    }

    // The chunks holding absolute clusters `first` to `first + count - 1` of a partition, each with
    // its first cluster: one turn of the cache for each data entry they lie in.
    struct Chunk {
        GroupPtr group;
        std::uint64_t first_cluster;
    };
    Result<std::vector<Chunk>> chunks(const WiaPartition& p, std::uint64_t first, std::uint64_t count) {
        std::vector<Chunk> found;
        const std::uint64_t cpc = clusters_per_chunk();
        for (std::uint64_t cluster = first; cluster < first + count;) {
            const DataEntry* e = entry_of(p, cluster);
            if (!e) return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
            // `last` is inclusive and stops at the entry's end. For an entry at cluster 100 with
            // 64 clusters per chunk, clusters 150 to 249 give `from` = 50 / 64 = 0 and `to` = 149
            // / 64 = 2, so the chunks start at clusters 100, 164 and 228.
            const std::uint64_t last = std::min<std::uint64_t>(first + count, e->first_cluster + e->cluster_count) - 1;
            const std::uint64_t from = (cluster - e->first_cluster) / cpc, to = (last - e->first_cluster) / cpc;
            TRY_ASSIGN(std::vector<GroupPtr> gs, groups(e->first_group + from, to - from + 1));
            for (std::uint64_t k = from; k <= to; ++k)
                found.push_back(Chunk{std::move(gs[k - from]), e->first_cluster + k * cpc});
            cluster = last + 1;
        }
        return found;
    }

    Status read_decrypted(std::uint64_t data_start, std::uint64_t offset, std::span<std::uint8_t> out) override {
        auto i = partition_at(data_start);
        if (!i) return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
        return m_partition_data[*i]->read_range(offset, out);
    }

    // Rebuilds the hash blocks of one hash group from the decrypted data, applies the stored hash
    // exceptions, and leaves the clusters plain (encrypt = false) or as on disc. `out` holds at least
    // the group's clusters.
    Status rebuild_group(std::size_t partition, std::uint64_t hash_group, bool encrypt, std::span<std::uint8_t> out) {
        const WiaPartition& p = m_partitions[partition];
        const std::uint64_t first = hash_group * CLUSTERS_PER_GROUP;
        // The last hash group may be short: in a partition of 100 clusters, group 1 starts at
        // cluster 64 and has 36.
        const std::uint64_t count = std::min<std::uint64_t>(CLUSTERS_PER_GROUP, p.cluster_count() - first);
        // One turn of the cache gives both the data and the exception lists: a second turn could find
        // the groups evicted by other callers and decode them again.
        std::uint8_t* const base = out.data();
        // From here on clusters are absolute, like those in the data entries. Positions in `out`
        // are relative to group_start.
        const std::uint64_t group_start = p.first_cluster() + first, group_end = group_start + count;
        TRY_ASSIGN(std::vector<Chunk> held, chunks(p, group_start, count));
        for (const Chunk& chunk : held) {
            const std::uint64_t from = std::max(group_start, chunk.first_cluster);
            const std::uint64_t to = std::min(group_end, chunk.first_cluster + clusters_per_chunk());
            for (std::uint64_t cluster = from; cluster < to; ++cluster) {
                const std::uint64_t at = (cluster - chunk.first_cluster) * CLUSTER_DATA_SIZE;
                if (chunk.group->data.size() < at + CLUSTER_DATA_SIZE)
                    return fail(texts::tr("the WIA/RVZ data tables is damaged"));
                // The chunk holds data without hash blocks, while `out` leaves room for them. If
                // both start at the same cluster, cluster 2 moves from 2 * 0x7C00 = 0xF800 to 2 *
                // 0x8000 + 0x400 = 0x10400.
                std::uint8_t* const target = base + (cluster - group_start) * CLUSTER_SIZE;
                std::memset(target, 0, CLUSTER_HASH_SIZE);
                std::memcpy(target + CLUSTER_HASH_SIZE, chunk.group->data.data() + at, CLUSTER_DATA_SIZE);
            }
        }
        // Clears what a short last group leaves over in a full-size `out`. When `out` fits the
        // clusters exactly, the length is 0.
        std::memset(base + count * CLUSTER_SIZE, 0, out.size() - count * CLUSTER_SIZE);
        // Needs the data of all clusters in place, and has to run before the exceptions, which
        // replace single hashes in its result.
        build_group_hashes(base, count);

        for (const Chunk& chunk : held) {
            // Each exception list covers 64 clusters of its chunk.
            const std::uint64_t from = std::max(group_start, chunk.first_cluster);
            const std::uint64_t to = std::min(group_end, chunk.first_cluster + clusters_per_chunk());
            for (std::uint64_t list = (from - chunk.first_cluster) / CLUSTERS_PER_GROUP;
                 list <= (to - 1 - chunk.first_cluster) / CLUSTERS_PER_GROUP; ++list) {
                if (list >= chunk.group->lists.size()) return fail(texts::tr("the WIA/RVZ data tables is damaged"));
                const std::uint64_t list_base = chunk.first_cluster + list * CLUSTERS_PER_GROUP;
                for (const HashException& e : chunk.group->lists[list]) {
                    for (std::size_t k = 0; k < 20; ++k) {
                        // Dividing by the hash block size gives the cluster and the remainder the
                        // byte: 0xC26 is cluster 3, byte 0x26. Chunks start where their data entry
                        // does, so a list can reach into a neighbouring hash group; those bytes
                        // are skipped here and applied when that group is rebuilt.
                        std::uint64_t o = std::uint64_t{e.offset} + k;
                        std::uint64_t target = list_base + o / CLUSTER_HASH_SIZE;
                        if (target < group_start || target >= group_end) continue;
                        out[(target - group_start) * CLUSTER_SIZE + o % CLUSTER_HASH_SIZE] = e.hash[k];
                    }
                }
            }
        }
        // Comes last, because the hash blocks are encrypted too and must already contain the
        // exceptions.
        if (encrypt) {
            for (std::uint64_t c = 0; c < count; ++c) encrypt_cluster(m_aes, p.key, base + c * CLUSTER_SIZE);
        }
        return {};
    }

    Status read_plain_clusters(std::uint64_t data_start, std::uint64_t first_cluster,
                               std::span<std::uint8_t> out) override {
        auto which = partition_at(data_start);
        // Accepts whole clusters only and checks the full range before any work. The count is
        // compared by subtraction, so a huge first_cluster cannot wrap. An empty `out` within
        // range succeeds and reads nothing.
        if (!which || out.size() % CLUSTER_SIZE != 0 || first_cluster > m_partitions[*which].cluster_count() ||
            out.size() / CLUSTER_SIZE > m_partitions[*which].cluster_count() - first_cluster) {
            return fail(texts::tr("the disc image does not hold the requested part of the game partition"));
        }
        Bytes plain;
        for (std::uint64_t c = 0; c < out.size() / CLUSTER_SIZE;) {
            const std::uint64_t cluster = first_cluster + c;
            const std::uint64_t hash_group = cluster / CLUSTERS_PER_GROUP;
            const std::uint64_t within = cluster - hash_group * CLUSTERS_PER_GROUP;
            const std::uint64_t in_group =
                std::min(CLUSTERS_PER_GROUP, m_partitions[*which].cluster_count() - hash_group * CLUSTERS_PER_GROUP);
            // In a large partition, 100 clusters from cluster 70 on take 58 from hash group 1,
            // entered 6 clusters in, and then 42 from the start of group 2.
            const std::uint64_t take = std::min(in_group - within, out.size() / CLUSTER_SIZE - c);
            std::span<std::uint8_t> target = out.subspan(c * CLUSTER_SIZE, take * CLUSTER_SIZE);
            if (within == 0 && take == in_group) {
                TRY(rebuild_group(*which, hash_group, false, target));  // whole groups straight to the caller
            } else {
                // Even one cluster needs its full group rebuilt, so the group goes into a buffer
                // of its own and the wanted part is copied out.
                plain.resize(in_group * CLUSTER_SIZE);
                TRY(rebuild_group(*which, hash_group, false, plain));
                std::memcpy(target.data(), plain.data() + within * CLUSTER_SIZE, target.size());
            }
            c += take;
        }
        return {};
    }

    // The disc header, then the partitions' clusters or the raw areas, whichever holds each piece.
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > m_disc_size || out.size() > m_disc_size - offset) return fail(truncated_image());
        std::size_t done = 0;
        while (done < out.size()) {
            // read_piece returns at least one byte or an error, so the loop moves on each time. A
            // read that crosses from a partition into a raw area takes one turn for each.
            TRY_ASSIGN(std::size_t take, read_piece(offset + done, out.subspan(done)));
            done += take;
        }
        return {};
    }

    Result<std::size_t> read_piece(std::uint64_t position, std::span<std::uint8_t> out) {
        // Has to come before the areas: a raw area whose start was rounded down to 0 covers these
        // bytes as well, and the stored header is the copy to use.
        if (position < m_disc_header.size()) {
            std::size_t take = std::min<std::size_t>(m_disc_header.size() - position, out.size());
            std::memcpy(out.data(), m_disc_header.data() + position, take);
            return take;
        }
        const std::uint64_t cluster = position / CLUSTER_SIZE;
        for (std::size_t i = 0; i < m_partitions.size(); ++i) {
            const WiaPartition& p = m_partitions[i];
            if (cluster < p.first_cluster() || cluster - p.first_cluster() >= p.cluster_count()) continue;
            const std::uint64_t start = p.first_cluster() * CLUSTER_SIZE;
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(start + p.cluster_count() * CLUSTER_SIZE - position, out.size()));
            TRY(m_partition_clusters[i]->read_range(position - start, out.first(take)));
            return take;
        }
        for (std::size_t i = 0; i < m_raw.size(); ++i) {
            const RawEntry& r = m_raw[i];
            if (position < r.start || position >= r.end) continue;
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(r.end - position, out.size()));
            TRY(m_raw_areas[i]->read_range(position - r.start, out.first(take)));
            return take;
        }
        return fail(texts::tr("the WIA/RVZ data tables is damaged (part of the disc is not covered)"));
    }
};

// Counted in decrypted bytes without hash blocks: 100 clusters are 100 * 0x7C00 = 3,174,400 bytes.
std::uint64_t PartitionData::range_end() const {
    return m_blob.m_partitions[m_partition].cluster_count() * CLUSTER_DATA_SIZE;
}

// A run ends with its data entry: the next one lies in other groups.
std::uint64_t PartitionData::stored_run(std::uint64_t cluster, std::uint64_t most) const {
    const WiaPartition& p = m_blob.m_partitions[m_partition];
    const DataEntry* e = WiaBlob::entry_of(p, p.first_cluster() + cluster);
    // The clusters left in the entry: from cluster 150 in an entry of 100 clusters starting at
    // 100, that is 50. Clusters inside the partition have an entry, since read_partitions allows
    // no gap between the two.
    return e ? std::min<std::uint64_t>(most, e->first_cluster + e->cluster_count - (p.first_cluster() + cluster)) : 1;
}

Status PartitionData::read_blocks(std::uint64_t cluster, std::uint64_t within, std::span<std::uint8_t> out) {
    const WiaPartition& p = m_blob.m_partitions[m_partition];
    const std::uint64_t first = p.first_cluster() + cluster;
    // Counted from the start of the first cluster and rounded up: 0x1000 bytes from `within`
    // 0x7000 reach into a second cluster of 0x7C00 bytes, so 2.
    const std::uint64_t count = (within + out.size() + CLUSTER_DATA_SIZE - 1) / CLUSTER_DATA_SIZE;
    TRY_ASSIGN(auto held, m_blob.chunks(p, first, count));
    std::vector<GroupPtr> groups;
    for (auto& chunk : held) groups.push_back(std::move(chunk.group));
    // The first cluster may lie deep in its chunk, so its distance from the chunk's start is
    // added: cluster 150 in a chunk starting at 100 begins 50 * 0x7C00 bytes in.
    return copy_from_groups(groups, (first - held.front().first_cluster) * CLUSTER_DATA_SIZE + within, out);
}

std::uint64_t PartitionClusters::range_end() const {
    return m_blob.m_partitions[m_partition].cluster_count() * CLUSTER_SIZE;
}

Status PartitionClusters::read_blocks(std::uint64_t hash_group, std::uint64_t, std::span<std::uint8_t> out) {
    // Goes block by block, each a full hash group in size. For the partition's short last group,
    // rebuild_group fills the rest with zeros.
    for (std::uint64_t k = 0; k < out.size() / block_size(); ++k)
        TRY(m_blob.rebuild_group(m_partition, hash_group + k, true, out.subspan(k * block_size(), block_size())));
    return {};
}

// The entry's groups follow each other in chunk order, so chunk n is group first_group + n. A read
// of 0x200 bytes that starts 0x1FF00 bytes into a chunk of 0x20000 needs two groups.
Status RawArea::read_blocks(std::uint64_t chunk, std::uint64_t within, std::span<std::uint8_t> out) {
    const std::uint64_t count = (within + out.size() + block_size() - 1) / block_size();
    TRY_ASSIGN(std::vector<GroupPtr> groups, m_blob.groups(m_entry.first_group + chunk, count));
    return copy_from_groups(groups, within, out);
}

// Decodes a table stored with the file's method (no exception lists, no packing).
Result<Bytes> read_table(const WiaBlob& blob, std::uint64_t offset, std::uint64_t stored_size, std::uint64_t size) {
    const FileSource& file = *blob.m_file;
    if (offset > file.size() || stored_size > file.size() - offset) return fail(truncated_image());
    Bytes stored(stored_size);
    TRY(file.read(offset, stored));
    // Starts as zeros because PURGE leaves zero stretches out. A table has no exception lists in
    // front, so its segments start at 0.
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
    // The hash covers the first 0x34 bytes, and with them the size and SHA-1 of the second header.
    // No size from the header is used before it matches.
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
    // A short second header is filled up with zeros to 0xDC bytes, so reads at fixed offsets, up
    // to the properties at 0xD5 to 0xDB, stay inside the buffer and absent fields count as 0. The
    // checksum covers the stored bytes only.
    Bytes h2(std::max<std::uint64_t>(h2_size, 0xDC), 0);
    TRY(file.read(0x48, std::span(h2).first(h2_size)));
    if (sha1(std::span(h2).first(h2_size)) != *reinterpret_cast<const Sha1*>(h1 + 0x10)) {
        return fail(texts::tr("the {format} header is damaged", {{"format", name}}));
    }
    blob.m_disc_size = be64(h1 + 0x24);
    // The lower limit is the size of m_disc_header, so a disc is never shorter than the header
    // served for it.
    if (blob.m_disc_size < 0x80 || blob.m_disc_size > MAX_DISC_SIZE)
        return fail(texts::tr("the {format} header is damaged", {{"format", name}}));

    const std::uint32_t disc_type = be32(&h2[0x00]);
    const std::uint32_t method = be32(&h2[0x04]);
    blob.m_chunk_size = be32(&h2[0x0C]);
    if (disc_type != 1 && disc_type != 2) return fail(texts::tr("the {format} header is damaged", {{"format", name}}));
    // Method 1, PURGE, occurs only in WIA, and method 5, Zstandard, only in RVZ. The test also
    // keeps the cast below to known methods.
    const bool method_ok = blob.m_rvz ? (method == 0 || (method >= 2 && method <= 5)) : method <= 4;
    if (!method_ok)
        return fail(
            texts::tr("this {format} image uses a compression method this launcher does not know", {{"format", name}}));
    blob.m_method = static_cast<Method>(method);
    const std::uint64_t chunk = blob.m_chunk_size;
    // RVZ allows powers of two from 32 KiB to 1 MiB, and both formats allow multiples of 2 MiB. So
    // 128 KiB is fine for RVZ but not for WIA, while 6 MiB is fine for both.
    const bool small_ok = blob.m_rvz && chunk >= 0x8000 && chunk < TWO_MIB && (chunk & (chunk - 1)) == 0;
    if (!(small_ok || (chunk != 0 && chunk % TWO_MIB == 0 && chunk <= MAX_CHUNK_SIZE))) {
        return fail(texts::tr("the {format} header is damaged (unusual chunk size)", {{"format", name}}));
    }
    std::memcpy(blob.m_disc_header.data(), &h2[0x10], 0x80);
    // The length comes from the file and is cut to the 7 bytes that m_properties can hold.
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
    // Rounded up, so that an entry may include a last cluster that the disc fills only in part.
    const std::uint64_t disc_clusters = (blob.m_disc_size + CLUSTER_SIZE - 1) / CLUSTER_SIZE;
    for (std::uint32_t i = 0; i < partition_count; ++i) {
        // Cleared first, so that fields missing from a shorter entry count as 0 and an absent
        // second data entry is simply empty. Longer entries are cut to the 0x30 bytes used here.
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
        // cluster_count() and the offsets in claim_groups treat the partition as one unbroken run,
        // so a gap or overlap between its entries is refused. The start of an empty second entry
        // does not matter.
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
    // An RVZ entry has a third word, the packed size.
    const std::uint64_t group_entry_size = blob.m_rvz ? 12 : 8;
    // Every group holds at least one chunk's worth of some entry; more groups than entries can
    // refer to is damage, and the bound keeps the table's allocation in proportion to the disc.
    const std::uint64_t max_groups = disc_clusters * CLUSTER_SIZE / std::min<std::uint64_t>(chunk, CLUSTER_SIZE * 4) +
                                     2ull * raw_count + 4ull * partition_count + 16;
    // Has to come before the table is read, because the memory for the table and for m_groups
    // follows from this count.
    if (group_count > max_groups) return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
    TRY_ASSIGN(Bytes group_table, read_table(blob, be64(&h2[0xC8]), be32(&h2[0xD0]), group_count * group_entry_size));
    blob.m_groups.resize(group_count);
    for (std::uint64_t i = 0; i < group_count; ++i) {
        const std::uint8_t* raw = &group_table[i * group_entry_size];
        GroupInfo& g = blob.m_groups[i];
        // Offsets are stored in units of 4 bytes, so 32 bits reach 16 GiB: 0x00010000 means byte
        // 0x40000. Widened first so that the shift loses no bits.
        g.file_offset = std::uint64_t{be32(raw)} << 2;
        std::uint32_t size_word = be32(raw + 4);
        // RVZ marks each group on its own: size word 0x80001000 is a compressed group of 0x1000
        // stored bytes. In WIA the full word is the size, each group uses the file's method, and
        // packed_size stays 0.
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
    // Adds what the group table itself does not say. data_size also marks a group as taken: a
    // claim has at least one byte, so a non-zero size means an earlier entry has it. Refusing
    // repeats bounds the loops below too, as no more claims can succeed than there are groups.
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
        // With damaged values offset + size may wrap; the test that follows refuses them before
        // `r` is used.
        RawEntry r{offset / CLUSTER_SIZE * CLUSTER_SIZE, offset + size, be32(raw + 16), be32(raw + 20)};
        if (offset > blob.m_disc_size || size > blob.m_disc_size - offset)
            return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
        if (r.end == r.start) continue;
        // Counted from the rounded start: 0 to 0x50000 in chunks of 0x20000 needs 3 groups, the
        // last with 0x10000 bytes. An entry may name more groups than it needs; the extra ones
        // stay unclaimed.
        const std::uint64_t needed = (r.end - r.start + chunk - 1) / chunk;
        if (r.group_count < needed) return fail(texts::tr("the {format} data tables is damaged", {{"format", name}}));
        for (std::uint64_t k = 0; k < needed; ++k) {
            std::uint64_t chunk_start = r.start + k * chunk;
            TRY(claim(std::uint64_t{r.first_group} + k, std::min(chunk, r.end - chunk_start), 0, chunk_start));
        }
        blob.m_raw.push_back(r);
    }
    const std::uint64_t cpc = blob.clusters_per_chunk();
    // One list for every 64 clusters: a chunk of 6 MiB has 3, and chunks of 2 MiB or less have 1.
    const std::uint32_t lists_per_group = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, chunk / TWO_MIB));
    for (const WiaPartition& p : blob.m_partitions) {
        for (const DataEntry& e : p.data) {
            const std::uint64_t needed = (e.cluster_count + cpc - 1) / cpc;
            if (e.group_count < needed)
                return fail(texts::tr("the {format} partition table is damaged", {{"format", name}}));
            for (std::uint64_t k = 0; k < needed; ++k) {
                // With 64 clusters per chunk, an entry of 100 clusters needs two groups, of 64 and
                // 36 clusters, which decode to 0x1F0000 and 0x117000 bytes.
                std::uint64_t clusters = std::min<std::uint64_t>(cpc, e.cluster_count - k * cpc);
                // Junk in a partition is placed by its offset in the decrypted data, while raw
                // areas use the disc offset. With 64 clusters per chunk, the second group of the
                // first entry starts at 64 * 0x7C00 = 0x1F0000.
                std::uint64_t base = (e.first_cluster + k * cpc - p.first_cluster()) * CLUSTER_DATA_SIZE;
                TRY(claim(std::uint64_t{e.first_group} + k, clusters * CLUSTER_DATA_SIZE, lists_per_group, base));
            }
        }
    }

    return {};
}

// Reads ahead 4 MiB (one read of the preparation) and keeps as much again behind; a group is at least one chunk.
void start_group_cache(WiaBlob& blob) {
    // Counted in groups: chunks of 128 KiB give 32 and a capacity of 66, chunks of 2 MiB give 2
    // and a capacity of 6. The limits give chunks above 4 MiB one group ahead and hold chunks of
    // 32 KiB at 32 groups, which is 1 MiB.
    const std::size_t read_ahead =
        static_cast<std::size_t>(std::clamp<std::uint64_t>((4ull << 20) / blob.m_chunk_size, 1, 32));
    // A plain pointer is enough: the cache belongs to the blob, and handing on the unique_ptr does
    // not move the blob itself.
    WiaBlob* self = &blob;
    blob.m_cache = std::make_unique<GroupCache>(
        [self](std::uint32_t index, Bytes buffer) { return self->decode(index, std::move(buffer)); },
        static_cast<std::uint32_t>(blob.m_groups.size()), read_ahead, 2 * read_ahead + 2);
    // The readers are found by the same index as their partition or raw entry, so both lists have
    // to be complete here and keep their order afterwards.
    for (std::size_t i = 0; i < blob.m_partitions.size(); ++i) {
        blob.m_partition_data.push_back(std::make_unique<PartitionData>(blob, i));
        blob.m_partition_clusters.push_back(std::make_unique<PartitionClusters>(blob, i));
    }
    for (const RawEntry& r : blob.m_raw)
        blob.m_raw_areas.push_back(std::make_unique<RawArea>(blob, r, blob.m_chunk_size));
}

}  // namespace

// Each step needs what the one before it left in the blob: the headers give the method and chunk
// size, the partitions count towards the limit on groups, and claim_groups needs the group table.
// A step that fails ends the opening, and the half-filled blob is destroyed with the file it owns.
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
