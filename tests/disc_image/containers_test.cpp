// Every container and both disc kinds read back exactly what quarn-discgen wrote and what dolphin-tool reports.
#include <gtest/gtest.h>

#include <regex>

#include "fixture.h"

using namespace disc_test;
using namespace quarn::disc_image;

namespace {

// How the raw-disc SHA-1 of an image is checked.
enum class RawCheck {
    Dolphin,    // over the whole disc, equal to dolphin-tool's SHA-1 of this very file
    IsoPrefix,  // the container stores no disc size: the ISO's bytes, then only zeros
};

// One image and the disc it was made from. Rows with the same disc share its disc.tsv, so
// different containers are held to the same expectations. Both paths are UTF-8 and go through
// utf8_path, because some contain characters outside ASCII.
struct Case {
    const char* disc;  // folder under fixtures/ holding disc.tsv and disc.iso
    const char* image;
    Container container;
    RawCheck raw;
};

// GoogleTest allows only letters, digits and underscores in a parameter name, so "wii" with
// "disc.iso" becomes wii_disc_iso. A character outside ASCII gives one underscore per UTF-8 byte.
// Names must be unique: two images of one disc that differ only in punctuation would clash.
std::string name_of(const ::testing::TestParamInfo<Case>& info) {
    std::string n = std::string(info.param.disc) + "_" + info.param.image;
    for (auto& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

// Each row goes through all the ContainerTest cases below. Whole ISO, GCZ, WIA and RVZ images are
// compared with their own SHA-1 from dolphin-tool; split ISO, WBFS, CISO and NFS images with that
// of the plain ISO, which must then lie in the same disc folder.
const Case k_cases[] = {
    {"wii", "disc.iso", Container::Iso, RawCheck::Dolphin},
    {"wii", "split-part/disc.part0.iso", Container::Iso, RawCheck::IsoPrefix},
    {"wii", "split-num/disc.iso", Container::Iso, RawCheck::IsoPrefix},
    {"wii", "disc.wbfs", Container::Wbfs, RawCheck::IsoPrefix},
    {"wii", "split-wbfs/disc.wbfs", Container::Wbfs, RawCheck::IsoPrefix},
    {"wii", "disc.ciso", Container::Ciso, RawCheck::IsoPrefix},
    {"wii", "disc-1m.ciso", Container::Ciso, RawCheck::IsoPrefix},
    {"wii", "nfs/content/hif_000000.nfs", Container::Nfs, RawCheck::IsoPrefix},
    {"wii", "16k.gcz", Container::Gcz, RawCheck::Dolphin},
    {"wii", "1m.gcz", Container::Gcz, RawCheck::Dolphin},
    {"wii", "lzma-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"wii", "lzma2-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"wii", "none-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"wii", "zstd-32k.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii", "zstd-128k.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii", "zstd-4m.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii", "lzma-64k.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii", "lzma2-2m.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii", "none-2m.rvz", Container::Rvz, RawCheck::Dolphin},
    {"gc", "disc.iso", Container::Iso, RawCheck::Dolphin},
    {"gc", "split-part/disc.part0.iso", Container::Iso, RawCheck::IsoPrefix},
    {"gc", "split-num/disc.iso", Container::Iso, RawCheck::IsoPrefix},
    {"gc", "disc.wbfs", Container::Wbfs, RawCheck::IsoPrefix},
    {"gc", "disc.ciso", Container::Ciso, RawCheck::IsoPrefix},
    {"gc", "nfs/content/hif_000000.nfs", Container::Nfs, RawCheck::IsoPrefix},
    {"gc", "32k.gcz", Container::Gcz, RawCheck::Dolphin},
    {"gc", "64k.gcz", Container::Gcz, RawCheck::Dolphin},
    {"gc", "lzma-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"gc", "lzma2-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"gc", "none-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"gc", "zstd-128k.rvz", Container::Rvz, RawCheck::Dolphin},
    {"gc", "lzma-32k.rvz", Container::Rvz, RawCheck::Dolphin},
    {"gc", "lzma2-2m.rvz", Container::Rvz, RawCheck::Dolphin},
    {"gc", "none-64k.rvz", Container::Rvz, RawCheck::Dolphin},
    // Padding garbage in hash blocks: WIA/RVZ keep it as hash exceptions, which must be applied.
    {"wii-exceptions", "zstd-32k.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii-exceptions", "zstd-4m.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii-exceptions", "none-2m.rvz", Container::Rvz, RawCheck::Dolphin},
    {"wii-exceptions", "lzma2-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"wii-exceptions", "none-2m.wia", Container::Wia, RawCheck::Dolphin},
    {"Spiele/Velmora – Ü日本", "Velmora – Ü日本.iso", Container::Iso, RawCheck::Dolphin},
    {"Spiele/Velmora – Ü日本", "Velmora – Ü日本.part0.iso", Container::Iso, RawCheck::IsoPrefix},
    {"Spiele/Velmora – Ü日本", "Velmora – Ü日本.wbfs", Container::Wbfs, RawCheck::IsoPrefix},
    {"Spiele/Velmora – Ü日本", "Velmora – Ü日本.rvz", Container::Rvz, RawCheck::Dolphin},
    {"Spiele/Velmora – Ü日本", "NFS Ü日本/content/hif_000000.nfs", Container::Nfs, RawCheck::IsoPrefix},
};

// Paths are worked out from the row, with the image relative to its disc's folder. expected()
// loads disc.tsv anew on each call, so a test has a copy of its own.
class ContainerTest : public ::testing::TestWithParam<Case> {
protected:
    fs::path dir() const { return fixture_dir() / utf8_path(GetParam().disc); }
    fs::path image() const { return dir() / utf8_path(GetParam().image); }
    Expected expected() const { return load_expected(dir() / "disc.tsv"); }
};

// GoogleTest's ASSERT macros need a function that returns void, so a failed open is recorded with
// EXPECT and answered with null. Callers must stop with their own ASSERT_TRUE before they use the
// disc.
std::unique_ptr<Disc> open_or_fail(const fs::path& p) {
    auto d = Disc::open(p);
    EXPECT_TRUE(d) << p << ": " << (d ? "" : d.error());
    return d ? std::move(*d) : nullptr;
}

// SHA-1 of the raw disc bytes [from, to), read in pieces that do not line up with any block size.
std::string raw_sha1(Disc& d, std::uint64_t from, std::uint64_t to) {
    Sha1Stream h;
    // An odd size, 3080193 bytes: the pieces start at 0, 0x2F0001, 0x5E0002 and so on, so their
    // edges move through the blocks instead of meeting the same place in each.
    std::vector<std::uint8_t> buf(0x2F0001);
    for (std::uint64_t at = from; at < to;) {
        // The last piece is cut so that nothing past the end of the range is read. The minimum is
        // taken in 64 bits before it is narrowed.
        std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), to - at));
        auto r = d.read_raw(at, std::span(buf).first(n));
        EXPECT_TRUE(r) << "raw read at " << at << ": " << (r ? "" : r.error());
        // An empty string cannot equal a SHA-1 in hex, so the caller's comparison fails as well.
        if (!r) return {};
        h.update(std::span(buf).first(n));
        at += n;
    }
    return h.hex();
}

// A failed read counts as not zero, and an empty range counts as zero. The raw disc test relies on
// the latter when a container reports no more than the stored disc.
bool raw_is_zero(Disc& d, std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> buf(0x1000000);
    for (std::uint64_t at = from; at < to;) {
        std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), to - at));
        if (!d.read_raw(at, std::span(buf).first(n))) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (buf[i]) return false;
        at += n;
    }
    return true;
}

