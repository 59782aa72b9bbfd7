// Unit tests of the disc image reader on small hand-made images: every container, the Wii
// partition, split files, odd paths, and damaged or hostile input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

#include "disc_reader/builders.h"
#include "disc_image/disc_image.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;
using namespace discbuild;
using namespace quarn::disc_image;
using ::testing::HasSubstr;

// Gives a test a scratch folder that exists from SetUp to TearDown. Tests build image bytes with
// discbuild, store them through put, and open the resulting path with Disc::open, so the reader
// works on real files. Disc objects are locals of the test body, so they are gone before TearDown
// deletes the folder.
class DiscReader : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of one another's files, and the
    // test name does the same for tests within one process. Removing the folder first clears
    // leftovers of a killed run that had the same id.
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quarn-disc-reader-" + std::to_string(quarn::platform::process_id()) +
                                             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    // gtest also calls this after a failed ASSERT, so a failing test leaves no images behind.
    void TearDown() override { fs::remove_all(m_dir); }

    // Names may contain folders, as in "title/content/htk.bin"; no test creates them first, so
    // write_file has to. Reusing a name replaces the earlier image, which the table-driven tests
    // rely on.
    fs::path put(const fs::path& name, const Bytes& bytes) {
        fs::path path = m_dir / name;
        write_file(path, bytes);
        return path;
    }
    // An image that opens yields "(opened)", which contains none of the expected messages, so a
    // wrong acceptance shows up as a readable mismatch.
    std::string open_error(const fs::path& path) {
        auto disc = Disc::open(path);
        return disc ? std::string("(opened)") : disc.error();
    }

    fs::path m_dir;
};

// Reads until the reader reports 0 bytes, which means end of file. Short reads are fine because
// just the first *n bytes of the buffer are appended. On an error the failure is recorded and the
// bytes read so far are returned. The chunk must not be 0, as an empty buffer could receive
// nothing.
Bytes read_all(FileReader& reader, std::size_t chunk) {
    Bytes out, buffer(chunk);
    for (;;) {
        auto n = reader.read(buffer);
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error());
        if (!n || *n == 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    return out;
}

// Checks the whole file system of a disc against the nodes it was built from.
void expect_tree(Disc& disc, const std::vector<Node>& nodes, std::size_t chunk = 4096) {
    // ASSERT macros return from this helper alone, not from the test that called it, so a caller
    // goes on after a mismatch here. They also need a void function, which is why the helpers that
    // return bytes use EXPECT.
    auto fs = disc.open_file_system();
    ASSERT_TRUE(fs) << fs.error();
    auto entries = (*fs)->entries();
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const FileEntry& e = (*entries)[i];
        std::string expected = nodes[i].path;
        // Paths must not be empty, since back() needs a character. A trailing slash marks a
        // folder: "audio/" is expected as "audio" with is_directory set.
        bool dir = expected.back() == '/';
        if (dir) expected.pop_back();
        EXPECT_EQ(e.path, expected);
        EXPECT_EQ(e.is_directory, dir);
        // The table's root is entry 0 and is not listed, so node 0 has index 1. That is also why
        // the entry count equals the node count without an extra one.
        EXPECT_EQ(e.index, i + 1);
        if (dir) continue;
        EXPECT_EQ(e.size, nodes[i].data.size());
        auto reader = (*fs)->open_file(e);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(read_all(**reader, chunk), nodes[i].data) << e.path;
    }
}

// Reads exactly `size` bytes at a disc offset, past any file system. A failed read is recorded but
// does not stop the test; the caller then compares whatever the buffer holds. The error text is
// evaluated just on failure, because gtest skips the streamed part of a passing check.
Bytes raw(Disc& disc, std::uint64_t offset, std::size_t size) {
    Bytes out(size);
    auto status = disc.read_raw(offset, out);
    EXPECT_TRUE(status) << status.error();
    return out;
}

TEST_F(DiscReader, FilesThatAreNoDiscImageGetPlayerWordedErrors) {
    Bytes random(4096);
    // Gives 07 26 45 64 and so on. At 4096 bytes the file is long enough to get past the length
    // check, so the refusal has to come from its contents.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Bytes tgc(0x8000, 0);
    put32(tgc, 0, 0xAE0F38A2);
    struct Case {
        fs::path path;
        const char* expected;
    } cases[] = {
        {m_dir / "missing.iso", "does not exist"},
        {put("empty.iso", {}), "too short to be a disc image"},
        {put("three.iso", {1, 2, 3}), "too short to be a disc image"},
        {put("random.iso", random), "not a GameCube or Wii disc image"},
        {put("game.tgc", tgc), "TGC images are not supported"},
        {m_dir, "folder"},
    };
    // The put calls ran while the table was being initialised, so the files are already there;
    // only missing.iso was left unwritten.
    for (const Case& c : cases) EXPECT_THAT(open_error(c.path), HasSubstr(c.expected)) << c.path;
}

