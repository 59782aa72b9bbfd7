// The game's file system: the decrypted Wii data partition (or a GameCube disc), its system
// files, the file system table walk, sequential file reads and the hash-tree check.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "disc_image/file_system.h"
#include "platform/system.h"

#include "texts/texts.h"

namespace quarn::disc_image::detail {

namespace {

// System files larger than this do not exist on real discs; the cap keeps a damaged header
// from making us allocate gigabytes.
constexpr std::uint64_t MAX_SYSTEM_FILE = std::uint64_t{64} << 20;

const char* const PARTITION_ENDS = "the game partition ends before data it refers to";
const char* const H3_MISMATCH = "the H3 hash table does not match the partition's TMD";

class GameCubeView final : public DataView {
public:
    explicit GameCubeView(std::shared_ptr<Blob> blob) : m_blob(std::move(blob)) {}
    std::uint64_t size() const override { return m_blob->disc_size(); }
    bool is_wii() const override { return false; }
    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override { return m_blob->read(offset, out); }
    Result<VerifyReport> verify(const Progress&) override { return VerifyReport{}; }
    Status check_reads() override { return {}; }
    std::optional<DiscDamage> damage_found(bool) override { return std::nullopt; }

private:
    std::shared_ptr<Blob> m_blob;
};

class WiiPartitionView final : public DataView {
public:
    WiiPartitionView(std::shared_ptr<Blob> blob, std::uint64_t partition_start, PartitionHeader header, Key key,
                     bool no_hashes, bool no_encryption)
        : m_blob(std::move(blob)),
          m_partition_start(partition_start),
          m_header(header),
          m_data_start(partition_start + header.data_offset),
          m_key(key),
          m_no_hashes(no_hashes),
          m_no_encryption(no_encryption),
          m_decrypted_path(m_blob->has_decrypted_path(m_data_start)) {}

    std::uint64_t clusters() const { return m_header.data_size / CLUSTER_SIZE; }
    std::uint64_t size() const override {
        return m_no_hashes && !m_decrypted_path ? m_header.data_size : clusters() * CLUSTER_DATA_SIZE;
    }
    bool is_wii() const override { return true; }

    Status read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > size() || out.size() > size() - offset) return fail(PARTITION_ENDS);
        if (m_decrypted_path) {
            if (m_checker && !out.empty())
                TRY(check_groups(offset / CLUSTER_DATA_SIZE, (offset + out.size() - 1) / CLUSTER_DATA_SIZE));
            return m_blob->read_decrypted(m_data_start, offset, out);
        }
        if (m_no_hashes) return m_blob->read(m_data_start + offset, out);  // linear and unencrypted
        // A file read chunk by chunk starts each chunk in the cluster where the last one ended.
        if (!out.empty() && offset / CLUSTER_DATA_SIZE == m_cached) {
            std::uint64_t within = offset % CLUSTER_DATA_SIZE;
            std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(CLUSTER_DATA_SIZE - within, out.size()));
            std::memcpy(out.data(), m_cache.data() + within, take);
            offset += take;
            out = out.subspan(take);
        }
        if (out.empty()) return {};
        const std::uint64_t first = offset / CLUSTER_DATA_SIZE;
        const std::uint64_t last = (offset + out.size() - 1) / CLUSTER_DATA_SIZE;
        // A read that ends inside a cluster keeps that cluster for the next one.
        const std::uint64_t keep = (offset + out.size()) % CLUSTER_DATA_SIZE != 0 ? last : UINT64_MAX;
        m_cached = UINT64_MAX;
        const std::size_t count = static_cast<std::size_t>(last - first + 1);
        if (count >= 16 && m_blob->concurrent_reads()) {
            TRY(read_clusters_in_parts(first, count, offset, out, keep));
        } else {
            TRY(read_clusters(first, first + count, offset, out, part(0), keep));
        }
        m_cached = keep;
        return {};
    }

    Result<VerifyReport> verify(const Progress& progress) override {
        VerifyReport report;
        if (m_no_hashes) return report;
        TRY_ASSIGN(Bytes h3, read_h3_table());
        TRY_ASSIGN(bool recorded, h3_table_matches_record(h3));
        if (!recorded) {
            report.ok = false;
            report.first_bad = H3_MISMATCH;
            return report;
        }
        return check_groups(h3, progress);
    }

    Status check_reads() override {
        if (m_no_hashes || m_checker) return {};
        TRY_ASSIGN(Bytes h3, read_h3_table());
        TRY_ASSIGN(bool recorded, h3_table_matches_record(h3));
        m_checker = std::make_unique<ClusterChecker>(std::move(h3), m_data_start, clusters());
        if (!recorded) {
            DiscDamage damage;
            damage.disc_offset = m_partition_start + m_header.h3_offset;
            damage.hash_table = true;
            damage.detail = H3_MISMATCH;
            m_checker->report(std::move(damage));
        }
        return {};
    }

    std::optional<DiscDamage> damage_found(bool wait) override {
        return m_checker ? m_checker->damage_found(wait) : std::nullopt;
    }

