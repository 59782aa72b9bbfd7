// The cryptography interface on Windows' own CNG (BCrypt), which uses AES-NI and the SHA
// extensions where the processor has them. Algorithm providers are opened once: opening one costs
// far more than hashing a file or decrypting a cluster.
#include "platform/crypto.h"

#include "platform/win32_util.h"  // windows.h, which bcrypt.h needs first

#include <bcrypt.h>

#include <cstdlib>
#include <cstring>

namespace quarn::platform {
namespace {

// CNG fails here only when the system itself is broken or memory is exhausted; a wrong digest or
// plaintext would be worse than stopping.
void check(NTSTATUS status) {
    if (status < 0) std::abort();
}

BCRYPT_ALG_HANDLE open_provider(const wchar_t* algorithm) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    check(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0));
    return handle;
}

BCRYPT_ALG_HANDLE sha256_provider() {
    static BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA256_ALGORITHM);
    return provider;
}

BCRYPT_ALG_HANDLE sha1_provider() {
    static BCRYPT_ALG_HANDLE provider = open_provider(BCRYPT_SHA1_ALGORITHM);
    return provider;
}

BCRYPT_ALG_HANDLE aes_cbc_provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_AES_ALGORITHM);
        check(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                                  reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                                  sizeof(BCRYPT_CHAIN_MODE_CBC), 0));
        return handle;
    }();
    return provider;
}

BCRYPT_HASH_HANDLE new_hash(BCRYPT_ALG_HANDLE provider) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    check(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
    return hash;
}

// BCryptHashData takes at most 4 GiB at once.
void hash_data(BCRYPT_HASH_HANDLE hash, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        check(::BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()), chunk, 0));
        bytes = bytes.subspan(chunk);
    }
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = new_hash(sha256_provider());
    ~Impl() { ::BCryptDestroyHash(hash); }
};

Sha256::Sha256() : m_impl(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) { hash_data(m_impl->hash, bytes); }

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    check(::BCryptFinishHash(m_impl->hash, out.data(), static_cast<ULONG>(out.size()), 0));
    return out;
}

namespace {

// A disc check hashes millions of 1 KiB blocks: each thread keeps one reusable hash object, which
// finishing resets, so a hash costs no object set-up. A system without reusable hashes (before
// Windows 8) gets a fresh object per hash.
struct Sha1Object {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool reusable = false;
    Sha1Object() {
        reusable = ::BCryptCreateHash(sha1_provider(), &hash, nullptr, 0, nullptr, 0, BCRYPT_HASH_REUSABLE_FLAG) >= 0;
        if (!reusable) hash = nullptr;
    }
    ~Sha1Object() {
        if (hash) ::BCryptDestroyHash(hash);
    }
};

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> bytes) {
    thread_local Sha1Object object;
    Sha1Digest digest{};
    BCRYPT_HASH_HANDLE hash = object.reusable ? object.hash : new_hash(sha1_provider());
    hash_data(hash, bytes);
    check(::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (!object.reusable) ::BCryptDestroyHash(hash);
    return digest;
}

BCRYPT_ALG_HANDLE aes_ecb_provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = open_provider(BCRYPT_AES_ALGORITHM);
        check(::BCryptSetProperty(handle, BCRYPT_CHAINING_MODE,
                                  reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                  sizeof(BCRYPT_CHAIN_MODE_ECB), 0));
        return handle;
    }();
    return provider;
}

struct Aes128Cbc::State {
    BCRYPT_KEY_HANDLE key = nullptr;      // CBC, for encryption
    BCRYPT_KEY_HANDLE ecb_key = nullptr;  // the same key without chaining, for decryption
    Key key_bytes{};
    std::uint8_t previous[0x8000 + 16];  // the ciphertext an in-place decryption overwrites

    void schedule(const Key& k) {
        if (key && key_bytes == k) return;
        if (key) ::BCryptDestroyKey(key);
        if (ecb_key) ::BCryptDestroyKey(ecb_key);
        key = ecb_key = nullptr;
        check(::BCryptGenerateSymmetricKey(aes_cbc_provider(), &key, nullptr, 0, const_cast<PUCHAR>(k.data()),
                                           static_cast<ULONG>(k.size()), 0));
        check(::BCryptGenerateSymmetricKey(aes_ecb_provider(), &ecb_key, nullptr, 0, const_cast<PUCHAR>(k.data()),
                                           static_cast<ULONG>(k.size()), 0));
        key_bytes = k;
    }
    ~State() {
        if (key) ::BCryptDestroyKey(key);
        if (ecb_key) ::BCryptDestroyKey(ecb_key);
    }
};

Aes128Cbc::Aes128Cbc() : m_state(std::make_unique<State>()) {}
Aes128Cbc::~Aes128Cbc() = default;

// CBC decryption as ECB decryption and the chaining done here: every block is the decrypted block
// XOR the ciphertext before it. Wine's CNG keeps chaining state in the key between calls and does
// not always start over from the IV it is given (the first block of a cluster came out wrong), and
// a key without chaining has no state to keep. Sizes are multiples of the block size, at most a cluster.
void Aes128Cbc::decrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t size) {
    if (size == 0 || size % 16 != 0 || size > sizeof m_state->previous - 16) std::abort();
    m_state->schedule(key);
    std::uint8_t* chain = m_state->previous;
    std::memcpy(chain, iv, 16);
    std::memcpy(chain + 16, in,
                size - 16);  // the ciphertext each block is chained to, kept before `out` may overwrite it
    ULONG written = 0;
    check(::BCryptDecrypt(m_state->ecb_key, const_cast<PUCHAR>(in), static_cast<ULONG>(size), nullptr, nullptr, 0, out,
                          static_cast<ULONG>(size), &written, 0));
    for (std::size_t i = 0; i < size; ++i) out[i] ^= chain[i];
}

// Encryption chains block to block, so it stays CBC; Wine's key keeps chaining state between calls
// (see decryption), so each call takes a fresh copy of the key, which has none. Encryption is rare:
// only raw reads of compressed Wii images rebuild encrypted clusters.
void Aes128Cbc::encrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                        std::size_t size) {
    m_state->schedule(key);
    BCRYPT_KEY_HANDLE fresh = nullptr;
    check(::BCryptDuplicateKey(m_state->key, &fresh, nullptr, 0, 0));
    std::uint8_t chain[16];
    std::memcpy(chain, iv, sizeof chain);
    ULONG written = 0;
    check(::BCryptEncrypt(fresh, const_cast<PUCHAR>(in), static_cast<ULONG>(size), nullptr, chain, sizeof chain, out,
                          static_cast<ULONG>(size), &written, 0));
    ::BCryptDestroyKey(fresh);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Every byte is looked at whatever the first difference; volatile keeps the compiler from
    // stopping early.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace quarn::platform
