// The cluster-level operations of Wii partitions, built on the platform's AES-128-CBC and SHA-1.
#include <cstring>

#include "disc_image/detail.h"

namespace quarn::disc_image::detail {

void decrypt_cluster_data(Aes& aes, const Key& key, const std::uint8_t* cluster, std::uint8_t* out) {
    aes.decrypt(key, cluster + 0x3D0, cluster + CLUSTER_HASH_SIZE, out, CLUSTER_DATA_SIZE);
}

void decrypt_cluster(Aes& aes, const Key& key, const std::uint8_t* cluster, std::uint8_t* out) {
    static const std::uint8_t zero_iv[16] = {};
    // The data IV is ciphertext; keep it before an in-place decryption overwrites it.
    std::uint8_t iv[16];
    std::memcpy(iv, cluster + 0x3D0, 16);
    aes.decrypt(key, zero_iv, cluster, out, CLUSTER_HASH_SIZE);
    aes.decrypt(key, iv, cluster + CLUSTER_HASH_SIZE, out + CLUSTER_HASH_SIZE, CLUSTER_DATA_SIZE);
}

void encrypt_cluster(Aes& aes, const Key& key, std::uint8_t* cluster) {
    static const std::uint8_t zero_iv[16] = {};
    aes.encrypt(key, zero_iv, cluster, cluster, CLUSTER_HASH_SIZE);
    aes.encrypt(key, cluster + 0x3D0, cluster + CLUSTER_HASH_SIZE, cluster + CLUSTER_HASH_SIZE, CLUSTER_DATA_SIZE);
}

void build_group_hashes(std::uint8_t* clusters, std::size_t cluster_count) {
    static const std::array<std::uint8_t, 0x26C> zero_h0 = [] {
        std::array<std::uint8_t, 0x26C> table{};
        static const std::uint8_t zeros[0x400] = {};
        Sha1 h = sha1(zeros);
        for (std::size_t i = 0; i < 31; ++i) std::memcpy(table.data() + i * 20, h.data(), 20);
        return table;
    }();
    std::array<std::uint8_t, 0xA0 * 8> h1{};  // H1 table of each subgroup
    std::array<std::uint8_t, 0xA0> h2{};
    for (std::size_t c = 0; c < CLUSTERS_PER_GROUP; ++c) {
        Sha1 h0_digest;
        if (c < cluster_count) {
            std::uint8_t* cluster = clusters + c * CLUSTER_SIZE;
            std::memset(cluster, 0, CLUSTER_HASH_SIZE);
            Sha1 h0[31];
            platform::sha1_each(cluster + CLUSTER_HASH_SIZE, 31, 0x400, h0);
            for (std::size_t b = 0; b < 31; ++b) std::memcpy(cluster + b * 20, h0[b].data(), 20);
            h0_digest = sha1({cluster, 0x26C});
        } else {
            h0_digest = sha1(zero_h0);
        }
        std::memcpy(h1.data() + (c / 8) * 0xA0 + (c % 8) * 20, h0_digest.data(), 20);
    }
    for (std::size_t s = 0; s < 8; ++s) {
        Sha1 digest = sha1({h1.data() + s * 0xA0, 0xA0});
        std::memcpy(h2.data() + s * 20, digest.data(), 20);
    }
    for (std::size_t c = 0; c < cluster_count && c < CLUSTERS_PER_GROUP; ++c) {
        std::uint8_t* cluster = clusters + c * CLUSTER_SIZE;
        std::memcpy(cluster + 0x280, h1.data() + (c / 8) * 0xA0, 0xA0);
        std::memcpy(cluster + 0x340, h2.data(), 0xA0);
    }
}

}  // namespace quarn::disc_image::detail