TEST_F(DiscReader, GameCubeIsoGivesSystemFilesTreeAndFileContents) {
    const auto nodes = default_tree();
    const Bytes image = gamecube_disc(nodes);
    auto disc = Disc::open(put("game.iso", image));
    ASSERT_TRUE(disc) << disc.error();
    EXPECT_EQ((*disc)->container(), Container::Iso);
    EXPECT_FALSE((*disc)->is_wii());
    EXPECT_EQ((*disc)->size(), image.size());
    auto header = (*disc)->header();
    ASSERT_TRUE(header);
    EXPECT_EQ(std::string(header->begin(), header->begin() + 6), "GQRE01");

    auto fs = (*disc)->open_file_system();
    ASSERT_TRUE(fs) << fs.error();
    EXPECT_EQ(*(*fs)->boot_block(), Bytes(image.begin(), image.begin() + 0x440));
    EXPECT_EQ(*(*fs)->second_boot_block(), Bytes(image.begin() + 0x440, image.begin() + 0x2440));
    // The system files lie back to back: 0x440 bytes, then 0x2000 up to 0x2440, then the
    // apploader's 0x40 bytes up to 0x2480, which is DOL_OFFSET. A size wrong by one therefore
    // picks up or loses bytes of a neighbour.
    EXPECT_EQ(*(*fs)->apploader(), Bytes(image.begin() + 0x2440, image.begin() + 0x2440 + APPLOADER_SIZE));
    // The DOL ends with its second text section, which is not the last in the table.
    EXPECT_EQ(*(*fs)->main_dol(), Bytes(image.begin() + DOL_OFFSET, image.begin() + DOL_OFFSET + DOL_SIZE));
    // One byte at a time tests the position kept between reads, 7 divides no block size and so
    // makes reads straddle borders, and 1 MiB asks for far more than one 0x8000 block.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) expect_tree(**disc, nodes, chunk);
}

TEST_F(DiscReader, EveryContainerGivesTheSameDisc) {
    const auto nodes = default_tree();
    const Bytes disc_bytes = gamecube_disc(nodes);
    const Nfs nfs_image = nfs(disc_bytes);
    // The key goes into the "code" folder next to "content", where the part itself is stored
    // below. NfsNeedsItsKeyAndAllItsParts covers the other place, beside the parts.
    write_file(m_dir / "nfs" / "code" / "htk.bin", Bytes(nfs_image.key.begin(), nfs_image.key.end()));
    struct Case {
        std::string name;
        Bytes file;
        Container container;
    };
    std::vector<Case> cases = {
        {"plain.iso", disc_bytes, Container::Iso},
        {"plain.wbfs", wbfs(disc_bytes), Container::Wbfs},
        {"plain.ciso", ciso(disc_bytes), Container::Ciso},
        {"blocks.gcz", gcz(disc_bytes, 0x4000), Container::Gcz},
        {"nfs/content/hif_000000.nfs", nfs_image.parts.at(0), Container::Nfs},
    };
    // The two lists differ on purpose: Purge is tried with WIA and Zstd with RVZ. WIA keeps the
    // default 2 MiB chunks while RVZ uses 0x8000, so both large and small groups are decoded.
    for (Method m : {Method::None, Method::Purge, Method::Bzip2, Method::Lzma, Method::Lzma2}) {
        cases.push_back({"m" + std::to_string(int(m)) + ".wia", wia(disc_bytes, m, false), Container::Wia});
    }
    for (Method m : {Method::None, Method::Bzip2, Method::Lzma, Method::Lzma2, Method::Zstd}) {
        cases.push_back({"m" + std::to_string(int(m)) + ".rvz", wia(disc_bytes, m, true, 0x8000), Container::Rvz});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto disc = Disc::open(put(c.name, c.file));
        ASSERT_TRUE(disc) << disc.error();
        EXPECT_EQ((*disc)->container(), c.container);
        // Not an equality, because a container that does not store the size reports the standard
        // one, which is larger than this small image.
        ASSERT_GE((*disc)->size(), disc_bytes.size());
        EXPECT_EQ(raw(**disc, 0, disc_bytes.size()), disc_bytes);
        // Takes the last 16 bytes before 0x8000 and the first 16 after it, so one read has to be
        // put together from two blocks in the containers whose blocks are 0x8000 or 0x4000 bytes.
        EXPECT_EQ(raw(**disc, 0x7FF0, 0x20), Bytes(disc_bytes.begin() + 0x7FF0, disc_bytes.begin() + 0x8010));
        expect_tree(**disc, nodes);
    }
}

