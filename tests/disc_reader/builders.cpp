// Hand-made images for the disc reader tests (see builders.h).
#include "disc_reader/builders.h"

#include <bzlib.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace discbuild {

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<std::uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<std::uint8_t>(v);
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v >> 32));
    put32(b, at + 4, static_cast<std::uint32_t>(v));
}
void put32le(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64le(Bytes& b, std::size_t at, std::uint64_t v) {
    put32le(b, at, static_cast<std::uint32_t>(v));
    put32le(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>((x >> 16) % 7 + 'a');
    }
    return out;
}

Bytes sha1_of(const Bytes& bytes) {
    Bytes d(20);
    SHA1(bytes.data(), bytes.size(), d.data());
    return d;
}

std::vector<Node> default_tree() {
    return {{"audio/", {}},
            {"audio/bgm.brstm", pattern(5000, 1)},
            {"audio/deep/", {}},
            {"audio/deep/se.bin", pattern(33, 2)},
            {"data.bin", pattern(70001, 3)},
            {"empty/", {}},
            {"zero.bin", {}}};
}

std::vector<Node> tiny_tree() { return {{"dir/", {}}, {"dir/a.bin", pattern(300, 4)}, {"b.bin", pattern(17, 5)}}; }

Bytes make_fst(const std::vector<Node>& nodes, const std::vector<std::uint64_t>& offsets, unsigned shift) {
    const std::size_t count = nodes.size() + 1;
    Bytes names;
    Bytes table(count * 12, 0);
    table[0] = 1;
    put32(table, 8, static_cast<std::uint32_t>(count));
    // Parent folder of each node, by its path prefix.
    auto depth_end = [&](std::size_t i) {
        const std::string& dir = nodes[i].path;
        std::size_t j = i + 1;
        while (j < nodes.size() && nodes[j].path.compare(0, dir.size(), dir) == 0) ++j;
        return j + 1;  // table index after the subtree
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::string path = nodes[i].path;
        bool dir = !path.empty() && path.back() == '/';
        if (dir) path.pop_back();
        std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
        std::size_t e = (i + 1) * 12;
        put32(table, e, static_cast<std::uint32_t>(names.size()));
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        if (dir) {
            table[e] = 1;
            std::uint32_t parent = 0;
            for (std::size_t k = 0; k < i; ++k) {
                if (nodes[k].path.back() == '/' && path.compare(0, nodes[k].path.size(), nodes[k].path) == 0) {
                    parent = static_cast<std::uint32_t>(k + 1);
                }
            }
            put32(table, e + 4, parent);
            put32(table, e + 8, static_cast<std::uint32_t>(depth_end(i)));
        } else {
            put32(table, e + 4, static_cast<std::uint32_t>(offsets[i] >> shift));
            put32(table, e + 8, static_cast<std::uint32_t>(nodes[i].data.size()));
        }
    }
    table.insert(table.end(), names.begin(), names.end());
    return table;
}

namespace {

// The game data (GameCube disc or decrypted Wii partition) with fields shifted by `shift`.
Bytes game_data(const std::vector<Node>& nodes, const std::string& id, unsigned shift) {
    std::vector<std::uint64_t> offsets(nodes.size(), 0);
    Bytes probe = make_fst(nodes, offsets, shift);
    std::uint64_t position = (FST_OFFSET + probe.size() + 0x3F) / 0x40 * 0x40;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].path.back() == '/') continue;
        offsets[i] = position;
        position = (position + nodes[i].data.size() + 3) / 4 * 4 + 4;
    }
    Bytes fst = make_fst(nodes, offsets, shift);
    Bytes disc(std::max<std::uint64_t>(position, 0x3000), 0);
    std::memcpy(disc.data(), id.data(), std::min<std::size_t>(id.size(), 6));
    const char title[] = "QUARN READER TEST";
    std::memcpy(disc.data() + 0x20, title, sizeof title - 1);
    put32(disc, 0x420, static_cast<std::uint32_t>(DOL_OFFSET >> shift));
    put32(disc, 0x424, static_cast<std::uint32_t>(FST_OFFSET >> shift));
    put32(disc, 0x428, static_cast<std::uint32_t>((fst.size() + (1u << shift) - 1) >> shift));
    put32(disc, 0x42C, static_cast<std::uint32_t>((fst.size() + (1u << shift) - 1) >> shift));
    Bytes bi2 = pattern(0x2000, 9);
    std::memcpy(disc.data() + 0x440, bi2.data(), bi2.size());
    // Apploader: 0x20 header, body 0x18, trailer 0x8.
    std::memcpy(disc.data() + 0x2440, "2024/01/01", 10);
    put32(disc, 0x2440 + 0x14, 0x18);
    put32(disc, 0x2440 + 0x18, 0x08);
    Bytes apploader_body = pattern(0x20, 10);
    std::memcpy(disc.data() + 0x2460, apploader_body.data(), apploader_body.size());
    // DOL: text0 at 0x100 (0x40), text1 at 0x200 (0x80, ends last), data0 at 0x140 (0x20).
    put32(disc, DOL_OFFSET + 0x00, 0x100);
    put32(disc, DOL_OFFSET + 0x04, 0x200);
    put32(disc, DOL_OFFSET + 0x1C, 0x140);
    put32(disc, DOL_OFFSET + 0x90, 0x40);
    put32(disc, DOL_OFFSET + 0x94, 0x80);
    put32(disc, DOL_OFFSET + 0xAC, 0x20);
    Bytes dol_body = pattern(DOL_SIZE - 0x100, 11);
    std::memcpy(disc.data() + DOL_OFFSET + 0x100, dol_body.data(), dol_body.size());
    std::memcpy(disc.data() + FST_OFFSET, fst.data(), fst.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].data.empty()) std::memcpy(disc.data() + offsets[i], nodes[i].data.data(), nodes[i].data.size());
    }
    return disc;
}