TEST_P(ContainerTest, HeaderAndKind) {
    auto e = expected();
    auto d = open_or_fail(image());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->container(), GetParam().container);
    EXPECT_EQ(d->is_wii(), e.wii);
    auto h = d->header();
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(Bytes(h->begin(), h->begin() + 6), e.id);
    // The title field is compared over its full 64 bytes, including what follows a terminator.
    EXPECT_EQ(Bytes(h->begin() + 0x20, h->begin() + 0x60), e.title);
    // Only a lower bound, because some containers report a nominal disc larger than the one
    // stored. The exact size is checked in the raw disc test, where the container keeps it.
    EXPECT_GE(d->size(), e.disc_size);
}

TEST_P(ContainerTest, SystemFilesMatch) {
    auto e = expected();
    auto d = open_or_fail(image());
    ASSERT_TRUE(d);
    auto fsys = d->open_file_system();
    ASSERT_TRUE(fsys) << fsys.error();
    // The first star opens the result, the second the pointer inside it.
    auto& f = **fsys;
    // Pairs the names used in disc.tsv with the member functions that read these parts, so one
    // loop can check all five.
    const std::pair<const char*, quarn::Result<std::vector<std::uint8_t>> (FileSystem::*)()> steps[] = {
        {"boot.bin", &FileSystem::boot_block},
        {"bi2.bin", &FileSystem::second_boot_block},
        {"apploader.img", &FileSystem::apploader},
        {"fst.bin", &FileSystem::file_system_table},
        {"main.dol", &FileSystem::main_dol}};
    for (const auto& [name, step] : steps) {
        auto bytes = (f.*step)();
        ASSERT_TRUE(bytes) << name << ": " << bytes.error();
        // The entry holds the size first and the SHA-1 second.
        EXPECT_EQ(bytes->size(), e.sys[name].first) << name;
        EXPECT_EQ(sha1_hex(*bytes), e.sys[name].second) << name;
    }
}

