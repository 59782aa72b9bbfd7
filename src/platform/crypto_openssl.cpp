// The cryptography interface on OpenSSL's EVP (AES-NI and SHA extensions where the processor has them).
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace quarn::platform {

namespace {

// Algorithms are looked up once per process: an implicit lookup per call costs more than hashing a
// 1 KiB block, and a disc check hashes millions of them.
const EVP_MD* sha256_algorithm() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

const EVP_MD* sha1_algorithm() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

// One per thread, so a hash costs no allocation either.
struct Sha1Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Sha1Context() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {
    // Only an exhausted memory makes these fail; a wrong digest would be worse than stopping.
    if (!m_impl->ctx || !sha256_algorithm() || EVP_DigestInit_ex2(m_impl->ctx, sha256_algorithm(), nullptr) != 1)
        std::abort();
}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(m_impl->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(m_impl->ctx, out.data(), &len) != 1) std::abort();
    return out;
}

Sha1Digest sha1(std::span<const std::uint8_t> bytes) {
    thread_local Sha1Context context;
    Sha1Digest digest;
    unsigned int len = 0;
    if (!context.ctx || !sha1_algorithm() || EVP_DigestInit_ex2(context.ctx, sha1_algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, digest.data(), &len) != 1) {
        std::abort();
    }
    return digest;
}

namespace {

// Fetched once: an implicit fetch on every cluster would cost more than the cipher itself.
const EVP_CIPHER* aes_cipher() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return cipher;
}

}  // namespace

struct Aes128Cbc::State {
    EVP_CIPHER_CTX* ctx = nullptr;
    Key key{};
    int direction = -1;  // -1 = none yet, 0 = decrypt, 1 = encrypt

    void run(int dir, const Key& k, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
             std::size_t size) {
        if (direction != dir || key != k) {
            if (EVP_CipherInit_ex2(ctx, aes_cipher(), k.data(), iv, dir, nullptr) != 1) std::abort();
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            key = k;
            direction = dir;
        } else if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, dir, nullptr) != 1) {
            std::abort();
        }
        int written = 0;
        // Sizes are multiples of the block size and far below INT_MAX (at most a cluster).
        if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(size)) != 1) std::abort();
    }
};

Aes128Cbc::Aes128Cbc() : m_state(std::make_unique<State>()) {
    m_state->ctx = EVP_CIPHER_CTX_new();
    if (!m_state->ctx || !aes_cipher()) std::abort();
}

Aes128Cbc::~Aes128Cbc() { EVP_CIPHER_CTX_free(m_state->ctx); }

void Aes128Cbc::decrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t size) {
    m_state->run(0, key, iv, in, out, size);
}

void Aes128Cbc::encrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t size) {
    m_state->run(1, key, iv, in, out, size);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quarn::platform