void aes_cbc(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, std::uint8_t* data, std::size_t size) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_CipherUpdate(ctx, data, &n, data, static_cast<int>(size));
    EVP_CIPHER_CTX_free(ctx);
}

const Key COMMON_KEYS[3] = {
    {0xEB, 0xE4, 0x2A, 0x22, 0x5E, 0x85, 0x93, 0xE4, 0x48, 0xD9, 0xC5, 0x45, 0x73, 0x81, 0xAA, 0xF7},
    {0x63, 0xB8, 0x2B, 0xB4, 0xF4, 0x61, 0x4E, 0x2E, 0x13, 0xF2, 0xFE, 0xFB, 0xBA, 0x4C, 0x9B, 0x7E},
    {0x30, 0xBF, 0xC7, 0x6E, 0x7C, 0x19, 0xAF, 0xBB, 0x23, 0x16, 0x33, 0x30, 0xCE, 0xD7, 0xC2, 0x8D}};

void sha1_into(const std::uint8_t* data, std::size_t size, std::uint8_t* out) { SHA1(data, size, out); }

}  // namespace

Bytes gamecube_disc(const std::vector<Node>& nodes, const std::string& id) {
    Bytes disc = game_data(nodes, id, 0);
    put32(disc, 0x1C, 0xC2339F3D);
    disc.resize((disc.size() + 0x7FFF) / 0x8000 * 0x8000, 0);
    return disc;
}