TEST_P(ContainerTest, EveryFileReadsBackByteIdentical) {
    auto e = expected();
    // A buffer size that is no divisor of any cluster, block or group size; and one as large as the
    // preparation's, whose reads are shared out over several threads and start and end inside clusters.
    for (std::size_t size : {std::size_t{7777}, std::size_t{(4 << 20) + 7777}}) {
        SCOPED_TRACE("buffer of " + std::to_string(size) + " bytes");
        // The disc is opened again for each buffer size, so the second round does not go on with
        // the objects of the first.
        auto d = open_or_fail(image());
        ASSERT_TRUE(d);
        auto fsys = d->open_file_system();
        ASSERT_TRUE(fsys) << fsys.error();
        // Every cluster read is checked on the way: a clean disc shows no damage, however it is read.
        ASSERT_TRUE((*fsys)->check_reads());
        auto entries = (*fsys)->entries();
        ASSERT_TRUE(entries) << entries.error();
        // Must stop the test on a mismatch: the loop uses the same index in both lists, and a
        // shorter expected list would be read past its end.
        ASSERT_EQ(entries->size(), e.entries.size());
        std::vector<std::uint8_t> buf(size);
        for (std::size_t i = 0; i < entries->size(); ++i) {
            const auto& got = (*entries)[i];
            const auto& want = e.entries[i];
            EXPECT_EQ(got.path, want.path);
            EXPECT_EQ(got.is_directory, want.is_dir) << want.path;
            // Path, kind and index are compared position by position, so the order of the list is
            // checked too.
            EXPECT_EQ(got.index, want.index) << want.path;
            // A folder has no contents to open, and its size is not compared.
            if (want.is_dir) continue;
            EXPECT_EQ(got.size, want.size) << want.path;
            auto reader = (*fsys)->open_file(got);
            ASSERT_TRUE(reader) << want.path << ": " << reader.error();
            EXPECT_EQ((*reader)->size(), want.size);
            Sha1Stream h;
            std::uint64_t total = 0;
            while (true) {
                // A read may give fewer bytes than the buffer holds, so only the first *n go into
                // the hash. Zero marks the end of the file.
                auto n = (*reader)->read(buf);
                ASSERT_TRUE(n) << want.path << ": " << n.error();
                if (*n == 0) break;
                h.update(std::span(buf).first(*n));
                total += *n;
            }
            // Kept apart from the hash so that a wrong length can be told from wrong bytes.
            EXPECT_EQ(total, want.size) << want.path;
            EXPECT_EQ(h.hex(), want.sha1) << want.path;
        }
        // Asked after the last file, because the clusters are checked while the files are read.
        auto damage = (*fsys)->damage_found(true);
        EXPECT_FALSE(damage) << damage->detail;
    }
}

