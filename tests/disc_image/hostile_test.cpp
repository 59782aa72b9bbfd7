// Damaged and hostile images, made by mutating generated fixtures: each must end in a clear error, never a crash or
// hang.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <zstd.h>

#include "fixture.h"

using namespace disc_test;

namespace {

using Mutate = std::function<void(const fs::path& image)>;

struct Hostile {
    // Also becomes the gtest parameter name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    const char* source;  // fixture path under fixtures/; a folder is copied whole (NFS)
    const char* opened;  // file to open inside the copy, relative to its root
    // Gets the path of the opened file inside the scratch copy, not the copy's root; rows that
    // damage a neighbouring file walk up from there.
    Mutate mutate;
};

void truncate_to(const fs::path& p, std::uint64_t size) { fs::resize_file(p, size); }
// The subtraction is unsigned, so `bytes` must not exceed the file's size.
void shrink_by(const fs::path& p, std::uint64_t bytes) { fs::resize_file(p, fs::file_size(p) - bytes); }

// Lowest byte first: 0xB10BC002 is stored as 02 C0 0B B1. The GCZ and CISO rows need this order,
// while the Wii, WIA and NFS fields use the big-endian helpers.
void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
Bytes le32(std::uint32_t v) {
    Bytes b(4);
    put_le32(b.data(), v);
    return b;
}
Bytes le64(std::uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[std::size_t(i)] = std::uint8_t(v >> (8 * i));
    return b;
}
Bytes be64(std::uint64_t v) {
    Bytes b(8);
    // Byte 0 takes the top eight bits (shift 56) and byte 7 the lowest (shift 0).
    for (int i = 0; i < 8; ++i) b[std::size_t(i)] = std::uint8_t(v >> (56 - 8 * i));
    return b;
}

const ExpectedPartition& wii_data() {
    // Loaded on the first call and kept for the life of the process, so the returned reference
    // stays valid. The offsets and key describe the wii/disc image, so only rows built on that
    // plain ISO may use them.
    static Expected e = load_expected(fixture_dir() / "wii" / "disc.tsv");
    return e.data_partition();
}

// WIA/RVZ: after changing header 2, its SHA-1 in header 1 and header 1's own SHA-1 are made
// right again, so the reader gets past the integrity checks to the damage itself.
void patch_wia_header2(const fs::path& p, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // `offset` counts from the start of the file. Header 2 begins at 0x48, so 0x54 is its byte
    // 0x0C. The damage is written first so that the hashes below cover it.
    patch_file(p, offset, bytes);
    Bytes h = read_at(p, 0, 0x48 + 0xDC);
    std::uint32_t h2_size = get_be32(&h[0x0C]);
    // The buffer holds exactly 0xDC bytes of header 2; a larger size would make the hash read past
    // it.
    ASSERT_EQ(h2_size, 0xDCu);
    SHA1(h.data() + 0x48, h2_size, h.data() + 0x10);
    // Must come second: header 1's own hash covers its first 0x34 bytes, which include the header
    // 2 hash just stored at 0x10.
    SHA1(h.data(), 0x34, h.data() + 0x34);
    patch_file(p, 0, std::span(h).first(0x48));
}
void patch_wia_header1(const fs::path& p, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    patch_file(p, offset, bytes);
    Bytes h = read_at(p, 0, 0x48);
    // Only bytes below 0x34 are covered by this hash, so damage belongs there. Header 2 is
    // untouched and its stored hash stays right.
    SHA1(h.data(), 0x34, h.data() + 0x34);
    patch_file(p, 0, h);
}

// The FST of a GameCube image: offset from boot.bin (unshifted).
std::uint64_t gc_fst(const fs::path& p) { return get_be32(read_at(p, 0x424, 4).data()); }
std::uint64_t wii_fst(const fs::path& p) {
    // The partition stores this offset divided by four: a stored 0x1000 means 0x4000. Widening to
    // 64 bits first keeps large values from wrapping.
    return std::uint64_t(get_be32(read_partition_data(p, wii_data(), 0x424, 4).data())) * 4;
}
// Overwrites 4 bytes of a Wii partition's decrypted data (re-encrypting the cluster).
void wii_put(const fs::path& p, std::uint64_t offset, std::uint32_t v) {
    // The value is written as given, so an offset field takes the divided form: 0x3FFFFFF0 stands
    // for 0xFFFFFFC0.
    patch_partition_data(p, wii_data(), offset, be32(v));
}

// Each row starts from an untouched copy, so damage never adds up between rows. File system table
// entries are 12 bytes: `+ 36 + 4` is the second word of entry 3, and `+ 12 + 8` the last word of
// entry 1, where a directory keeps the index following its contents. Writing 1 there makes entry 1
// point at itself. These indices rely on the order in which the generator lays out the fixtures.
const Hostile k_hostile[] = {
    // Plain ISO
    {"iso_shorter_than_header", "wii/disc.iso", "disc.iso", [](auto& p) { truncate_to(p, 0x50); }},
    {"iso_cut_inside_partition", "wii/disc.iso", "disc.iso",
     [](auto& p) { truncate_to(p, 0x400000 + 0x20000 + 40 * 0x8000 + 123); }},
    {"iso_without_disc_magic", "wii/disc.iso", "disc.iso", [](auto& p) { patch_file(p, 0x18, be32(0)); }},
    {"partition_count_huge", "wii/disc.iso", "disc.iso", [](auto& p) { patch_file(p, 0x40000, be32(0xFFFFFFFF)); }},
    {"partition_table_past_end", "wii/disc.iso", "disc.iso", [](auto& p) { patch_file(p, 0x40004, be32(0xFFFFFFF0)); }},
    {"partition_start_past_end", "wii/disc.iso", "disc.iso", [](auto& p) { patch_file(p, 0x40028, be32(0x3FFFFFF0)); }},
    {"no_data_partition", "wii/disc.iso", "disc.iso", [](auto& p) { patch_file(p, 0x4002C, be32(1)); }},
    {"partition_data_size_past_end", "wii/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, wii_data().offset + 0x2BC, be32(0x20000000)); }},
    {"partition_data_offset_past_end", "wii/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, wii_data().offset + 0x2B8, be32(0x7FFFFFF0)); }},
    {"common_key_index_unknown", "wii/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, wii_data().offset + 0x1F1, Bytes{5}); }},
    {"wii_fst_offset_past_partition", "wii/disc.iso", "disc.iso", [](auto& p) { wii_put(p, 0x424, 0x3FFFFFF0); }},
    {"wii_fst_size_huge", "wii/disc.iso", "disc.iso", [](auto& p) { wii_put(p, 0x428, 0x3FFFFFF0); }},
    {"wii_dol_offset_past_partition", "wii/disc.iso", "disc.iso", [](auto& p) { wii_put(p, 0x420, 0x3FFFFFF0); }},
    {"wii_fst_directory_loops", "wii/disc.iso", "disc.iso", [](auto& p) { wii_put(p, wii_fst(p) + 12 * 1 + 8, 1); }},
    {"wii_file_past_partition", "wii/disc.iso", "disc.iso",
     [](auto& p) { wii_put(p, wii_fst(p) + 12 * 3 + 4, 0x3FFFFF00); }},
    // GameCube FST damage
    {"gc_fst_root_count_overruns", "gc/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, gc_fst(p) + 8, be32(0x00FFFFFF)); }},
    {"gc_fst_root_not_directory", "gc/disc.iso", "disc.iso", [](auto& p) { patch_file(p, gc_fst(p), Bytes{0}); }},
    {"gc_fst_directory_next_is_itself", "gc/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, gc_fst(p) + 12 + 8, be32(1)); }},
    {"gc_fst_directory_next_past_end", "gc/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, gc_fst(p) + 12 + 8, be32(0xFFFF)); }},
    {"gc_fst_name_outside_table", "gc/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, gc_fst(p) + 24, be32(0x00FFFFF0)); }},
    {"gc_fst_file_past_disc", "gc/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, gc_fst(p) + 36 + 4, be32(0xFFFFFF00)); }},
    {"gc_fst_file_length_huge", "gc/disc.iso", "disc.iso",
     [](auto& p) { patch_file(p, gc_fst(p) + 36 + 8, be32(0xFFFFFFFF)); }},
    {"gc_dol_header_sections_past_disc", "gc/disc.iso", "disc.iso",
     [](auto& p) {
         std::uint64_t dol = get_be32(read_at(p, 0x420, 4).data());
         // Offset and size are damaged together: 0xFFFFFF00 + 0x00FFFFFF is 0x100FFFEFF, which
         // wraps to the harmless-looking 0x00FFFEFF if the end is computed in 32 bits.
         patch_file(p, dol + 0x00, be32(0xFFFFFF00));
         patch_file(p, dol + 0x90, be32(0x00FFFFFF));
     }},
    // Split ISO with its middle part gone
    {"split_iso_missing_part", "wii/split-part", "disc.part0.iso",
     [](auto& p) { fs::remove(p.parent_path() / "disc.part1.iso"); }},
    // WBFS
    {"wbfs_wrong_magic", "wii/disc.wbfs", "disc.wbfs",
     [](auto& p) {
         // Only the last letter is wrong, so a check of fewer than four bytes would miss it.
         patch_file(p, 0, Bytes{'W', 'B', 'F', 'X'});
     }},
    {"wbfs_truncated", "wii/disc.wbfs", "disc.wbfs", [](auto& p) { shrink_by(p, 0x100000); }},
    {"wbfs_block_past_file", "wii/disc.wbfs", "disc.wbfs",
     [](auto& p) {
         // The table of two-byte entries starts at 0x300, so this sets entry 3 to 0xFFFF, a value
         // that reads the same in either byte order.
         patch_file(p, 0x200 + 0x100 + 2 * 3, Bytes{0xFF, 0xFF});
     }},
    {"wbfs_sector_shift_absurd", "wii/disc.wbfs", "disc.wbfs",
     [](auto& p) {
         // Both bytes are shift counts. A shift by 70 is undefined for a 64-bit integer in C++, so
         // a reader has to check the range before shifting.
         patch_file(p, 8, Bytes{60, 70});
     }},
    // CISO
    {"ciso_map_claims_more_blocks", "wii/disc.ciso", "disc.ciso", [](auto& p) { patch_file(p, 8, Bytes(0x7FF8, 1)); }},
    {"ciso_block_size_zero", "wii/disc.ciso", "disc.ciso", [](auto& p) { patch_file(p, 4, le32(0)); }},
    {"ciso_truncated", "wii/disc.ciso", "disc.ciso", [](auto& p) { shrink_by(p, 0x12345); }},
    // GCZ (little-endian)
    {"gcz_wrong_magic", "wii/16k.gcz", "16k.gcz", [](auto& p) { patch_file(p, 0, le32(0xB10BC002)); }},
    {"gcz_block_size_zero", "wii/16k.gcz", "16k.gcz", [](auto& p) { patch_file(p, 0x18, le32(0)); }},
    {"gcz_block_size_huge", "wii/16k.gcz", "16k.gcz", [](auto& p) { patch_file(p, 0x18, le32(0x80000000)); }},
    {"gcz_disc_size_disagrees_with_count", "wii/16k.gcz", "16k.gcz",
     [](auto& p) { patch_file(p, 0x10, le64(0x7FFFFFFFFFFF)); }},
    {"gcz_block_pointer_past_file", "wii/16k.gcz", "16k.gcz",
     [](auto& p) { patch_file(p, 0x20 + 8 * 2, le64(0x00FFFFFFFFFF)); }},
    {"gcz_truncated", "wii/16k.gcz", "16k.gcz", [](auto& p) { shrink_by(p, 0x4321); }},
    {"gcz_compressed_block_damaged", "gc/32k.gcz", "32k.gcz",
     [](auto& p) {
         // The first block is compressible system data; damage its stored bytes.
         std::uint32_t count = [&] {
             Bytes b = read_at(p, 0x1C, 4);
             return std::uint32_t(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24);
         }();
         // Stored blocks follow the 0x20-byte header and 12 bytes of tables per block: with 10
         // blocks they start at 0x20 + 120 = 0x98.
         std::uint64_t data = 0x20 + 12ull * count;
         Bytes b = read_at(p, data + 10, 4);
         // XOR with a non-zero value changes each byte whatever it held, whereas a fixed value
         // might already be there. Starting 10 bytes in leaves the beginning of the block intact.
         for (auto& x : b) x ^= 0x5A;
         patch_file(p, data + 10, b);
     }},
    // WIA and RVZ
    {"rvz_wrong_magic", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) {
         // The three letters stay right and only the fourth byte is off, so the comparison has to
         // cover all four.
         patch_file(p, 0, Bytes{'R', 'V', 'Z', 2});
     }},
    {"rvz_header2_hash_mismatch", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) { patch_file(p, 0x60, Bytes{'Z'}); }},
    {"rvz_truncated", "wii/zstd-128k.rvz", "zstd-128k.rvz", [](auto& p) { shrink_by(p, 0x30000); }},
    {"rvz_unknown_method", "wii/zstd-128k.rvz", "zstd-128k.rvz", [](auto& p) { patch_wia_header2(p, 0x4C, be32(9)); }},
    {"rvz_chunk_size_huge", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) { patch_wia_header2(p, 0x54, be32(0x80000000)); }},
    {"rvz_chunk_size_not_allowed", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) { patch_wia_header2(p, 0x54, be32(0x18000)); }},
    {"rvz_disc_size_huge", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) { patch_wia_header1(p, 0x24, be64(0x7FFFFFFFFFFFFFFFull)); }},
    {"rvz_group_count_huge", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) { patch_wia_header2(p, 0x10C, be32(0x7FFFFFFF)); }},
    {"rvz_group_table_past_file", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) { patch_wia_header2(p, 0x110, be64(0x7FFFFFFFFFFull)); }},
    {"rvz_group_claims_too_much_output", "wii/zstd-128k.rvz", "zstd-128k.rvz",
     [](auto& p) {
         // Every compressed group becomes a valid zstd frame that inflates to 4 MiB, far more
         // than a 128 KiB chunk can hold.
         Bytes plain(0x400000, 0);
         Bytes frame(ZSTD_compressBound(plain.size()));
         // The buffer starts at the worst-case size, so compression cannot run out of room, and is
         // then cut to the length actually returned. Four MiB of zeros give a tiny frame that fits
         // over existing groups.
         frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 1));
         Bytes h = read_at(p, 0x10C, 16);
         std::uint32_t count = get_be32(&h[0]);
         // The table's position is a 64-bit big-endian number joined from two halves: 1 and 0x20
         // give 0x100000020.
         std::uint64_t at = (std::uint64_t(get_be32(&h[4])) << 32) | get_be32(&h[8]);
         int replaced = 0;
         for (std::uint32_t i = 0; i < count; ++i) {
             Bytes entry = read_at(p, at + 12ull * i, 12);
             std::uint32_t stored = get_be32(&entry[4]);
             // The top bit marks a compressed group and the rest is its stored size: 0x80000200 is
             // compressed and 512 bytes long. Groups shorter than the frame are skipped, since
             // writing it would spill into whatever follows them.
             if (!(stored & 0x80000000u) || (stored & 0x7FFFFFFFu) < frame.size()) continue;
             patch_file(p, std::uint64_t(get_be32(&entry[0])) * 4, frame);
             // The compressed flag has to stay set, or the frame would be taken as plain data and
             // never inflated.
             patch_file(p, at + 12ull * i + 4, be32(0x80000000u | std::uint32_t(frame.size())));
             patch_file(p, at + 12ull * i + 8, be32(0));
             ++replaced;
         }
         // If no group qualified, the image would be unchanged and the row would test nothing.
         ASSERT_GT(replaced, 0);
     }},
    {"wia_group_points_past_file", "wii/none-2m.wia", "none-2m.wia",
     [](auto& p) {
         Bytes h = read_at(p, 0x10C, 16);
         std::uint32_t count = get_be32(&h[0]);
         std::uint64_t at = (std::uint64_t(get_be32(&h[4])) << 32) | get_be32(&h[8]);
         // WIA entries are 8 bytes, against 12 in the RVZ row above. Every group is changed, so
         // the damage is met whichever group is read first.
         for (std::uint32_t i = 0; i < count; ++i) patch_file(p, at + 8ull * i, be32(0x3FFFFFF0));
     }},
    {"wia_group_size_past_file", "wii/none-2m.wia", "none-2m.wia",
     [](auto& p) {
         Bytes h = read_at(p, 0x10C, 16);
         std::uint32_t count = get_be32(&h[0]);
         std::uint64_t at = (std::uint64_t(get_be32(&h[4])) << 32) | get_be32(&h[8]);
         // Only the second word, the size, is changed; the group offsets stay valid, so this
         // exercises the length check rather than the offset check.
         for (std::uint32_t i = 0; i < count; ++i) patch_file(p, at + 8ull * i + 4, be32(0x7FFFFFF0));
     }},
    {"wia_lzma_stream_damaged", "wii/lzma-2m.wia", "lzma-2m.wia",
     [](auto& p) {
         std::uint64_t size = fs::file_size(p);
         // The middle of the file lies far from the headers at its start, so the container still
         // opens and the damage is met later.
         Bytes b = read_at(p, size / 2, 64);
         // Inverting all bits guarantees that each of the 64 bytes differs from before.
         for (auto& x : b) x = std::uint8_t(~x);
         patch_file(p, size / 2, b);
     }},
    // NFS
    {"nfs_without_key", "wii/nfs", "content/hif_000000.nfs",
     [](auto& p) { fs::remove(p.parent_path().parent_path() / "code" / "htk.bin"); }},
    {"nfs_wrong_end_magic", "wii/nfs", "content/hif_000000.nfs",
     [](auto& p) {
         // This marker fills the last four bytes of the first 0x200, so checking only the start of
         // the file does not catch the change.
         patch_file(p, 0x1FC, Bytes{'S', 'G', 'G', 'X'});
     }},
    {"nfs_too_many_ranges", "wii/nfs", "content/hif_000000.nfs", [](auto& p) { patch_file(p, 0x10, be32(62)); }},
    {"nfs_range_past_files", "wii/nfs", "content/hif_000000.nfs",
     [](auto& p) { patch_file(p, 0x18, be32(0x00FFFFFF)); }},
    {"nfs_truncated", "wii/nfs", "content/hif_000000.nfs", [](auto& p) { shrink_by(p, 0x8123); }},
    {"nfs_key_too_short", "wii/nfs", "content/hif_000000.nfs",
     [](auto& p) { fs::resize_file(p.parent_path().parent_path() / "code" / "htk.bin", 5); }},
};