private:
    // What went wrong in one hash group: a read that failed, or the first cluster whose hashes disagree.
    struct GroupFailure {
        std::uint64_t group = UINT64_MAX;
        Error error;      // set when the group could not be read
        std::string bad;  // the report's text otherwise
        std::uint64_t cluster = 0;
    };

    // Every hash group is checked on its own core. Containers whose reads share state (the compressed
    // ones) are read one group at a time, each group hashed beside the next one's read. Of several
    // failures the one nearest the start is reported, as a check from start to end would find it.
    Result<VerifyReport> check_groups(const Bytes& h3, const Progress& progress) {
        const std::uint64_t total = clusters();
        const std::uint64_t groups = (total + CLUSTERS_PER_GROUP - 1) / CLUSTERS_PER_GROUP;
        const bool concurrent = m_decrypted_path ? m_blob->concurrent_plain_reads() : m_blob->concurrent_reads();
        std::mutex mutex;  // guards the fields below and, for containers that need it, the reads
        std::condition_variable changed;
        std::uint64_t finished = 0;
        std::optional<GroupFailure> first_failure;
        std::atomic<std::uint64_t> next_group{0};
        std::atomic<std::uint64_t> last_useful{UINT64_MAX};  // groups past the first failure need no check
        std::atomic<bool> cancelled{false};
        const std::size_t threads = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(platform::usable_processors(), 1, std::max<std::uint64_t>(groups, 1)));
        std::size_t running = threads;
        std::mutex read_mutex;
        auto worker = [&] {
            Aes aes;
            Bytes plain(CLUSTERS_PER_GROUP * CLUSTER_SIZE);
            for (;;) {
                std::uint64_t group = next_group.fetch_add(1);
                if (group >= groups || group > last_useful.load() || cancelled.load()) break;
                std::optional<GroupFailure> failure = concurrent ? check_group(group, h3, aes, plain, nullptr)
                                                                 : check_group(group, h3, aes, plain, &read_mutex);
                std::lock_guard lock(mutex);
                if (failure && (!first_failure || failure->group < first_failure->group)) {
                    last_useful.store(failure->group);
                    first_failure = std::move(failure);
                }
                ++finished;
                changed.notify_all();
            }
            std::lock_guard lock(mutex);
            --running;
            changed.notify_all();
        };
        {
            TaskPool pool(threads);
            for (std::size_t i = 0; i < threads; ++i) pool.submit(worker);
            std::unique_lock lock(mutex);
            std::uint64_t reported = UINT64_MAX;
            while (running > 0) {
                if (progress && reported != finished && !cancelled.load()) {
                    reported = finished;
                    lock.unlock();
                    if (!progress(std::min(reported * CLUSTERS_PER_GROUP, total) * CLUSTER_SIZE, total * CLUSTER_SIZE))
                        cancelled.store(true);
                    lock.lock();
                    continue;
                }
                changed.wait(lock);
            }
        }
        if (cancelled.load()) return fail(texts::tr("the check was cancelled"));
        VerifyReport report;
        if (first_failure) {
            if (!first_failure->bad.empty()) {
                report.ok = false;
                report.first_bad = std::move(first_failure->bad);
                report.clusters_checked = first_failure->cluster;
                return report;
            }
            return fail(std::move(first_failure->error));
        }
        // The last report can be the one that cancels: the workers may finish before the caller's
        // answer to an earlier report is seen, and a cancelled check must not read as a passed one.
        if (progress && !progress(total * CLUSTER_SIZE, total * CLUSTER_SIZE))
            return fail(texts::tr("the check was cancelled"));
        report.clusters_checked = total;
        return report;
    }

    // Reads one hash group's clusters plain (under `read_lock` where the container needs it) and checks them.
    std::optional<GroupFailure> check_group(std::uint64_t group, const Bytes& h3, Aes& aes, Bytes& plain,
                                            std::mutex* read_lock) {
        GroupFailure failure;
        failure.group = group;
        if (group * 20 + 20 > H3_TABLE_SIZE) {
            failure.error = texts::tr("the game partition header is damaged (too many clusters)");
            return failure;
        }
        const std::uint64_t first = group * CLUSTERS_PER_GROUP;
        const std::uint64_t count = std::min<std::uint64_t>(CLUSTERS_PER_GROUP, clusters() - first);
        // Encrypted clusters are read a few at a time, so that each is decrypted and hashed while still in
        // the core's cache; a container that rebuilds the hash blocks gives the whole group at once.
        const std::uint64_t step = m_decrypted_path ? count : 8;
        for (std::uint64_t from = 0; from < count; from += step) {
            const std::uint64_t n = std::min(step, count - from);
            std::span<std::uint8_t> clusters_bytes(plain.data() + from * CLUSTER_SIZE, n * CLUSTER_SIZE);
            Status read;
            {
                std::unique_lock<std::mutex> lock;
                if (read_lock) lock = std::unique_lock(*read_lock);
                read = m_decrypted_path ? m_blob->read_plain_clusters(m_data_start, first, clusters_bytes)
                                        : m_blob->read(m_data_start + (first + from) * CLUSTER_SIZE, clusters_bytes);
            }
            if (!read) {
                failure.error = read.error();
                return failure;
            }
            for (std::uint64_t c = from; c < from + n; ++c) {
                std::uint8_t* cluster = plain.data() + c * CLUSTER_SIZE;
                if (!m_decrypted_path && !m_no_encryption) decrypt_cluster(aes, m_key, cluster, cluster);
                auto problem = check_cluster(cluster, c, &h3[group * 20]);
                if (problem) {
                    failure.bad = "cluster " + std::to_string(first + c) + " (hash group " + std::to_string(group) +
                                  ", cluster " + std::to_string(c) + " of it): " + problem->text;
                    failure.cluster = first + c;
                    return failure;
                }
            }
        }
        return std::nullopt;
    }

    void data_part(const std::uint8_t* raw_cluster, std::uint8_t* out, Aes& aes) {
        if (m_no_encryption)
            std::memcpy(out, raw_cluster + CLUSTER_HASH_SIZE, CLUSTER_DATA_SIZE);
        else
            decrypt_cluster_data(aes, m_key, raw_cluster, out);
    }

    // One reading thread's own cipher and buffers.
    struct Part {
        Aes aes;
        Bytes batch;
        Bytes edge = Bytes(CLUSTER_DATA_SIZE);  // a cluster of which the read wants only a part
    };

    Part& part(std::size_t i) {
        while (m_parts.size() <= i) m_parts.push_back(std::make_unique<Part>());
        return *m_parts[i];
    }

    // Decrypting and hashing a gigabyte each cost about as much as reading it from the file cache,
    // so a large read is shared out over the processors, each part reading, decrypting and checking
    // its own clusters. At least 8 clusters (248 KiB) to a part: smaller shares cost more in
    // hand-overs than they gain.
    Status read_clusters_in_parts(std::uint64_t first, std::size_t count, std::uint64_t offset,
                                  std::span<std::uint8_t> out, std::uint64_t keep) {
        const std::size_t most = std::clamp<std::size_t>(platform::usable_processors(), 2, 16);
        const std::size_t parts = std::clamp<std::size_t>(count / 8, 1, most);
        part(parts - 1);
        if (parts > 1 && !m_part_pool) m_part_pool = std::make_unique<TaskPool>(most - 1);
        std::vector<Status> results(parts);
        auto run = [&](std::size_t i) {
            const std::uint64_t from = first + count * i / parts, to = first + count * (i + 1) / parts;
            results[i] = read_clusters(from, to, offset, out, *m_parts[i], keep);
        };
        if (parts == 1)
            run(0);
        else
            run_shares(*m_part_pool, parts, run);
        for (Status& result : results) TRY(result);
        return {};
    }

    // Reads the clusters [from, to) and puts what of their data lies in `out` (which starts at data
    // offset `offset`) there: whole clusters are decrypted straight into it, the others beside it,
    // the cluster `keep` into the cache. Each cluster not yet checked is checked right after its
    // decryption, while it is still in the core's cache.
    Status read_clusters(std::uint64_t from, std::uint64_t to, std::uint64_t offset, std::span<std::uint8_t> out,
                         Part& part, std::uint64_t keep) {
        // Small steps keep the raw clusters in the core's cache between the read and the decryption.
        constexpr std::uint64_t STEP = 8;
        part.batch.resize(STEP * CLUSTER_SIZE);
        const std::uint64_t end = offset + out.size();
        for (std::uint64_t start = from; start < to; start += STEP) {
            const std::uint64_t n = std::min(STEP, to - start);
            TRY(m_blob->read(m_data_start + start * CLUSTER_SIZE, std::span(part.batch).first(n * CLUSTER_SIZE)));
            for (std::uint64_t c = 0; c < n; ++c) {
                const std::uint64_t cluster = start + c;
                const std::uint8_t* raw = part.batch.data() + c * CLUSTER_SIZE;
                const std::uint64_t cluster_start = cluster * CLUSTER_DATA_SIZE;
                const std::uint64_t lo = std::max(cluster_start, offset);
                const std::uint64_t hi = std::min(cluster_start + CLUSTER_DATA_SIZE, end);
                const bool whole = lo == cluster_start && hi == cluster_start + CLUSTER_DATA_SIZE;
                std::uint8_t* plain = whole             ? out.data() + (cluster_start - offset)
                                      : cluster == keep ? m_cache.data()
                                                        : part.edge.data();
                data_part(raw, plain, part.aes);
                check_read(cluster, raw, plain, part.aes);
                if (!whole) std::memcpy(out.data() + (lo - offset), plain + (lo - cluster_start), hi - lo);
            }
        }
        return {};
    }

    // Checks a cluster just read, unless another read has claimed it: only its hash block is still
    // to be decrypted (a thirty-second of the cluster); the data is the read's own.
    void check_read(std::uint64_t cluster, const std::uint8_t* raw, const std::uint8_t* data, Aes& aes) {
        if (!m_checker || !m_checker->claim(cluster)) return;
        static const std::uint8_t zero_iv[16] = {};
        std::uint8_t hash_block[CLUSTER_HASH_SIZE];
        if (m_no_encryption)
            std::memcpy(hash_block, raw, CLUSTER_HASH_SIZE);
        else
            aes.decrypt(m_key, zero_iv, raw, hash_block, CLUSTER_HASH_SIZE);
        m_checker->check(cluster, hash_block, data);
    }

    Result<Bytes> read_h3_table() {
        Bytes h3(H3_TABLE_SIZE);
        TRY(m_blob->read(m_partition_start + m_header.h3_offset, h3));
        return h3;
    }

    // The TMD's content record holds the SHA-1 of the whole H3 table. A TMD too odd to hold one
    // records nothing, and nothing is refused over it.
    Result<bool> h3_table_matches_record(const Bytes& h3) {
        if (m_header.tmd_size < 0x1E4 + 0x24 || m_header.tmd_size > 0x10000) return true;
        Bytes tmd(m_header.tmd_size);
        TRY(m_blob->read(m_partition_start + m_header.tmd_offset, tmd));
        return be16(&tmd[0x1DE]) < 1 || sha1(h3) == *reinterpret_cast<const Sha1*>(&tmd[0x1E4 + 0x10]);
    }

    // Containers holding the data decrypted give whole hash groups with their hash blocks rebuilt
    // (WIA, RVZ) or as stored (NFS); each group is checked once, its first cluster standing for it.
    Status check_groups(std::uint64_t first_cluster, std::uint64_t last_cluster) {
        for (std::uint64_t group = first_cluster / CLUSTERS_PER_GROUP; group <= last_cluster / CLUSTERS_PER_GROUP;
             ++group) {
            std::uint64_t first = group * CLUSTERS_PER_GROUP;
            if (!m_checker->claim(first)) continue;
            std::uint64_t count = std::min<std::uint64_t>(CLUSTERS_PER_GROUP, clusters() - first);
            std::vector<std::uint64_t> numbers(count);
            for (std::uint64_t c = 0; c < count; ++c) numbers[c] = first + c;
            if (m_blob->concurrent_plain_reads()) {
                // Rebuilding a group's hash blocks hashes all its data: done beside the reads, not in them.
                m_checker->submit(std::move(numbers), {}, [blob = m_blob, start = m_data_start, first](Bytes& plain) {
                    return blob->read_plain_clusters(start, first, plain);
                });
                continue;
            }
            Bytes bytes = m_checker->take_buffer();
            bytes.resize(count * CLUSTER_SIZE);
            TRY(m_blob->read_plain_clusters(m_data_start, first, bytes));
            m_checker->submit(std::move(numbers), std::move(bytes));
        }
        return {};
    }

    std::shared_ptr<Blob> m_blob;
    std::uint64_t m_partition_start;
    PartitionHeader m_header;
    std::uint64_t m_data_start;
    Key m_key;
    bool m_no_hashes;
    bool m_no_encryption;
    bool m_decrypted_path;
    std::vector<std::unique_ptr<Part>> m_parts;
    std::unique_ptr<TaskPool> m_part_pool;
    std::array<std::uint8_t, CLUSTER_DATA_SIZE> m_cache{};
    std::uint64_t m_cached = UINT64_MAX;
    std::unique_ptr<ClusterChecker> m_checker;
};