TEST_P(ContainerTest, RawDiscHasDolphinToolsSha1) {
    auto e = expected();
    auto d = open_or_fail(image());
    ASSERT_TRUE(d);
    if (GetParam().raw == RawCheck::Dolphin) {
        // The size has to be exact here: it decides where the hash ends, and dolphin-tool's hash
        // covers the whole disc.
        EXPECT_EQ(d->size(), e.disc_size);
        EXPECT_EQ(raw_sha1(*d, 0, d->size()), dolphin_sha1(image()));
    } else {
        ASSERT_GE(d->size(), e.disc_size);
        // Only the stored length is hashed, since the reported size may go beyond it. The
        // reference is the plain ISO beside the image, which has a name of its own in the Spiele
        // folder. Making one side a std::string compares the texts, not two pointers.
        EXPECT_EQ(raw_sha1(*d, 0, e.disc_size),
                  dolphin_sha1(dir() / utf8_path(GetParam().disc == std::string("Spiele/Velmora – Ü日本")
                                                     ? "Velmora – Ü日本.iso"
                                                     : "disc.iso")));
        // Past the stored disc only zeros: checked just after it and at the very end, since the
        // reported size of these containers is a whole nominal disc.
        std::uint64_t near_end = std::min(d->size(), e.disc_size + 0x2000000);
        // Covers up to 32 MiB. near_end is limited to the reported size, so an image that reports
        // exactly the stored length gives an empty range, which passes.
        EXPECT_TRUE(raw_is_zero(*d, e.disc_size, near_end)) << "bytes after the stored disc are not zero";
        // The last 1 MiB. Taking the larger start keeps this range from going back over what was
        // just checked or into the stored disc.
        EXPECT_TRUE(raw_is_zero(*d, std::max(near_end, d->size() - 0x100000), d->size()))
            << "the disc's end is not zero";
    }
}

TEST_P(ContainerTest, HashesVerify) {
    auto e = expected();
    auto d = open_or_fail(image());
    ASSERT_TRUE(d);
    auto fsys = d->open_file_system();
    ASSERT_TRUE(fsys) << fsys.error();
    // Null stands for no progress callback; the check then runs to its end.
    auto report = (*fsys)->verify(nullptr);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->ok) << report->first_bad;
    // A check that looked at nothing could also report ok, so the count must match the data
    // partition's clusters. GameCube discs have no such hashes: their report is ok with 0
    // clusters.
    EXPECT_EQ(report->clusters_checked, e.wii ? e.data_partition().clusters : 0u);
}

// The last argument makes the rows readable in the output, as in
// AllContainers/ContainerTest.HashesVerify/wii_disc_iso.
INSTANTIATE_TEST_SUITE_P(AllContainers, ContainerTest, ::testing::ValuesIn(k_cases), name_of);

// A split image opens from whichever part the player picked.
struct SplitCase {
    const char* disc;
    std::vector<const char*> parts;
};