TEST_F(DiscReader, ContainersThatDoNotStoreTheSizeReportTheStandardDiscSize) {
    const Bytes disc_bytes = gamecube_disc(tiny_tree());
    auto disc = Disc::open(put("g.ciso", ciso(disc_bytes)));
    ASSERT_TRUE(disc) << disc.error();
    EXPECT_EQ((*disc)->size(), 1'459'978'240u);
    // Past the stored data the disc reads as zeros, and past its end as an error.
    EXPECT_EQ(raw(**disc, (*disc)->size() - 16, 16), Bytes(16, 0));
    Bytes beyond(16);
    // Half of these 16 bytes lie inside the disc and half beyond it. The read must fail as a
    // whole, not return 8 bytes.
    EXPECT_FALSE((*disc)->read_raw((*disc)->size() - 8, beyond));
}

TEST_F(DiscReader, WiiPartitionIsDecryptedAndItsHashesCheckOut) {
    const auto nodes = default_tree();
    // These three indexes have a key. Index 3 is the first without one and is used in
    // WiiDiscsWithoutAUsableGamePartitionAreRefused.
    for (std::uint8_t key_index : {0, 1, 2}) {
        SCOPED_TRACE(int(key_index));
        const WiiDisc wii = wii_disc(nodes, key_index);
        for (const auto& [name, file] : {std::pair{"wii.iso", wii.image}, std::pair{"wii.wbfs", wbfs(wii.image)}}) {
            auto disc = Disc::open(put(name, file));
            ASSERT_TRUE(disc) << disc.error();
            EXPECT_TRUE((*disc)->is_wii());
            EXPECT_EQ(raw(**disc, 0, wii.image.size()), wii.image);
            // A cluster holds 0x8000 - 0x400 = 31,744 bytes of file data after its hashes, so a
            // full buffer of 100,000 bytes needs at least four clusters and does not end on a
            // cluster border.
            expect_tree(**disc, nodes, 100'000);
            auto fs = (*disc)->open_file_system();
            ASSERT_TRUE(fs);
            std::uint64_t last_done = 0;
            // Returning true lets the check go on. The second argument is not used here.
            auto report = (*fs)->verify([&](std::uint64_t done, std::uint64_t) {
                last_done = done;
                return true;
            });
            ASSERT_TRUE(report) << report.error();
            EXPECT_TRUE(report->ok) << report->first_bad;
            // The partition data runs from data_start to the end of the image, so both expected
            // values follow from that length. Progress counts whole 0x8000 clusters, hash area
            // included, and must finish on the full length.
            EXPECT_EQ(report->clusters_checked, (wii.image.size() - wii.data_start) / 0x8000);
            EXPECT_EQ(last_done, wii.image.size() - wii.data_start);
        }
    }
}

TEST_F(DiscReader, VerifyNamesTheFirstDamagedCluster) {
    WiiDisc wii = wii_disc(default_tree());
    // One flipped byte in the encrypted data of cluster 2 garbles two AES blocks of its data.
    wii.image[wii.data_start + 2 * 0x8000 + 0x400 + 0x1234] ^= 0x55;
    auto disc = Disc::open(put("bad.iso", wii.image));
    ASSERT_TRUE(disc) << disc.error();
    auto fs = (*disc)->open_file_system();
    ASSERT_TRUE(fs);
    // Progress reporting is optional, so an empty callback must be accepted.
    auto report = (*fs)->verify(nullptr);
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(report->ok);
    // Counts the clusters that passed before the damage: 0 and 1. The check stops at the first bad
    // one.
    EXPECT_EQ(report->clusters_checked, 2u);
    // The trailing space keeps "cluster 20" and the like from matching.
    EXPECT_THAT(report->first_bad, HasSubstr("cluster 2 "));
    // Hashed data blocks are 0x400 bytes, and 0x1234 / 0x400 is 4. The damage also reaches the
    // next AES block at 0x1240, which is still below 0x1400, so block 4 is the only one affected.
    EXPECT_THAT(report->first_bad, HasSubstr("H0 hash of data block 4"));

    // Cancelling stops the check with an error rather than a false "ok".
    auto cancelled = (*fs)->verify([](std::uint64_t, std::uint64_t) { return false; });
    // The image still has its bad cluster 2, so the callback must be asked before the check gets
    // that far; otherwise a report would come back instead of an error.
    ASSERT_FALSE(cancelled);
    EXPECT_THAT(cancelled.error(), HasSubstr("cancelled"));
}

TEST_F(DiscReader, WiiDiscsWithoutAUsableGamePartitionAreRefused) {
    struct Case {
        WiiDisc disc;
        const char* expected;
    } cases[] = {
        {wii_disc(tiny_tree(), 3), "encryption key that does not exist"},
        {wii_disc(tiny_tree(), 0, 1), "no game partition"},
    };
    for (const Case& c : cases) {
        auto disc = Disc::open(put("w.iso", c.disc.image));
        // Opening must still succeed: the disc itself is readable, and the partition matters first
        // when the file system is asked for.
        ASSERT_TRUE(disc) << disc.error();
        auto fs = (*disc)->open_file_system();
        ASSERT_FALSE(fs);
        EXPECT_THAT(fs.error(), HasSubstr(c.expected));
    }
}

TEST_F(DiscReader, NKitImagesAreRefusedWithAWayForward) {
    Bytes image = gamecube_disc(tiny_tree());
    // Copies four characters without the terminating zero. The mark is at 0x200 of the disc, while
    // in the GCZ file below it lies within the first block's data, behind the header and tables.
    std::memcpy(image.data() + 0x200, "NKIT", 4);
    EXPECT_THAT(open_error(put("game.nkit.iso", image)), HasSubstr("restore it to a full image"));
    EXPECT_THAT(open_error(put("game.nkit.gcz", gcz(image))), HasSubstr("NKit"));
}

TEST_F(DiscReader, SplitImagesOpenFromAnyPartUnderNonAsciiFolders) {
    const auto nodes = default_tree();
    const Bytes image = gamecube_disc(nodes);
    const Bytes wbfs_file = wbfs(image);
    // Spelled as UTF-8 on every system: the C++ library on Windows does not read plain strings as UTF-8.
    const fs::path folder = u8"Spiele Ünïcødé 日本";
    // Cuts at half the size rounded down to 0x8000. An image of 0x18000 bytes gives 0x8000 and
    // 0x10000. Below 0x10000 bytes the first part would be empty, so the image must be at least
    // that large.
    auto half = [](const Bytes& b, bool second) {
        std::size_t middle = b.size() / 2 / 0x8000 * 0x8000;
        return second ? Bytes(b.begin() + middle, b.end()) : Bytes(b.begin(), b.begin() + middle);
    };
    // Three naming schemes for split images share one folder and the stem "Velmora". The reader
    // has to gather the parts of the picked file's own scheme; mixing raw halves with WBFS halves
    // would not give the disc.
    put(folder / "Velmora.part0.iso", half(image, false));
    put(folder / "Velmora.part1.iso", half(image, true));
    put(folder / "Velmora.iso", half(image, false));
    put(folder / "Velmora.iso.1", half(image, true));
    put(folder / "Velmora.wbfs", half(wbfs_file, false));
    put(folder / "Velmora.wbf1", half(wbfs_file, true));
    for (const char* picked :
         {"Velmora.part0.iso", "Velmora.part1.iso", "Velmora.iso", "Velmora.iso.1", "Velmora.wbfs", "Velmora.wbf1"}) {
        SCOPED_TRACE(picked);
        auto disc = Disc::open(m_dir / folder / picked);
        ASSERT_TRUE(disc) << disc.error();
        // Comparing the full image proves that both halves were joined in the right order, even
        // when the second part was the one picked.
        EXPECT_EQ(raw(**disc, 0, image.size()), image);
        expect_tree(**disc, nodes);
    }
}

// Each case damages the file system table of a small GameCube disc in one way.
TEST_F(DiscReader, DamagedFileSystemTablesAreRefused) {
    const auto nodes = default_tree();  // entry 1 = audio/, 2 = audio/bgm.brstm, 3 = audio/deep/ …
    const Bytes good = gamecube_disc(nodes);
    const std::size_t fst = FST_OFFSET;
    const std::size_t count = nodes.size() + 1;
    // Entries take 12 bytes, root included, and the names follow directly. Entry i starts at fst +
    // i * 12: the first word holds the type byte and name offset, the word at +4 a file's
    // position, and the word at +8 a file's size or the index where a folder ends. For the root
    // that last word is the entry count.
    const std::size_t names = fst + count * 12;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"root is a file", [&](Bytes& b) { b[fst] = 0; }},
        {"entry count beyond the table", [&](Bytes& b) { put32(b, fst + 8, 0x00FFFFFF); }},
        {"name outside the name table", [&](Bytes& b) { put32(b, fst + 12, 0x00FFFFF0 | 0x01000000); }},
        {"folder that ends before itself (a loop)", [&](Bytes& b) { put32(b, fst + 12 + 8, 1); }},
        {"folder that ends past its parent", [&](Bytes& b) { put32(b, fst + 3 * 12 + 8, std::uint32_t(count + 5)); }},
        {"file past the end of the disc", [&](Bytes& b) { put32(b, fst + 2 * 12 + 4, 0x7FFFFFF0); }},
        {"name that climbs out of the folder", [&](Bytes& b) { std::memcpy(&b[names], "..\0", 3); }},
        {"name with a slash", [&](Bytes& b) { std::memcpy(&b[names], "a/b", 3); }},
        {"name without an end",
         [&](Bytes& b) {
             // Shrink the table to end inside the last name.
             put32(b, 0x428, static_cast<std::uint32_t>(names - fst + 2));
             // With the shrunk size, the name table is two bytes long. Name offset 0 with type 0
             // makes the last entry a file whose name starts inside those two bytes and finds no
             // zero before the table ends.
             put32(b, fst + (count - 1) * 12, static_cast<std::uint32_t>(0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a fresh copy keeps the damage of one case out of the next.
        Bytes bad = good;
        c.damage(bad);
        auto disc = Disc::open(put("bad.iso", bad));
        ASSERT_TRUE(disc) << disc.error();
        auto fs = (*disc)->open_file_system();
        // The table is checked when entries() is called, so opening the file system still has to
        // work here.
        ASSERT_TRUE(fs) << fs.error();
        auto entries = (*fs)->entries();
        ASSERT_FALSE(entries);
        EXPECT_THAT(entries.error(), HasSubstr("file system table of this disc is damaged"));
    }
}

TEST_F(DiscReader, ImplausibleSystemFileSizesAreRefusedWithoutGiantAllocations) {
    Bytes image = gamecube_disc(tiny_tree());
    // Sizes this close to 2^32 also catch sums done in 32 bits. For the table below, 0x2800 +
    // 0xFFFFFFF0 would wrap to 0x27F0 and look harmless.
    put32(image, 0x2440 + 0x14, 0xFFFFFFF0);      // apploader body
    put32(image, DOL_OFFSET + 0x90, 0x7FFFFFFF);  // DOL text section
    put32(image, 0x428, 0xFFFFFFF0);              // FST size
    auto disc = Disc::open(put("huge.iso", image));
    ASSERT_TRUE(disc) << disc.error();
    // The getters are independent, so all three damaged sizes can sit in one image, and each error
    // must name its own system file.
    auto fs = (*disc)->open_file_system();
    ASSERT_TRUE(fs);
    EXPECT_THAT((*fs)->apploader().error(), HasSubstr("apploader"));
    EXPECT_THAT((*fs)->main_dol().error(), HasSubstr("main program"));
    EXPECT_THAT((*fs)->entries().error(), HasSubstr("file system table"));
}

TEST_F(DiscReader, DamagedBlockContainersAreRefused) {
    const Bytes image = gamecube_disc(default_tree());
    const Bytes good_wbfs = wbfs(image), good_gcz = gcz(image, 0x4000);
    const std::size_t block_count = (image.size() + 0x3FFF) / 0x4000;
    // A GCZ file starts with a 0x20-byte header, then has an 8-byte pointer and a 4-byte checksum
    // per block, and then the blocks. With four blocks the data starts at 0x20 + 48 = 0x50. The
    // checksum case flips a bit just inside the first block, and the pointer case overwrites the
    // second block's pointer.
    const std::size_t gcz_data = 0x20 + 12 * block_count;
    struct Case {
        const char* name;
        Bytes file;
        std::function<void(Bytes&)> damage;
        const char* expected;  // at open, or else when reading the files
    } cases[] = {
        {"table.wbfs", good_wbfs, [](Bytes& b) { put16(b, 512 + 0x100, 0x7FFF); }, "block table points past the end"},
        {"short.wbfs", good_wbfs, [](Bytes& b) { put32(b, 4, 0x7FFFFFFF); }, "shorter than its header says"},
        {"shift.wbfs", good_wbfs, [](Bytes& b) { b[9] = 40; }, "WBFS header is damaged"},
        {"empty.ciso", ciso(image), [](Bytes& b) { std::fill(b.begin() + 8, b.begin() + 0x8000, 0); }, "holds no data"},
        {"block.ciso", ciso(image), [](Bytes& b) { put32le(b, 4, 0x100); }, "CISO header is damaged"},
        {"count.gcz", good_gcz, [](Bytes& b) { put32le(b, 0x1C, 1); }, "GCZ header is damaged"},
        {"sum.gcz", good_gcz, [&](Bytes& b) { b[gcz_data + 4] ^= 1; }, "fails its checksum"},
        {"pointer.gcz", good_gcz, [&](Bytes& b) { put64le(b, 0x20 + 8, 0x0FFFFFFF); }, "GCZ image is damaged"},
        {"cut.gcz", good_gcz, [](Bytes& b) { b.resize(b.size() - 100); }, "incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = c.file;
        c.damage(bad);
        auto disc = Disc::open(put(c.name, bad));
        std::string error;
        if (!disc) {
            error = disc.error();
        } else {
            // A disc below 16 MiB is read to its end, so damage in the last block, as in cut.gcz,
            // is reached. Containers that report the full standard size would need a buffer of
            // over a gigabyte, so for them the length of the original image is enough.
            Bytes all((*disc)->size() < (1u << 24) ? (*disc)->size() : image.size());
            auto status = (*disc)->read_raw(0, all);
            error = status ? "(read fine)" : status.error();
        }
        EXPECT_THAT(error, HasSubstr(c.expected));
    }
}

TEST_F(DiscReader, DamagedWiaAndRvzFilesAreRefused) {
    const Bytes image = gamecube_disc(default_tree());
    // Without compression the tables are stored as they are, so the cases below can edit single
    // fields in place.
    const Bytes plain = wia(image, Method::None, false);
    // Start of the second header, which follows the 0x48-byte first one. Field offsets in the
    // cases are relative to it.
    const std::size_t h2 = 0x48;
    // Reads a big-endian 64-bit number; at + 8 must not exceed the size.
    auto field64 = [](const Bytes& b, std::size_t at) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | b[at + i];
        return v;
    };
    // The table's position is taken from the file itself. Its first entry begins with the group's
    // offset divided by four, so 0x3FFFFFFF points to 0xFFFFFFFC, far past the end; the stored
    // size follows at +4.
    const std::size_t group_table = field64(plain, h2 + 0xC8);
    Bytes truncated_lzma = wia(image, Method::Lzma, false);
    struct Case {
        const char* name;
        Bytes file;
        std::function<void(Bytes&)> damage;
        bool fix_hashes;
        const char* expected;
    } cases[] = {
        {"hash.wia", plain, [](Bytes& b) { b[h2 + 0x10] ^= 1; }, false, "WIA header is damaged"},
        {"chunk.wia", plain, [](Bytes& b) { put32(b, h2 + 0x0C, 12345); }, true, "unusual chunk size"},
        {"method.wia", plain, [](Bytes& b) { put32(b, h2 + 0x04, 9); }, true, "compression method"},
        {"zstd.wia", plain, [](Bytes& b) { put32(b, h2 + 0x04, 5); }, true, "compression method"},
        {"groups.wia", plain, [](Bytes& b) { put32(b, h2 + 0xC4, 0x7FFFFFFF); }, true, "data tables is damaged"},
        {"offset.wia", plain, [&](Bytes& b) { put32(b, group_table, 0x3FFFFFFF); }, true, "incomplete"},
        // A group whose stream ends before the output it must give.
        {"short.wia", plain, [&](Bytes& b) { put32(b, group_table + 4, 0x100); }, true, "damaged"},
        {"cut.wia", truncated_lzma, [](Bytes& b) { b.resize(b.size() - 64); }, true, ""},
        {"newer.rvz", wia(image, Method::Zstd, true, 0x8000), [](Bytes& b) { put32(b, 8, 0x02000000); }, true,
         "newer program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = c.file;
        c.damage(bad);
        // Without new hashes these files would be refused by the hash check, and the field under
        // test would not be reached. The hash.wia case keeps its mismatch because that is what it
        // tests.
        if (c.fix_hashes) fix_wia_hashes(bad);
        auto disc = Disc::open(put(c.name, bad));
        std::string error;
        if (!disc) {
            error = disc.error();
        } else {
            Bytes all(image.size());
            auto status = (*disc)->read_raw(0, all);
            error = status ? "(read fine)" : status.error();
        }
        // Needed for cut.wia, whose expected text is empty and so matches any string, "(read
        // fine)" included.
        EXPECT_NE(error, "(read fine)");
        EXPECT_THAT(error, HasSubstr(c.expected));
    }
}

TEST_F(DiscReader, LzmaDictionarySizeFromTheFileIsNotTrustedForAllocation) {
    // A 4 GiB dictionary claim must neither fail nor allocate 4 GiB: the output is only a chunk.
    const auto nodes = tiny_tree();
    const Bytes image = gamecube_disc(nodes);
    // The chunk size is the default, spelled out to reach the dictionary argument after it. It
    // bounds the output of a group to 2 MiB.
    auto disc = Disc::open(put("dict.wia", wia(image, Method::Lzma, false, 0x200000, 0xFFFFFFFF)));
    ASSERT_TRUE(disc) << disc.error();
    EXPECT_EQ(raw(**disc, 0, image.size()), image);
}

// The junk generator and packed RVZ groups, checked against the published padding vectors of a
// disc whose ID starts with "GALE": the seed is derived here the way mastering tools do it.
std::array<std::uint8_t, 68> junk_seed(const char* id, std::uint64_t offset) {
    // For "GALE" the bytes are 4C, 41, 45 + 4C = 91 and 47 + 41 = 88, giving 0x4C419188. The casts
    // to unsigned bytes stop a negative char from spreading into the higher bits. The ID needs at
    // least four characters.
    std::uint32_t s = (std::uint32_t(std::uint8_t(id[2])) << 24) | (std::uint32_t(std::uint8_t(id[1])) << 16) |
                      (((std::uint8_t(id[3]) + std::uint8_t(id[2])) & 0xFF) << 8) |
                      ((std::uint8_t(id[0]) + std::uint8_t(id[1])) & 0xFF);
    // Only the number of the 0x8000 block counts, so offsets within one block share a seed:
    // 0x600000 gives 192 and 0x608000 gives 193. The products are meant to wrap at 32 bits.
    std::uint32_t n = s * 0x0260BCD5u ^ static_cast<std::uint32_t>(offset / 0x8000) * 0x1EF29123u;
    std::array<std::uint32_t, 17> words{};
    for (auto& w : words) {
        std::uint32_t v = 0;
        for (int i = 0; i < 32; ++i) {
            n = n * 0x5D588B65u + 1;
            // Collects the top bit of 32 successive states. The first one is shifted down to bit 0
            // and the last stays in bit 31.
            v = (v >> 1) | (n & 0x80000000u);
        }
        w = v;
    }
    // Has to come after the loop, as it mixes the finished first word into the last one. The right
    // side still uses the old value of words[16].
    words[16] ^= (words[0] >> 9) ^ (words[16] << 23);
    std::array<std::uint8_t, 68> out{};
    for (int i = 0; i < 17; ++i) {
        // Stores words with the high byte first: 0x4C419188 becomes 4C 41 91 88.
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
    }
    return out;
}

// Packed groups at 0x600000 (one junk run) and 0x608000 (junk, a literal run, then junk that
// must resume 0x20 bytes into the generator's output).
Bytes junk_rvz(bool split_second_chunk) {
    Bytes disc = gamecube_disc(tiny_tree(), "GALE01");
    // Makes 0x610000 / 0x8000 = 194 chunks, with the two packed ones last. The tiny tree must fit
    // into the first 0x8000 bytes, because that is the only part of the real image that gets
    // stored.
    disc.resize(0x610000, 0);
    std::vector<StoredGroup> groups;
    for (std::size_t at = 0; at < disc.size(); at += 0x8000) {
        StoredGroup g;
        // Appends a run header with the top bit set to mark junk, then the 68 seed bytes. The seed
        // comes from the chunk's start, not from where the run begins, so a reader must skip the
        // generator's output up to the run's position.
        auto junk_run = [&](Bytes& packed, std::uint32_t length) {
            std::size_t head = packed.size();
            packed.resize(head + 4);
            put32(packed, head, 0x80000000u | length);
            auto seed = junk_seed("GALE", at);
            packed.insert(packed.end(), seed.begin(), seed.end());
        };
        if (at == 0) {
            g.compressed = true;
            g.stored = compress(Method::Zstd, Bytes(disc.begin(), disc.begin() + 0x8000));
        } else if (at == 0x600000 || at == 0x608000) {
            Bytes packed;
            if (at == 0x608000 && split_second_chunk) {
                junk_run(packed, 0x10);
                // Adds a literal run: four header bytes and 16 bytes of 0xEE. The header is 0x14
                // bytes before the end and is then overwritten with the length, top bit clear. The
                // three runs give 0x10 + 0x10 + 0x7FE0 = 0x8000 bytes, exactly one chunk.
                packed.resize(packed.size() + 4 + 0x10, 0xEE);
                put32(packed, packed.size() - 0x14, 0x10);
                junk_run(packed, 0x8000 - 0x20);
            } else {
                junk_run(packed, 0x8000);
            }
            // Size of the packed stream before compression: 72 bytes for one junk run, 72 + 20 +
            // 72 = 164 for the split chunk.
            g.packed_size = static_cast<std::uint32_t>(packed.size());
            g.compressed = at == 0x600000;  // one packed stream compressed, one stored as is
            g.stored = g.compressed ? compress(Method::Zstd, packed) : packed;
        }
        // Chunks are found by their place in the list, so the ones in between are added too, with
        // nothing stored, and stand for zeros.
        groups.push_back(g);
    }
    return wia_file(disc, Method::Zstd, true, 0x8000, groups);
}

TEST_F(DiscReader, PackedRvzJunkMatchesThePublishedPaddingVectors) {
    auto split = Disc::open(put("split.rvz", junk_rvz(true)));
    auto whole = Disc::open(put("whole.rvz", junk_rvz(false)));
    ASSERT_TRUE(split) << split.error();
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(raw(**split, 0x600000, 16),
              (Bytes{0xE9, 0x47, 0x67, 0xBD, 0x41, 0x50, 0x4D, 0x5D, 0x61, 0x48, 0xB1, 0x99, 0xA0, 0x12, 0x0C, 0xBA}));
    const Bytes second = {0xE2, 0xBB, 0xBD, 0x77, 0xDA, 0xB2, 0x22, 0x42,
                          0x1C, 0x0C, 0x0B, 0xFC, 0xAC, 0x06, 0xEA, 0xD0};
    EXPECT_EQ(raw(**split, 0x608000, 16), second);
    EXPECT_EQ(raw(**whole, 0x608000, 16), second);
    EXPECT_EQ(raw(**split, 0x608010, 16), Bytes(16, 0xEE));
    // In the whole image these bytes come from one run that started at 0x608000, in the split one
    // from a run starting 0x20 later. They agree only if the generator was moved on by 0x20 bytes
    // first.
    EXPECT_EQ(raw(**split, 0x608020, 0x7FE0), raw(**whole, 0x608020, 0x7FE0));
    expect_tree(**split, tiny_tree());
}

TEST_F(DiscReader, NfsNeedsItsKeyAndAllItsParts) {
    const Bytes image = gamecube_disc(tiny_tree());
    const Nfs n = nfs(image);
    const Bytes key(n.key.begin(), n.key.end());
    fs::path first = put("title/content/hif_000000.nfs", n.parts.at(0));
    EXPECT_THAT(open_error(first), HasSubstr("needs its key file htk.bin"));

    // The key beside the parts is accepted too; a later part picked opens the set from its first part.
    put("title/content/htk.bin", key);
    // The content does not matter, since the first part's header needs no blocks from here. The
    // file exists so that it can be picked.
    put("title/content/hif_000001.nfs", Bytes(16, 0));
    for (const char* picked : {"hif_000000.nfs", "hif_000001.nfs"}) {
        auto disc = Disc::open(m_dir / "title" / "content" / picked);
        ASSERT_TRUE(disc) << disc.error();
        EXPECT_EQ(raw(**disc, 0, image.size()), image);
    }
    // Must be gone before the missing-part check further down, which would otherwise find it.
    fs::remove(m_dir / "title" / "content" / "hif_000001.nfs");

    Bytes wrong_key = key;
    wrong_key.pop_back();
    put("title/content/htk.bin", wrong_key);
    EXPECT_THAT(open_error(first), HasSubstr("must be 16 bytes"));
    // Puts the good key back, so that the remaining errors come from the header and the parts.
    put("title/content/htk.bin", key);

    // Ranges that need more blocks than one part holds call for hif_000001.nfs.
    Bytes big = n.parts.at(0);
    // Raises the first range to 0x2000 blocks of 0x8000 bytes, 268,435,456 in total, which is more
    // than the 262,144,000 bytes (0xFA00000) of a full part.
    put32(big, 0x18, 0x2000);
    put("title/content/hif_000000.nfs", big);
    EXPECT_THAT(open_error(first), HasSubstr("its part hif_000001.nfs is missing"));

    Bytes ranges = n.parts.at(0);
    // The 0x200-byte header has room for 61 ranges of 8 bytes between 0x14 and its closing mark at
    // 0x1FC, so a count of 62 is the first that cannot fit.
    put32(ranges, 0x10, 62);
    put("title/content/hif_000000.nfs", ranges);
    EXPECT_THAT(open_error(first), HasSubstr("NFS header is damaged"));
}

}  // namespace