class PartitionFileReader final : public FileReader {
public:
    PartitionFileReader(std::shared_ptr<DataView> view, std::uint64_t offset, std::uint64_t size)
        : m_view(std::move(view)), m_offset(offset), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - m_position));
        if (take == 0) return std::size_t{0};
        TRY(m_view->read(m_offset + m_position, out.first(take)));
        m_position += take;
        return take;
    }

private:
    std::shared_ptr<DataView> m_view;
    std::uint64_t m_offset;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};

class GameFileSystem final : public FileSystem {
public:
    explicit GameFileSystem(std::shared_ptr<DataView> view) : m_view(std::move(view)) {}

    // `what` names the system file in the player's language. Translators: the names below are put into
    // "the {part} on this disc is implausibly large" and "the {part} lies outside the game partition".
    Result<Bytes> read_bytes(std::uint64_t offset, std::uint64_t size, const std::string& what) {
        if (size > MAX_SYSTEM_FILE)
            return fail(texts::tr("the {part} on this disc is implausibly large", {{"part", what}}));
        if (offset > m_view->size() || size > m_view->size() - offset) {
            return fail(texts::tr("the {part} lies outside the game partition", {{"part", what}}));
        }
        Bytes bytes(size);
        TRY(m_view->read(offset, bytes));
        return bytes;
    }