class HostileTest : public ::testing::TestWithParam<Hostile> {};

// Copies the fixture, damages the copy and runs the full reading sequence on it under a time
// limit. The fixtures are shared by all rows, so a mutation must never get the original path.
TEST_P(HostileTest, FailsWithAClearError) {
    const Hostile& h = GetParam();
    ScratchDir tmp;
    fs::path source = fixture_dir() / h.source;
    fs::path root = tmp / "copy";
    if (fs::is_directory(source)) {
        // A folder's contents land directly in `root`, while a single file keeps its own name
        // there; `opened` has to match whichever applies.
        fs::copy(source, root, fs::copy_options::recursive);
    } else {
        fs::create_directories(root);
        fs::copy_file(source, root / source.filename());
    }
    fs::path image = root / h.opened;
    // An ASSERT inside a mutation leaves only that function. The test goes on with the image as it
    // then stands, but is already marked as failed.
    h.mutate(image);
    std::optional<std::string> failure;
    with_deadline(std::chrono::seconds(60), h.name, [&] { failure = use_whole_disc(image); });
    ASSERT_TRUE(failure.has_value()) << "the damaged image was accepted";
    // Every failure carries a step prefix ("open: ", …) followed by the reader's own text.
    auto colon = failure->find(": ");
    // Fatal, because the next line does arithmetic on `colon`, and npos would wrap to a small
    // number.
    ASSERT_NE(colon, std::string::npos);
    // Asks for at least six characters after the prefix: for "open: " the colon is at 4, so the
    // whole text must be longer than 11.
    EXPECT_GT(failure->size(), colon + 2 + 5) << *failure;
    std::printf("    %s -> %s\n", h.name, failure->c_str());
}