WiiDisc wii_disc(const std::vector<Node>& nodes, std::uint8_t common_key_index, std::uint32_t partition_type) {
    Bytes data = game_data(nodes, "RQRP01", 2);
    put32(data, 0x18, 0x5D1C9EA3);
    const std::size_t clusters = (data.size() + 0x7BFF) / 0x7C00;
    data.resize(clusters * 0x7C00, 0);
    const std::uint64_t partition = 0x50000, data_offset = 0x20000;
    WiiDisc out;
    out.data_start = partition + data_offset;
    out.image.assign(out.data_start + clusters * 0x8000, 0);
    Bytes& disc = out.image;
    std::memcpy(disc.data(), data.data(), 0x80);
    put32(disc, 0x40000, 1);
    put32(disc, 0x40004, 0x40020 >> 2);
    put32(disc, 0x40020, static_cast<std::uint32_t>(partition >> 2));
    put32(disc, 0x40024, partition_type);

    Key title_key;
    for (int i = 0; i < 16; ++i) title_key[i] = static_cast<std::uint8_t>(0x10 + i * 7);
    std::uint8_t* ticket = disc.data() + partition;
    put32(disc, partition, 0x00010001);
    std::memcpy(ticket + 0x140, "Root-CA00000001-XS00000003", 26);
    put32(disc, partition + 0x1DC, 0x00010000);
    std::memcpy(ticket + 0x1E0, "RQRP", 4);
    ticket[0x1F1] = common_key_index;
    std::uint8_t iv[16] = {};
    std::memcpy(iv, ticket + 0x1DC, 8);
    std::memcpy(ticket + 0x1BF, title_key.data(), 16);
    aes_cbc(true, COMMON_KEYS[std::min<int>(common_key_index, 2)].data(), iv, ticket + 0x1BF, 16);
    put32(disc, partition + 0x2A4, 0x208);
    put32(disc, partition + 0x2A8, 0x2C0 >> 2);
    put32(disc, partition + 0x2B4, 0x8000 >> 2);
    put32(disc, partition + 0x2B8, static_cast<std::uint32_t>(data_offset >> 2));
    put32(disc, partition + 0x2BC, static_cast<std::uint32_t>((clusters * 0x8000) >> 2));

    // Clusters with hashes, group by group; missing clusters of the last group hash as zeros.
    std::uint8_t* h3 = disc.data() + partition + 0x8000;
    for (std::size_t group = 0; group * 64 < clusters; ++group) {
        Bytes plain(64 * 0x8000, 0);
        for (std::size_t c = 0; c < 64; ++c) {
            std::size_t index = group * 64 + c;
            std::uint8_t* cluster = plain.data() + c * 0x8000;
            if (index < clusters) std::memcpy(cluster + 0x400, data.data() + index * 0x7C00, 0x7C00);
            for (int b = 0; b < 31; ++b) sha1_into(cluster + 0x400 + b * 0x400, 0x400, cluster + b * 20);
        }
        std::uint8_t h1[8][0xA0], h2[0xA0];
        for (std::size_t c = 0; c < 64; ++c) sha1_into(plain.data() + c * 0x8000, 0x26C, &h1[c / 8][(c % 8) * 20]);
        for (int s = 0; s < 8; ++s) sha1_into(h1[s], 0xA0, h2 + s * 20);
        sha1_into(h2, 0xA0, h3 + group * 20);
        for (std::size_t c = 0; c < 64 && group * 64 + c < clusters; ++c) {
            std::uint8_t* cluster = plain.data() + c * 0x8000;
            std::memcpy(cluster + 0x280, h1[c / 8], 0xA0);
            std::memcpy(cluster + 0x340, h2, 0xA0);
            static const std::uint8_t zero_iv[16] = {};
            aes_cbc(true, title_key.data(), zero_iv, cluster, 0x400);
            aes_cbc(true, title_key.data(), cluster + 0x3D0, cluster + 0x400, 0x7C00);
            std::memcpy(disc.data() + out.data_start + (group * 64 + c) * 0x8000, cluster, 0x8000);
        }
    }
    // TMD: one content whose hash is that of the H3 table.
    put16(disc, partition + 0x2C0 + 0x1DE, 1);
    sha1_into(h3, 0x18000, disc.data() + partition + 0x2C0 + 0x1E4 + 0x10);
    return out;
}