    std::uint64_t shift() const { return m_view->is_wii() ? 2 : 0; }

    Result<Bytes> boot_block() override { return read_bytes(0, 0x440, texts::tr("boot block")); }
    Result<Bytes> second_boot_block() override { return read_bytes(0x440, 0x2000, texts::tr("second boot block")); }

    Result<Bytes> apploader() override {
        TRY_ASSIGN(Bytes head, read_bytes(0x2440, 0x20, texts::tr("apploader")));
        std::uint64_t size = 0x20 + std::uint64_t{be32(&head[0x14])} + be32(&head[0x18]);
        return read_bytes(0x2440, size, texts::tr("apploader"));
    }

    Result<std::pair<std::uint64_t, std::uint64_t>> fst_location() {
        TRY_ASSIGN(Bytes boot, boot_block());
        return std::pair{std::uint64_t{be32(&boot[0x424])} << shift(), std::uint64_t{be32(&boot[0x428])} << shift()};
    }

    Result<Bytes> file_system_table() override {
        TRY_ASSIGN(auto where, fst_location());
        return read_bytes(where.first, where.second, texts::tr("file system table"));
    }

    Result<Bytes> main_dol() override {
        TRY_ASSIGN(Bytes boot, boot_block());
        std::uint64_t offset = std::uint64_t{be32(&boot[0x420])} << shift();
        TRY_ASSIGN(Bytes head, read_bytes(offset, 0x100, texts::tr("main program (main.dol)")));
        std::uint64_t size = 0x100;
        for (std::size_t i = 0; i < 18; ++i) {
            std::uint64_t section_offset = be32(&head[4 * i]);
            std::uint64_t section_size = be32(&head[0x90 + 4 * i]);
            if (section_size != 0) size = std::max(size, section_offset + section_size);
        }
        return read_bytes(offset, size, texts::tr("main program (main.dol)"));
    }

