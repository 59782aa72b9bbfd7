// The hash-tree check of clusters as they are read: every cluster's H0 hashes against its data,
// its H0 table against its H1 slot, its H1 table against its H2 slot and its H2 table against the
// H3 table. Readers of encrypted clusters check each one right after decrypting it, while it is in
// the core's cache; containers that give whole rebuilt hash groups hand them to helper threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "disc_image/file_system.h"
#include "platform/system.h"

namespace quarn::disc_image::detail {

namespace {

// Only whole hash groups of containers that rebuild them come here, each made on a helper thread
// (its container's decoding buffers with it): six groups in flight keep the helpers busy, and a
// preparation from such a container under 100 MB.
constexpr std::size_t MAX_BYTES_IN_FLIGHT = 12u << 20;
// Buffers go back and forth between the reader and the helpers: fresh ones would cost a mapping,
// page faults and zeroing each (a large allocation is its own mapping), more than the copy itself.
constexpr std::size_t MAX_SPARE_BUFFERS = 256;

std::size_t helper_threads() {
    unsigned cores = platform::usable_processors();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 8);
}

bool same_digest(const Sha1& digest, const std::uint8_t* stored) { return std::memcmp(digest.data(), stored, 20) == 0; }

}  // namespace

std::optional<ClusterProblem> check_cluster(const std::uint8_t* hash_block, const std::uint8_t* data,
                                            std::uint64_t index, const std::uint8_t* h3_entry) {
    Sha1 h0[31];
    platform::sha1_each(data, 31, 0x400, h0);
    for (int b = 0; b < 31; ++b) {
        if (!same_digest(h0[b], hash_block + b * 20)) {
            return ClusterProblem{b, "its H0 hash of data block " + std::to_string(b) + " does not match the data"};
        }
    }
    if (!same_digest(sha1({hash_block, 0x26C}), hash_block + 0x280 + (index % 8) * 20)) {
        return ClusterProblem{-1, "its H1 hash does not match its H0 table"};
    }
    if (!same_digest(sha1({hash_block + 0x280, 0xA0}), hash_block + 0x340 + ((index / 8) % 8) * 20)) {
        return ClusterProblem{-1, "its H2 hash does not match its H1 table"};
    }
    if (!same_digest(sha1({hash_block + 0x340, 0xA0}), h3_entry)) {
        return ClusterProblem{-1, "its H2 table does not match the H3 table"};
    }
    return std::nullopt;
}

namespace {

// What is wrong with the cluster numbered `index` of the partition, if anything.
std::optional<DiscDamage> damage_of(const Bytes& h3, std::uint64_t data_start, std::uint64_t index,
                                    const std::uint8_t* hash_block, const std::uint8_t* data) {
    std::uint64_t group = index / CLUSTERS_PER_GROUP;
    if (group * 20 + 20 > h3.size()) {
        return DiscDamage{data_start + index * CLUSTER_SIZE, index * CLUSTER_DATA_SIZE, CLUSTER_DATA_SIZE, false,
                          "the partition holds more clusters than its H3 table covers"};
    }
    auto problem = check_cluster(hash_block, data, index, &h3[group * 20]);
    if (!problem) return std::nullopt;
    DiscDamage d;
    d.detail = "cluster " + std::to_string(index) + " (hash group " + std::to_string(group) + ", cluster " +
               std::to_string(index % CLUSTERS_PER_GROUP) + " of it): " + problem->text;
    d.disc_offset = data_start + index * CLUSTER_SIZE;
    d.data_offset = index * CLUSTER_DATA_SIZE;
    d.data_size = CLUSTER_DATA_SIZE;
    if (problem->data_block >= 0) {
        d.disc_offset += CLUSTER_HASH_SIZE + std::uint64_t(problem->data_block) * 0x400;
        d.data_offset += std::uint64_t(problem->data_block) * 0x400;
        d.data_size = 0x400;
    }
    return d;
}

}  // namespace

// The pool is the last member: destroying it joins the helpers before anything they use goes.
struct ClusterChecker::Shared {
    Shared(Bytes table, std::uint64_t start) : h3(std::move(table)), data_start(start) {}
    Bytes h3;
    std::uint64_t data_start;
    std::mutex mutex;
    std::condition_variable changed;
    // One flag per cluster, set once: the readers claim clusters from several threads without a lock.
    std::unique_ptr<std::atomic<bool>[]> claimed;
    std::uint64_t clusters = 0;
    std::vector<Bytes> spare;
    std::size_t bytes_in_flight = 0;
    std::size_t checks_in_flight = 0;
    std::optional<DiscDamage> damage;
    TaskPool pool{helper_threads()};