INSTANTIATE_TEST_SUITE_P(Mutations, HostileTest, ::testing::ValuesIn(k_hostile),
                         [](const auto& info) { return std::string(info.param.name); });

// Random single-byte damage anywhere in the headers and tables of each container: any result is
// allowed except a crash or a hang.
TEST(HostileBytes, HeaderDamageNeverCrashes) {
    const char* images[] = {"wii/disc.wbfs",    "wii/disc.ciso",   "wii/16k.gcz", "wii/zstd-32k.rvz",
                            "wii/lzma2-2m.wia", "gc/none-64k.rvz", "gc/disc.iso"};
    // The fixed seed makes every run damage the same bytes, so a crash can be repeated. The state
    // runs on from image to image: adding, removing or reordering an image changes the damage for
    // those after it.
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (const char* rel : images) {
        ScratchDir tmp;
        fs::path copy = tmp.path() / fs::path(rel).filename();
        fs::copy_file(fixture_dir() / rel, copy);
        Bytes original = read_at(copy, 0, 0x400);
        for (int round = 0; round < 12; ++round) {
            // Each round starts from the original bytes, and writing all 0x400 back also undoes
            // the previous round.
            Bytes b = original;
            // C++17 evaluates the right side of an assignment first, so the value is drawn before
            // the position. Up to three bytes change, since positions can repeat or a byte can get
            // the value it already had.
            for (int k = 0; k < 3; ++k) b[next() % b.size()] = std::uint8_t(next() >> 8);
            patch_file(copy, 0, b);
            // The result is dropped because some damage hits bytes that do not matter, and the
            // disc may then read correctly. The round in the label tells which damage caused a
            // hang.
            with_deadline(std::chrono::seconds(60), std::string(rel) + " round " + std::to_string(round),
                          [&] { (void)use_whole_disc(copy); });
        }
    }
}

}  // namespace