    Result<std::vector<FileEntry>> entries() override {
        TRY(parse());
        return m_entries;
    }

    Result<std::unique_ptr<FileReader>> open_file(const FileEntry& entry) override {
        TRY(parse());
        // Trust only our own table: the caller's copy could be stale or edited.
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), entry.index,
                                   [](const FileEntry& e, std::uint32_t index) { return e.index < index; });
        if (it == m_entries.end() || it->index != entry.index) return fail(texts::tr("the disc has no such file"));
        if (it->is_directory) return fail(texts::tr("\"{path}\" is a folder, not a file", {{"path", it->path}}));
        std::uint64_t offset = m_offsets[static_cast<std::size_t>(it - m_entries.begin())];
        return std::unique_ptr<FileReader>(new PartitionFileReader(m_view, offset, it->size));
    }

    Result<VerifyReport> verify(const Progress& progress) override { return m_view->verify(progress); }
    Status check_reads() override { return m_view->check_reads(); }
    std::optional<DiscDamage> damage_found(bool wait) override { return m_view->damage_found(wait); }

    std::string owner_of(std::uint64_t offset, std::uint64_t size) override {
        struct Part {
            std::string name;
            std::uint64_t start, size;
        };
        std::vector<Part> parts{{"sys/boot.bin", 0, 0x440}, {"sys/bi2.bin", 0x440, 0x2000}};
        if (auto head = read_bytes(0x2440, 0x20, texts::tr("apploader"))) {
            parts.push_back({"sys/apploader.img", 0x2440, 0x20ull + be32(&(*head)[0x14]) + be32(&(*head)[0x18])});
        }
        if (auto where = fst_location()) parts.push_back({"sys/fst.bin", where->first, where->second});
        auto boot = boot_block();
        if (auto dol = main_dol(); boot && dol) {
            parts.push_back({"sys/main.dol", std::uint64_t{be32(&(*boot)[0x420])} << shift(), dol->size()});
        }
        if (parse()) {
            for (std::size_t i = 0; i < m_entries.size(); ++i) {
                if (!m_entries[i].is_directory)
                    parts.push_back({"files/" + m_entries[i].path, m_offsets[i], m_entries[i].size});
            }
        }
        // Where the damage covers the end of one part and the start of the next, the first is named.
        size = std::max<std::uint64_t>(size, 1);
        const Part* first = nullptr;
        for (const Part& part : parts) {
            bool overlaps = part.size != 0 && part.start < offset + size && offset < part.start + part.size;
            if (overlaps && (!first || part.start < first->start)) first = &part;
        }
        return first ? first->name : std::string{};
    }