    void check(const std::vector<std::uint64_t>& clusters, Bytes& bytes) {
        std::optional<DiscDamage> found;
        for (std::size_t i = 0; i < clusters.size() && !found; ++i) {
            const std::uint8_t* cluster = bytes.data() + i * CLUSTER_SIZE;
            found = damage_of(h3, data_start, clusters[i], cluster, cluster + CLUSTER_HASH_SIZE);
        }
        std::lock_guard lock(mutex);
        if (found) keep_first(std::move(*found));
        bytes_in_flight -= bytes.size();
        --checks_in_flight;
        if (spare.size() < MAX_SPARE_BUFFERS) spare.push_back(std::move(bytes));
        changed.notify_all();
    }

    // Clusters whose plain form could not be made count as damaged there.
    void unreadable(const std::vector<std::uint64_t>& clusters, Bytes& bytes, const std::string& why) {
        DiscDamage d;
        d.disc_offset = data_start + clusters.front() * CLUSTER_SIZE;
        d.data_offset = clusters.front() * CLUSTER_DATA_SIZE;
        d.data_size = clusters.size() * CLUSTER_DATA_SIZE;
        d.detail = "clusters " + std::to_string(clusters.front()) + " to " + std::to_string(clusters.back()) +
                   " could not be read for their check: " + why;
        std::lock_guard lock(mutex);
        keep_first(std::move(d));
        bytes_in_flight -= bytes.size();
        --checks_in_flight;
        if (spare.size() < MAX_SPARE_BUFFERS) spare.push_back(std::move(bytes));
        changed.notify_all();
    }

    Bytes take_spare() {
        std::lock_guard lock(mutex);
        if (spare.empty()) return {};
        Bytes buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }

    // Of several damaged places the one nearest the disc's start is named, whatever the order in
    // which the helpers finished.
    void keep_first(DiscDamage found) {
        if (!damage || found.disc_offset < damage->disc_offset) damage = std::move(found);
    }
};

ClusterChecker::ClusterChecker(Bytes h3_table, std::uint64_t data_start, std::uint64_t clusters)
    : m_shared(std::make_unique<Shared>(std::move(h3_table), data_start)) {
    m_shared->claimed = std::make_unique<std::atomic<bool>[]>(clusters);
    m_shared->clusters = clusters;
}

ClusterChecker::~ClusterChecker() { damage_found(true); }

bool ClusterChecker::claim(std::uint64_t cluster) {
    if (cluster >= m_shared->clusters) return false;
    // Relaxed is enough: the flag only says who checks; the bytes checked are the claimer's own.
    return !m_shared->claimed[cluster].exchange(true, std::memory_order_relaxed);
}

void ClusterChecker::check(std::uint64_t cluster, const std::uint8_t* hash_block, const std::uint8_t* data) {
    auto found = damage_of(m_shared->h3, m_shared->data_start, cluster, hash_block, data);
    if (!found) return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->keep_first(std::move(*found));
}

void ClusterChecker::submit(std::vector<std::uint64_t> clusters, Bytes bytes, std::function<Status(Bytes&)> fill) {
    if (clusters.empty()) return;
    const std::size_t size = clusters.size() * CLUSTER_SIZE;
    if (!fill) bytes.resize(size);
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->changed.wait(lock, [&] {
            return m_shared->checks_in_flight == 0 || m_shared->bytes_in_flight + size <= MAX_BYTES_IN_FLIGHT;
        });
        m_shared->bytes_in_flight += size;
        ++m_shared->checks_in_flight;
    }
    m_shared->pool.submit([shared = m_shared.get(), clusters = std::move(clusters), bytes = std::move(bytes), size,
                           fill = std::move(fill)]() mutable {
        if (fill) {
            // The buffer is taken only now: a check waiting in the queue holds no memory.
            if (bytes.empty()) bytes = shared->take_spare();
            bytes.resize(size);
            if (Status filled = fill(bytes); !filled) return shared->unreadable(clusters, bytes, filled.error());
        }
        shared->check(clusters, bytes);
    });
}

Bytes ClusterChecker::take_buffer() { return m_shared->take_spare(); }

void ClusterChecker::report(DiscDamage damage) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->keep_first(std::move(damage));
}

std::optional<DiscDamage> ClusterChecker::damage_found(bool wait) {
    std::unique_lock lock(m_shared->mutex);
    if (wait) m_shared->changed.wait(lock, [&] { return m_shared->checks_in_flight == 0; });
    return m_shared->damage;
}

}  // namespace quarn::disc_image::detail
