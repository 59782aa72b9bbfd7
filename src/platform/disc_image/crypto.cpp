// AES-128-CBC and SHA-1 for Wii partitions, and the cluster-level operations built on them.
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "platform/disc_image/detail.h"

namespace quarn::disc_image::detail {

namespace {

// Fetched once: an implicit fetch on every cluster would cost more than the cipher itself.
const EVP_CIPHER* aes_cipher() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return cipher;
}

struct AesState {
    EVP_CIPHER_CTX* ctx = nullptr;
    Key key{};
    int direction = -1;  // -1 = none yet, 0 = decrypt, 1 = encrypt
};

void run(AesState& state, int direction, const Key& key, const std::uint8_t* iv, const std::uint8_t* in,
         std::uint8_t* out, std::size_t size) {
    if (state.direction != direction || state.key != key) {
        if (EVP_CipherInit_ex2(state.ctx, aes_cipher(), key.data(), iv, direction, nullptr) != 1) std::abort();
        EVP_CIPHER_CTX_set_padding(state.ctx, 0);
        state.key = key;
        state.direction = direction;
    } else if (EVP_CipherInit_ex2(state.ctx, nullptr, nullptr, iv, direction, nullptr) != 1) {
        std::abort();
    }
    int written = 0;
    // Sizes are multiples of the block size and far below INT_MAX (at most a cluster).
    if (EVP_CipherUpdate(state.ctx, out, &written, in, static_cast<int>(size)) != 1) std::abort();
}

}  // namespace

Aes::Aes() : m_ctx(new AesState{EVP_CIPHER_CTX_new(), {}, -1}) {
    if (!static_cast<AesState*>(m_ctx)->ctx || !aes_cipher()) std::abort();
}

Aes::~Aes() {
    auto* state = static_cast<AesState*>(m_ctx);
    EVP_CIPHER_CTX_free(state->ctx);
    delete state;
}

void Aes::decrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    run(*static_cast<AesState*>(m_ctx), 0, key, iv, in, out, size);
}

void Aes::encrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    run(*static_cast<AesState*>(m_ctx), 1, key, iv, in, out, size);
}

Sha1 sha1(std::span<const std::uint8_t> bytes) {
    Sha1 digest;
    SHA1(bytes.data(), bytes.size(), digest.data());
    return digest;
}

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
            for (std::size_t b = 0; b < 31; ++b) {
                SHA1(cluster + CLUSTER_HASH_SIZE + b * 0x400, 0x400, cluster + b * 20);
            }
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