// The hash runs over the whole disc, so it can match only if the open finds the other parts from
// the one it was given and joins them in their order. Parts of the same image must therefore all
// give the hash of the plain ISO.
TEST(SplitImages, OpenFromAnyPart) {
    const SplitCase cases[] = {
        {"wii", {"split-part/disc.part0.iso", "split-part/disc.part1.iso", "split-part/disc.part2.iso"}},
        {"wii", {"split-num/disc.iso", "split-num/disc.iso.1", "split-num/disc.iso.2"}},
        {"wii", {"split-wbfs/disc.wbfs", "split-wbfs/disc.wbf1"}},
        {"gc", {"split-num/disc.iso", "split-num/disc.iso.2"}},
        {"Spiele/Velmora – Ü日本", {"Velmora – Ü日本.wbfs", "Velmora – Ü日本.wbf1", "Velmora – Ü日本.wbf3"}},
        {"Spiele/Velmora – Ü日本", {"Velmora – Ü日本.part0.iso", "Velmora – Ü日本.part2.iso"}},
    };
    for (const auto& c : cases) {
        auto e = load_expected(fixture_dir() / utf8_path(c.disc) / "disc.tsv");
        const fs::path iso = fixture_dir() / utf8_path(c.disc) /
                             utf8_path(std::string(c.disc).starts_with("Spiele") ? "Velmora – Ü日本.iso" : "disc.iso");
        for (const char* part : c.parts) {
            SCOPED_TRACE(std::string(c.disc) + "/" + part);
            // Tells a missing fixture apart from an image that would not open.
            ASSERT_TRUE(fs::exists(fixture_dir() / utf8_path(c.disc) / utf8_path(part)));
            auto d = open_or_fail(fixture_dir() / utf8_path(c.disc) / utf8_path(part));
            ASSERT_TRUE(d);
            EXPECT_EQ(raw_sha1(*d, 0, e.disc_size), dolphin_sha1(iso));
        }
    }
}

// The last stored block of a CISO file may end short of a whole block: the missing bytes read as
// zeros, the same whether the block is read on its own or at the end of a read over several blocks.
TEST(Ciso, ShortLastBlockReadsTheSameAloneAndAtTheEndOfALongerRead) {
    // The test shortens the image, so it works on a copy and leaves the fixture as it is.
    ScratchDir dir;
    const fs::path image = dir / "disc.ciso";
    fs::copy_file(fixture_dir() / "wii" / "disc.ciso", image);
    const Bytes header = read_at(image, 0, 0x8000);
    // The block size is a little-endian number at byte 4 of the 0x8000-byte header. Bytes 00 00 20
    // 00, for example, give 0x20 << 16 = 0x200000. From byte 8 on there is one byte per block, and
    // 1 means stored.
    const std::uint64_t block_size = std::uint64_t{header[4]} | std::uint64_t{header[5]} << 8 |
                                     std::uint64_t{header[6]} << 16 | std::uint64_t{header[7]} << 24;
    std::uint64_t last = 0;
    // Goes through the whole map and keeps the highest stored index, since blocks that are not
    // stored may lie in between.
    for (std::uint64_t i = 0; i < 0x8000 - 8; ++i)
        if (header[8 + i] == 1) last = i;
    // With last at 0 there would be no block before it, and the two lines that use last - 1 would
    // leave the map and the disc.
    ASSERT_GT(last, 0u);
    ASSERT_EQ(header[8 + last - 1], 1) << "the fixture's last two blocks must both be stored";
    // Stored blocks lie in the file in disc order, so the 256 bytes cut from its end belong to the
    // last one.
    fs::resize_file(image, fs::file_size(image) - 0x100);

    auto d = open_or_fail(image);
    ASSERT_TRUE(d);
    // The second buffer takes blocks last - 1 and last in one read, so its second half must equal
    // the block read alone.
    Bytes alone(block_size), both(2 * block_size);
    ASSERT_TRUE(d->read_raw(last * block_size, alone));
    ASSERT_TRUE(d->read_raw((last - 1) * block_size, both));
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), both.begin() + static_cast<std::ptrdiff_t>(block_size)));
    // Equality of the two reads would also hold if both were wrong in the same way, so the missing
    // 256 bytes are checked for zeros as well.
    EXPECT_TRUE(std::all_of(alone.end() - 0x100, alone.end(), [](std::uint8_t b) { return b == 0; }));
}