private:
    Status parse() {
        if (m_parsed) return {};
        TRY_ASSIGN(Bytes fst, file_system_table());
        TRY_ASSIGN(auto table, parse_fst(fst, shift(), m_view->size()));
        m_entries = std::move(table.entries);
        m_offsets = std::move(table.offsets);
        m_parsed = true;
        return {};
    }

    std::shared_ptr<DataView> m_view;
    bool m_parsed = false;
    std::vector<FileEntry> m_entries;
    std::vector<std::uint64_t> m_offsets;
};

bool acceptable_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

}  // namespace

Result<FstTable> parse_fst(std::span<const std::uint8_t> fst, unsigned shift, std::uint64_t data_size) {
    const Error bad = texts::tr("the file system table of this disc is damaged");
    if (fst.size() < 12) return fail(bad);
    if (fst[0] != 1) return fail(texts::tr("the file system table of this disc is damaged (its root is not a folder)"));
    const std::uint64_t count = be32(&fst[8]);
    if (count == 0 || count > fst.size() / 12) return fail(bad);
    const std::span<const std::uint8_t> names = fst.subspan(count * 12);

    FstTable table;
    table.entries.reserve(count - 1);
    table.offsets.reserve(count - 1);
    struct Level {
        std::uint64_t end;
        std::size_t prefix_length;
    };
    std::vector<Level> stack{{count, 0}};
    std::string path;
    for (std::uint64_t i = 1; i < count; ++i) {
        const std::uint8_t* raw = &fst[i * 12];
        while (stack.back().end <= i) stack.pop_back();  // the root's end is count, so the stack never empties
        path.resize(stack.back().prefix_length);

        const std::uint64_t name_offset = be32(raw) & 0x00FFFFFF;
        if (name_offset >= names.size())
            return fail(texts::tr("the file system table of this disc is damaged (a name lies outside it)"));
        const auto* name_start = names.data() + name_offset;
        const auto* name_end = static_cast<const std::uint8_t*>(std::memchr(name_start, 0, names.size() - name_offset));
        if (!name_end) return fail(texts::tr("the file system table of this disc is damaged (a name has no end)"));
        std::string_view name(reinterpret_cast<const char*>(name_start),
                              static_cast<std::size_t>(name_end - name_start));
        if (!acceptable_name(name))
            return fail(texts::tr("the file system table of this disc is damaged (it holds an invalid file name)"));
        path += name;

        FileEntry entry;
        entry.path = path;
        entry.index = static_cast<std::uint32_t>(i);
        if (raw[0] != 0) {
            const std::uint64_t next = be32(raw + 8);
            // A folder must end after itself and within its parent: anything else loops or overlaps.
            if (next <= i || next > stack.back().end)
                return fail(texts::tr("the file system table of this disc is damaged (its folders overlap)"));
            entry.is_directory = true;
            table.entries.push_back(std::move(entry));
            table.offsets.push_back(0);
            path += '/';
            stack.push_back({next, path.size()});
        } else {
            const std::uint64_t offset = std::uint64_t{be32(raw + 4)} << shift;
            const std::uint64_t size = be32(raw + 8);
            if (size != 0 && (offset > data_size || size > data_size - offset)) {
                return fail(texts::tr(
                    "the file system table of this disc is damaged (a file lies outside the game partition)"));
            }
            entry.size = size;
            table.entries.push_back(std::move(entry));
            table.offsets.push_back(offset);
        }
    }
    return table;
}