Bytes wbfs(const Bytes& disc, unsigned block_shift) {
    const std::size_t hd = 512, block = std::size_t{1} << block_shift;
    const std::size_t entries = (286864ull * 0x8000 + block - 1) / block;
    const std::size_t header_blocks = (hd + 0x100 + 2 * entries + block - 1) / block;
    Bytes out(header_blocks * block, 0);
    std::memcpy(out.data(), "WBFS", 4);
    out[8] = 9;
    out[9] = static_cast<std::uint8_t>(block_shift);
    out[0x0C] = 1;
    std::memcpy(out.data() + hd, disc.data(), 0x100);
    std::size_t next = header_blocks;
    for (std::size_t b = 0; b * block < disc.size(); ++b) {
        std::size_t take = std::min(block, disc.size() - b * block);
        if (std::all_of(disc.begin() + b * block, disc.begin() + b * block + take, [](auto v) { return v == 0; }))
            continue;
        put16(out, hd + 0x100 + 2 * b, static_cast<std::uint16_t>(next++));
        out.insert(out.end(), disc.begin() + b * block, disc.begin() + b * block + take);
        out.resize(next * block, 0);
    }
    put32(out, 4, static_cast<std::uint32_t>(out.size() / hd));
    return out;
}

Bytes ciso(const Bytes& disc, std::uint32_t block_size) {
    Bytes out(0x8000, 0);
    std::memcpy(out.data(), "CISO", 4);
    put32le(out, 4, block_size);
    for (std::size_t b = 0; b * block_size < disc.size(); ++b) {
        std::size_t take = std::min<std::size_t>(block_size, disc.size() - b * block_size);
        if (std::all_of(disc.begin() + b * block_size, disc.begin() + b * block_size + take,
                        [](auto v) { return v == 0; }))
            continue;
        out[8 + b] = 1;
        out.insert(out.end(), disc.begin() + b * block_size, disc.begin() + b * block_size + take);
        out.resize(out.size() + (block_size - take), 0);
    }
    return out;
}