// Damage one cluster of a plain ISO and expect the hash check to name it.
TEST(HashCheck, FindsAndNamesACorruptedCluster) {
    auto e = load_expected(fixture_dir() / "wii" / "disc.tsv");
    const auto& p = e.data_partition();
    // Cluster 70 is damaged below, so it has to exist.
    ASSERT_GT(p.clusters, 70u);
    struct Damage {
        std::uint64_t cluster;
        std::uint64_t offset_in_cluster;  // raw (encrypted) byte flipped
    };
    // File data, the H0 table, the H2 table, and the last cluster of the partial last group.
    const Damage damages[] = {{3, 0x5000}, {70, 0x10}, {12, 0x350}, {p.clusters - 1, 0x7FFF}};
    for (const auto& dmg : damages) {
        SCOPED_TRACE("cluster " + std::to_string(dmg.cluster));
        // A new copy for each round, so exactly one cluster is damaged and the report can name no
        // other.
        ScratchDir tmp;
        fs::copy_file(fixture_dir() / "wii" / "disc.iso", tmp / "disc.iso");
        // A cluster takes 0x8000 raw bytes, hashes included. For cluster 3 and offset 0x5000 this
        // is 0x18000 + 0x5000 = 0x1D000 past the start of the partition's data.
        std::uint64_t at = p.offset + p.data_offset + dmg.cluster * 0x8000 + dmg.offset_in_cluster;
        Bytes b = read_at(tmp / "disc.iso", at, 1);
        // Flipping one bit changes the byte whatever its value; writing a fixed value might not.
        b[0] ^= 0x40;
        patch_file(tmp / "disc.iso", at, b);
        auto d = open_or_fail(tmp / "disc.iso");
        ASSERT_TRUE(d);
        auto fsys = d->open_file_system();
        ASSERT_TRUE(fsys) << fsys.error();
        auto report = (*fsys)->verify(nullptr);
        // Damage is a finding, not a failure of the check: the call succeeds and the report says
        // ok is false.
        ASSERT_TRUE(report) << report.error();
        EXPECT_FALSE(report->ok);
        // The word boundary keeps "cluster 3" from matching a message about cluster 35.
        std::regex names_cluster("cluster " + std::to_string(dmg.cluster) + "\\b");
        EXPECT_TRUE(std::regex_search(report->first_bad, names_cluster)) << report->first_bad;
    }
}

// The groups are checked side by side; of several damaged clusters the one nearest the start is named,
// and every cluster before it counts as checked.
TEST(HashCheck, NamesTheDamageNearestTheStart) {
    auto e = load_expected(fixture_dir() / "wii" / "disc.tsv");
    const auto& p = e.data_partition();
    ScratchDir tmp;
    fs::copy_file(fixture_dir() / "wii" / "disc.iso", tmp / "disc.iso");
    // Damaged from the back to the front. A Wii hash group holds 64 clusters, so 66 and 70 fall in
    // the same one and the order inside a group is tested too.
    for (std::uint64_t cluster : {p.clusters - 1, std::uint64_t{70}, std::uint64_t{66}}) {
        // 0x2000 lies past the cluster's 0x400 bytes of hashes, in the file data.
        std::uint64_t at = p.offset + p.data_offset + cluster * 0x8000 + 0x2000;
        Bytes b = read_at(tmp / "disc.iso", at, 1);
        b[0] ^= 0x40;
        patch_file(tmp / "disc.iso", at, b);
    }
    auto d = open_or_fail(tmp / "disc.iso");
    ASSERT_TRUE(d);
    auto fsys = d->open_file_system();
    ASSERT_TRUE(fsys) << fsys.error();
    // Groups checked side by side may finish in a different order each time, so the same answer is
    // asked for three times.
    for (int run = 0; run < 3; ++run) {
        auto report = (*fsys)->verify(nullptr);
        ASSERT_TRUE(report) << report.error();
        EXPECT_FALSE(report->ok);
        EXPECT_TRUE(std::regex_search(report->first_bad, std::regex("^cluster 66 "))) << report->first_bad;
        // Clusters 0 to 65 come before the damaged one, which makes 66. The damage further back
        // must not change the count.
        EXPECT_EQ(report->clusters_checked, 66u);
    }
}