std::unique_ptr<FileSystem> make_file_system(std::shared_ptr<DataView> view) {
    return std::make_unique<GameFileSystem>(std::move(view));
}

std::shared_ptr<DataView> make_gamecube_view(std::shared_ptr<Blob> blob) {
    return std::make_shared<GameCubeView>(std::move(blob));
}

Result<std::shared_ptr<DataView>> make_wii_view(std::shared_ptr<Blob> blob, bool no_hashes, bool no_encryption) {
    RawRead raw = [b = blob.get()](std::uint64_t offset, std::span<std::uint8_t> out) { return b->read(offset, out); };
    TRY_ASSIGN(auto entries, read_partition_table(raw, blob->disc_size()));
    auto game = std::find_if(entries.begin(), entries.end(), [](const PartitionEntry& e) { return e.type == 0; });
    if (game == entries.end()) return fail(texts::tr("this Wii disc has no game partition"));
    TRY_ASSIGN(PartitionHeader header, read_partition_header(raw, game->start, blob->disc_size()));
    if (header.h3_offset > blob->disc_size() - game->start ||
        H3_TABLE_SIZE > blob->disc_size() - game->start - header.h3_offset) {
        return fail(texts::tr("the game partition header is damaged"));
    }
    if (header.tmd_offset > blob->disc_size() - game->start ||
        header.tmd_size > blob->disc_size() - game->start - header.tmd_offset) {
        return fail(texts::tr("the game partition header is damaged"));
    }
    Key key{};
    if (!no_encryption) {
        TRY_ASSIGN(key, title_key(header.ticket));
    }
    if (no_hashes && !no_encryption && !blob->has_decrypted_path(game->start + header.data_offset)) {
        return fail(texts::tr(
            "this disc stores its game partition encrypted without hashes, a layout this launcher cannot read"));
    }
    return std::shared_ptr<DataView>(
        std::make_shared<WiiPartitionView>(std::move(blob), game->start, header, key, no_hashes, no_encryption));
}

}  // namespace quarn::disc_image::detail