Bytes gcz(const Bytes& disc, std::uint32_t block_size) {
    const std::size_t count = (disc.size() + block_size - 1) / block_size;
    Bytes data;
    std::vector<std::uint64_t> pointers;
    std::vector<std::uint32_t> checksums;
    for (std::size_t b = 0; b < count; ++b) {
        Bytes block(block_size, 0);
        std::size_t take = std::min<std::size_t>(block_size, disc.size() - b * block_size);
        std::memcpy(block.data(), disc.data() + b * block_size, take);
        uLongf size = compressBound(block_size);
        Bytes packed(size);
        compress2(packed.data(), &size, block.data(), block_size, 9);
        packed.resize(size);
        std::uint64_t pointer = data.size();
        // Every third block stored as is, to cover both kinds.
        if (b % 3 == 2 || packed.size() >= block_size) {
            packed = block;
            pointer |= std::uint64_t{1} << 63;
        }
        pointers.push_back(pointer);
        checksums.push_back(static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), packed.data(), packed.size())));
        data.insert(data.end(), packed.begin(), packed.end());
    }
    Bytes out(0x20 + 12 * count, 0);
    put32le(out, 0, 0xB10BC001);
    put64le(out, 8, data.size());
    put64le(out, 0x10, disc.size());
    put32le(out, 0x18, block_size);
    put32le(out, 0x1C, static_cast<std::uint32_t>(count));
    for (std::size_t b = 0; b < count; ++b) {
        put64le(out, 0x20 + 8 * b, pointers[b]);
        put32le(out, 0x20 + 8 * count + 4 * b, checksums[b]);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes compress(Method method, const Bytes& data, std::uint32_t lzma_dictionary) {
    switch (method) {
    case Method::None: return data;
    case Method::Purge: {
        // Segments for every non-zero 0x100-byte stretch, then the SHA-1 of everything before.
        Bytes out;
        for (std::size_t at = 0; at < data.size();) {
            auto zero = [&](std::size_t p) {
                std::size_t end = std::min(p + 0x100, data.size());
                return std::all_of(data.begin() + p, data.begin() + end, [](auto v) { return v == 0; });
            };
            if (zero(at)) {
                at += 0x100;
                continue;
            }
            std::size_t end = at;
            while (end < data.size() && !zero(end)) end = std::min(end + 0x100, data.size());
            std::size_t o = out.size();
            out.resize(o + 8);
            put32(out, o, static_cast<std::uint32_t>(at));
            put32(out, o + 4, static_cast<std::uint32_t>(end - at));
            out.insert(out.end(), data.begin() + at, data.begin() + end);
            at = end;
        }
        Bytes digest = sha1_of(out);
        out.insert(out.end(), digest.begin(), digest.end());
        return out;
    }
    case Method::Bzip2: {
        unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 700);
        Bytes out(size);
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                 const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                 static_cast<unsigned>(data.size()), 9, 0, 0);
        out.resize(size);
        return out;
    }
    case Method::Lzma:
    case Method::Lzma2: {
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 1);
        options.dict_size = std::min<std::uint32_t>(lzma_dictionary, 1u << 20);
        lzma_filter filters[] = {{method == Method::Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, &options},
                                 {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_raw_encoder(&stream, filters) != LZMA_OK) throw std::runtime_error("lzma encoder");
        Bytes out(data.size() + data.size() / 2 + 4096);
        stream.next_in = data.data();
        stream.avail_in = data.size();
        stream.next_out = out.data();
        stream.avail_out = out.size();
        while (lzma_code(&stream, LZMA_FINISH) == LZMA_OK) {}
        out.resize(out.size() - stream.avail_out);
        lzma_end(&stream);
        return out;
    }
    case Method::Zstd: {
        Bytes out(ZSTD_compressBound(data.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
        return out;
    }
    }
    return data;
}

Bytes wia_file(const Bytes& disc, Method method, bool rvz, std::uint32_t chunk_size,
               const std::vector<StoredGroup>& groups, std::uint32_t lzma_dictionary) {
    Bytes file(0x48 + 0xDC, 0);
    std::memcpy(file.data(), rvz ? "RVZ\x01" : "WIA\x01", 4);
    put32(file, 4, 0x01000000);
    put32(file, 8, rvz ? 0x00030000 : 0x01000000);
    put32(file, 0x0C, 0xDC);
    put64(file, 0x24, disc.size());
    const std::size_t h2 = 0x48;
    put32(file, h2 + 0x00, 1);
    put32(file, h2 + 0x04, static_cast<std::uint32_t>(method));
    put32(file, h2 + 0x0C, chunk_size);
    std::memcpy(file.data() + h2 + 0x10, disc.data(), 0x80);
    put32(file, h2 + 0x94, 0x30);
    put64(file, h2 + 0x98, file.size());
    Bytes no_partitions_hash = sha1_of({});
    std::memcpy(file.data() + h2 + 0xA0, no_partitions_hash.data(), 20);
    if (method == Method::Lzma) {
        file[h2 + 0xD4] = 5;
        file[h2 + 0xD5] = 0x5D;  // lc 3, lp 0, pb 2
        put32le(file, h2 + 0xD6, lzma_dictionary);
    } else if (method == Method::Lzma2) {
        file[h2 + 0xD4] = 1;
        file[h2 + 0xD5] = 16;  // 1 MiB
    }

    Bytes raw_table(0x18, 0);
    put64(raw_table, 0, 0x80);
    put64(raw_table, 8, disc.size() - 0x80);
    put32(raw_table, 16, 0);
    put32(raw_table, 20, static_cast<std::uint32_t>(groups.size()));
    Bytes raw_stored = compress(method, raw_table, lzma_dictionary);
    put32(file, h2 + 0xB4, 1);
    put64(file, h2 + 0xB8, file.size());
    put32(file, h2 + 0xC0, static_cast<std::uint32_t>(raw_stored.size()));
    file.insert(file.end(), raw_stored.begin(), raw_stored.end());

    const std::size_t entry = rvz ? 12 : 8;
    Bytes group_table(groups.size() * entry, 0);
    std::size_t position = (file.size() + 3) / 4 * 4 + 0x10000;  // tables first; groups from here on
    Bytes body;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::size_t at = position + body.size();
        put32(group_table, g * entry, static_cast<std::uint32_t>(at >> 2));
        std::uint32_t size = static_cast<std::uint32_t>(groups[g].stored.size());
        if (rvz && groups[g].compressed) size |= 0x80000000u;
        put32(group_table, g * entry + 4, size);
        if (rvz) put32(group_table, g * entry + 8, groups[g].packed_size);
        body.insert(body.end(), groups[g].stored.begin(), groups[g].stored.end());
        body.resize((body.size() + 3) / 4 * 4, 0);
    }
    Bytes group_stored = compress(method, group_table, lzma_dictionary);
    put32(file, h2 + 0xC4, static_cast<std::uint32_t>(groups.size()));
    put64(file, h2 + 0xC8, file.size());
    put32(file, h2 + 0xD0, static_cast<std::uint32_t>(group_stored.size()));
    file.insert(file.end(), group_stored.begin(), group_stored.end());
    if (file.size() > position) throw std::runtime_error("tables too large for the builder");
    file.resize(position, 0);
    file.insert(file.end(), body.begin(), body.end());
    put64(file, 0x2C, file.size());
    fix_wia_hashes(file);
    return file;
}