TEST(HashCheck, ProgressCanCancel) {
    auto d = open_or_fail(fixture_dir() / "wii" / "disc.iso");
    ASSERT_TRUE(d);
    auto fsys = d->open_file_system();
    ASSERT_TRUE(fsys) << fsys.error();
    auto e = load_expected(fixture_dir() / "wii" / "disc.tsv");
    int calls = 0;
    // Returning true goes on and false stops. The first call gives 1 < 2 and continues, the second
    // gives 2 < 2 and cancels.
    auto report = (*fsys)->verify([&](std::uint64_t, std::uint64_t) { return ++calls < 2; });
    EXPECT_EQ(calls, 2) << "no progress calls after the cancelling one";
    // A cancelled check may come back as an error or as a report that falls short of the full
    // count; both are accepted. The error is tested first, so the report is not opened when there
    // is none.
    EXPECT_TRUE(!report || report->clusters_checked < e.data_partition().clusters) << "cancelling must stop the check";
}

// Discs the generator makes on the spot: IDs, raw titles and layouts the fixtures do not cover.
TEST(GeneratedDiscs, HeaderBytesComeBackRaw) {
    // title_start holds only the leading bytes that matter to a row; the full 64-byte field is
    // compared with the generator's own record.
    struct Variant {
        std::vector<std::string> args;
        Bytes id;
        Bytes title_start;
    };
    const std::string a64(128, 'a');  // 64 bytes 0xAA: no terminator at all
    const Variant variants[] = {
        {{"--id", "kxvp4a"}, {'k', 'x', 'v', 'p', '4', 'a'}, {'V', 'e', 'l'}},
        {{"--id-hex", "4b5856ff3441", "--title-hex", "c3282078ff"},
         {'K', 'X', 'V', 0xFF, '4', 'A'},
         {0xC3, 0x28, 0x20, 0x78, 0xFF, 0}},
        {{"--id", "KXVE4A", "--title-hex", a64}, {'K', 'X', 'V', 'E', '4', 'A'}, Bytes(64, 0xAA)},
        {{"--kind", "gc", "--id", "GZLE01", "--title-hex", a64}, {'G', 'Z', 'L', 'E', '0', '1'}, Bytes(64, 0xAA)},
    };
    for (const auto& v : variants) {
        ScratchDir tmp;
        auto args = v.args;
        // The generator writes the disc and its expectations in one run, so both files exist only
        // after run_discgen and must be loaded after it.
        args.insert(args.end(), {"--iso", (tmp / "d.iso").string(), "--expect", (tmp / "d.tsv").string()});
        run_discgen(args);
        auto e = load_expected(tmp / "d.tsv");
        auto d = open_or_fail(tmp / "d.iso");
        ASSERT_TRUE(d);
        auto h = d->header();
        ASSERT_TRUE(h) << h.error();
        EXPECT_EQ(Bytes(h->begin(), h->begin() + 6), v.id);
        EXPECT_EQ(Bytes(h->begin() + 0x20, h->begin() + 0x60), e.title);
        // These bytes are written out in the test, so the check does not rest on the generator's
        // record alone.
        EXPECT_EQ(Bytes(h->begin() + 0x20, h->begin() + 0x20 + std::ptrdiff_t(v.title_start.size())), v.title_start);
        EXPECT_EQ(use_whole_disc(tmp / "d.iso"), std::nullopt);
    }
}

