// Fuzz input to image files and the walk over every reader entry point (see exercise.h).
#include "exercise.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "disc_image/disc_image.h"

namespace quarn::fuzz {

namespace fs = std::filesystem;

namespace {

// Truncating matters because the fuzz targets reuse one folder for all inputs: a shorter input
// must not keep the tail of a longer one before it.
void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Stores `v` big-endian, the byte order of the disc and WIA/RVZ headers patched here: 0x3000
// becomes 00 00 30 00. The caller must make sure that `at + 4` lies inside the vector.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// `kind` is written only on a match, so after false the caller still has the value it came with.
bool image_kind_named(std::string_view name, ImageKind& kind) {
    static const std::pair<std::string_view, ImageKind> names[] = {
        {"iso", ImageKind::Iso}, {"wbfs", ImageKind::Wbfs}, {"ciso", ImageKind::Ciso}, {"gcz", ImageKind::Gcz},
        {"wia", ImageKind::Wia}, {"rvz", ImageKind::Rvz},   {"nfs", ImageKind::Nfs},   {"fst", ImageKind::Fst}};
    for (const auto& [text, value] : names) {
        if (text == name) {
            kind = value;
            return true;
        }
    }
    return false;
}

fs::path write_image(ImageKind kind, const std::uint8_t* data, std::size_t size, const fs::path& folder) {
    std::vector<std::uint8_t> bytes(data, data + size);
    // Overwrites the first four bytes and keeps the rest of the input. Shorter input is first
    // padded with zeros, so even an empty one yields a file holding the magic.
    auto force = [&](const char* magic) {
        if (bytes.size() < 4) bytes.resize(4);
        std::memcpy(bytes.data(), magic, 4);
    };
    switch (kind) {
    case ImageKind::Iso: break;
    case ImageKind::Wbfs: force("WBFS"); break;
    case ImageKind::Ciso: force("CISO"); break;
    case ImageKind::Gcz: force("\x01\xC0\x0B\xB1"); break;
    case ImageKind::Wia:
    case ImageKind::Rvz: {
        force(kind == ImageKind::Wia ? "WIA\x01" : "RVZ\x01");
        // Hashes the fuzzer cannot forge: header 1, header 2 and the partition entries.
        if (bytes.size() >= 0x48 + 0xDC) {
            // The size check leaves at least 0xDC bytes after 0x48, so this yields 0xDC. Storing
            // it at 0x0C keeps the declared length equal to the range hashed below.
            std::uint32_t h2 = std::min<std::uint32_t>(0xDC, static_cast<std::uint32_t>(bytes.size() - 0x48));
            put32(bytes, 0x0C, h2);
            const std::uint8_t* p = &bytes[0x48 + 0x90];
            // Big-endian count, entry size and 64-bit offset of the partition entries. With both
            // factors below 2^32, `count * entry` cannot wrap in 64 bits.
            std::uint64_t count = std::uint64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
            std::uint64_t entry = std::uint64_t{p[4]} << 24 | p[5] << 16 | p[6] << 8 | p[7];
            std::uint64_t at = 0;
            for (int i = 0; i < 8; ++i) at = at << 8 | p[8 + i];
            // Subtracting instead of adding to `at` avoids overflow from a huge offset. With 0x200
            // bytes and 2 entries of 0x30, `at` may be at most 0x1A0. A table that does not fit
            // keeps the hash from the input.
            if (count * entry <= bytes.size() && at <= bytes.size() - count * entry) {
                // The hashes go from the inside out: this digest lies in header 2, so it must be
                // in place before header 2 is hashed.
                SHA1(bytes.data() + at, count * entry, &bytes[0x48 + 0xA0]);
            }
            // This digest lies at 0x10, inside the 0x34 bytes hashed next, so that step has to
            // come last.
            SHA1(bytes.data() + 0x48, h2, &bytes[0x10]);
        }
        // The 20-byte digest fills 0x34 to 0x48, hence the minimum size. Inputs too short for a
        // full header 2 still get this one hash.
        if (bytes.size() >= 0x48) SHA1(bytes.data(), 0x34, &bytes[0x34]);
        break;
    }
    case ImageKind::Nfs: {
        force("EGGS");
        fs::create_directories(folder / "code");
        fs::create_directories(folder / "content");
        static const std::uint8_t key[16] = {0xA0, 0xAD, 0xBA, 0x97, 0x94, 0xE1, 0xEE, 0xFB,
                                             0xC8, 0xD5, 0x22, 0x2F, 0x3C, 0x09, 0x16, 0x63};
        write_bytes(folder / "code" / "htk.bin", key, sizeof key);
        fs::path path = folder / "content" / "hif_000000.nfs";
        write_bytes(path, bytes.data(), bytes.size());
        // Returns early because this kind needs its own folder layout, with the key under `code`,
        // instead of the shared image.bin.
        return path;
    }
    case ImageKind::Fst: {
        // A small GameCube disc whose file system table is the input.
        const std::size_t fst_at = 0x3000;
        // Zero-filled, so header fields not set below read as 0.
        std::vector<std::uint8_t> disc(fst_at + bytes.size() + 0x10000, 0);
        std::memcpy(disc.data(), "GFZE01", 6);
        put32(disc, 0x1C, 0xC2339F3D);
        put32(disc, 0x420, 0x2800);
        put32(disc, 0x424, fst_at);
        put32(disc, 0x428, static_cast<std::uint32_t>(bytes.size()));
        // The main.dol at 0x2800 gets one text section of 0x40 bytes at file offset 0x100. It ends
        // at 0x2940, clear of the table at 0x3000.
        put32(disc, 0x2800 + 0x90, 0x40);
        put32(disc, 0x2800, 0x100);
        std::copy(bytes.begin(), bytes.end(), disc.begin() + fst_at);
        // Only now may `bytes` be replaced, since its size and contents were needed above. The
        // shared write at the end then stores the whole disc.
        bytes = std::move(disc);
        break;
    }
    }
    fs::path path = folder / "image.bin";
    write_bytes(path, bytes.data(), bytes.size());
    return path;
}

void exercise_image(const fs::path& path) {
    using namespace quarn::disc_image;
    auto disc = Disc::open(path);
    if (!disc) return;
    Disc& d = **disc;
    (void)d.header();
    std::vector<std::uint8_t> buffer(0x10000);
    const std::uint64_t size = d.size();
    // Reads at the start, at 0x40000, in the middle and near the end, each clipped to what is
    // left. For a 0x8000-byte image the 0x40000 read shrinks to nothing and the middle one to
    // 0x4000 bytes.
    for (std::uint64_t offset :
         {std::uint64_t{0}, std::uint64_t{0x40000}, size / 2, size > 0x9000 ? size - 0x9000 : 0}) {
        (void)d.read_raw(offset,
                         std::span(buffer).first(std::min<std::uint64_t>(0x9000, size - std::min(size, offset))));
    }
    auto fs = d.open_file_system();
    if (!fs) return;
    (void)(*fs)->boot_block();
    (void)(*fs)->second_boot_block();
    (void)(*fs)->apploader();
    (void)(*fs)->file_system_table();
    (void)(*fs)->main_dol();
    auto entries = (*fs)->entries();
    if (entries) {
        int opened = 0;
        for (const FileEntry& entry : *entries) {
            // Directories short-circuit before the increment, so only files count towards the
            // limit of eight, including those that then fail to open.
            if (entry.is_directory || ++opened > 8) continue;
            auto reader = (*fs)->open_file(entry);
            if (!reader) continue;
            // A bounded read: a damaged table may claim gigabytes.
            for (int i = 0; i < 4; ++i) {
                // Four reads of the 0x10000 buffer cap each file at 0x40000 bytes.
                auto n = (*reader)->read(buffer);
                if (!n || *n == 0) break;
            }
        }
    }
    // The callback answers true three times and false from the fourth call on.
    int steps = 0;
    (void)(*fs)->verify([&](std::uint64_t, std::uint64_t) { return ++steps <= 3; });
}

}  // namespace quarn::fuzz