Bytes wia(const Bytes& disc, Method method, bool rvz, std::uint32_t chunk_size, std::uint32_t lzma_dictionary) {
    std::vector<StoredGroup> groups;
    for (std::size_t at = 0; at < disc.size(); at += chunk_size) {
        Bytes chunk(disc.begin() + at, disc.begin() + std::min<std::size_t>(at + chunk_size, disc.size()));
        StoredGroup g;
        if (std::all_of(chunk.begin(), chunk.end(), [](auto v) { return v == 0; })) {
            groups.push_back(g);  // stored size 0: all zeros
            continue;
        }
        g.compressed = method != Method::None;
        g.stored = compress(method, chunk, lzma_dictionary);
        groups.push_back(g);
    }
    return wia_file(disc, method, rvz, chunk_size, groups, lzma_dictionary);
}

void fix_wia_hashes(Bytes& file) {
    std::uint32_t h2_size = (std::uint32_t{file[0xC]} << 24) | (file[0xD] << 16) | (file[0xE] << 8) | file[0xF];
    if (file.size() < 0x48 + std::size_t{h2_size} || h2_size < 0xDC) return;
    SHA1(file.data() + 0x48, h2_size, file.data() + 0x10);
    SHA1(file.data(), 0x34, file.data() + 0x34);
}

Nfs nfs(const Bytes& disc, std::uint64_t part_size) {
    Nfs out;
    for (int i = 0; i < 16; ++i) out.key[i] = static_cast<std::uint8_t>(0xA0 ^ (i * 13));
    const std::size_t blocks = (disc.size() + 0x7FFF) / 0x8000;
    Bytes stream(0x200, 0);
    std::memcpy(stream.data(), "EGGS", 4);
    put32(stream, 4, 0x00010000);
    put32(stream, 0x10, 1);
    put32(stream, 0x14, 0);
    put32(stream, 0x18, static_cast<std::uint32_t>(blocks));
    std::memcpy(stream.data() + 0x1FC, "SGGE", 4);
    for (std::size_t b = 0; b < blocks; ++b) {
        Bytes block(0x8000, 0);
        std::memcpy(block.data(), disc.data() + b * 0x8000, std::min<std::size_t>(0x8000, disc.size() - b * 0x8000));
        std::uint8_t iv[16] = {};
        iv[12] = static_cast<std::uint8_t>(b >> 24);
        iv[13] = static_cast<std::uint8_t>(b >> 16);
        iv[14] = static_cast<std::uint8_t>(b >> 8);
        iv[15] = static_cast<std::uint8_t>(b);
        aes_cbc(true, out.key.data(), iv, block.data(), block.size());
        stream.insert(stream.end(), block.begin(), block.end());
    }
    for (std::size_t at = 0; at < stream.size(); at += part_size) {
        out.parts.emplace_back(stream.begin() + at,
                               stream.begin() + std::min<std::size_t>(at + part_size, stream.size()));
    }
    return out;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace discbuild