// Three layouts that change how the data partition is reached: no update partition ahead of it,
// common key 1, and a data partition moved to 0xF800000, which is 248 MiB into the disc.
TEST(GeneratedDiscs, DataPartitionFirstInTableAndKoreanKey) {
    const std::vector<std::string> layouts[] = {
        {"--no-update-partition"},
        {"--id", "KXVK4A", "--common-key", "1"},
        {"--data-offset", "0xF800000", "--no-update-partition"},
    };
    for (const auto& layout : layouts) {
        ScratchDir tmp;
        auto args = layout;
        args.insert(args.end(), {"--iso", (tmp / "d.iso").string(), "--expect", (tmp / "d.tsv").string()});
        run_discgen(args);
        auto e = load_expected(tmp / "d.tsv");
        auto d = open_or_fail(tmp / "d.iso");
        ASSERT_TRUE(d);
        auto fsys = d->open_file_system();
        ASSERT_TRUE(fsys) << fsys.error();
        auto dol = (*fsys)->main_dol();
        ASSERT_TRUE(dol) << dol.error();
        // main.dol serves as the proof, because reading it needs the right partition, the right
        // key and the right offsets together. A mistake in one of them would give other bytes.
        EXPECT_EQ(sha1_hex(*dol), e.sys["main.dol"].second);
        EXPECT_EQ(use_whole_disc(tmp / "d.iso"), std::nullopt);
    }
}

// A main.dol given by the caller is stored and read back as is.
TEST(GeneratedDiscs, GivenMainDolAndFolderTree) {
    ScratchDir tmp;
    Bytes dol(0x100 + 0x1234, 0);
    // Big-endian DOL header fields of the first section: its file offset at 0x00, load address at
    // 0x48 and size at 0x90. The other sections stay zero, so the program ends at 0x100 + 0x1234 =
    // 0x1334, exactly the length of the buffer.
    put_be32(&dol[0x00], 0x100);
    put_be32(&dol[0x48], 0x80004000);
    put_be32(&dol[0x90], 0x1234);
    for (std::size_t i = 0x100; i < dol.size(); ++i) dol[i] = std::uint8_t(i * 7);
    write_file(tmp / "main.dol", dol);
    Bytes rcf(100003);
    // Mixing in the higher byte keeps neighbouring runs of 256 bytes from being equal: index 2
    // gives 2, index 0x102 gives 2 ^ 1 = 3. A piece read from the wrong place therefore shows.
    for (std::size_t i = 0; i < rcf.size(); ++i) rcf[i] = std::uint8_t(i ^ (i >> 8));
    write_file(tmp / "tree" / "default.rcf", rcf);
    write_file(tmp / "tree" / "sound.rcf", Bytes(5, 'x'));
    // A folder without files must still appear in the disc's list.
    fs::create_directories(tmp / "tree" / "empty dir");
    run_discgen(
        {"--dol", (tmp / "main.dol").string(), "--files", (tmp / "tree").string(), "--iso", (tmp / "d.iso").string()});
    auto d = open_or_fail(tmp / "d.iso");
    ASSERT_TRUE(d);
    auto fsys = d->open_file_system();
    ASSERT_TRUE(fsys) << fsys.error();
    auto got = (*fsys)->main_dol();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, dol);
    auto entries = (*fsys)->entries();
    ASSERT_TRUE(entries) << entries.error();
    std::vector<std::string> paths;
    for (const auto& en : *entries) paths.push_back(en.path);
    // The order is part of the check: by name, with the folder between the two files and not in a
    // group of its own.
    EXPECT_EQ(paths, (std::vector<std::string>{"default.rcf", "empty dir", "sound.rcf"}));
    // Entry 0 is default.rcf by the order checked just above.
    auto reader = (*fsys)->open_file((*entries)[0]);
    ASSERT_TRUE(reader) << reader.error();
    // The ten spare bytes leave room in the buffer after the last byte of the file. A read of 0
    // then means the end of the file and not a full buffer, and bytes beyond the expected length
    // would be noticed.
    Bytes back(rcf.size() + 10);
    std::size_t total = 0;
    while (true) {
        auto n = (*reader)->read(std::span(back).subspan(total));
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        total += *n;
    }
    // Cut to what was really read, so the comparison checks the length as well as the contents.
    back.resize(total);
    EXPECT_EQ(back, rcf);
}

}  // namespace
