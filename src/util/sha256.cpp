// SHA-256 through OpenSSL's EVP interface.
#include "util/sha256.h"

#include <openssl/evp.h>

#include "util/text.h"

namespace quarn {

// Feeds bytes, in as many pieces as the caller likes, to an EVP context set up by the constructor,
// then closes the digest once as raw bytes or hex; nothing starts the context again, so one object
// serves one message.
struct Sha256::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) { EVP_DigestInit_ex(m_impl->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(m_impl->ctx, bytes.data(), bytes.size()); }

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_impl->ctx, out.data(), &len);
    return out;
}

std::string Sha256::finish_hex() {
    auto digest = finish();
    return hex_lower(digest);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

}  // namespace quarn
