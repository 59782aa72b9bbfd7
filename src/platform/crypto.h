// Hashes and the block cipher the launcher needs, behind one interface so each platform can use
// its own provider (OpenSSL here, the system's cryptography elsewhere).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quarn::platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 32> finish();
    std::string finish_hex();  // lower-case, as the launcher compares digests

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

std::string sha256_hex(std::span<const std::uint8_t> bytes);

using Sha1Digest = std::array<std::uint8_t, 20>;
Sha1Digest sha1(std::span<const std::uint8_t> bytes);
// The SHA-1 of each of `count` messages of `size` bytes laid end to end from `data`, into `out[i]`;
// several at once where the processor allows.
void sha1_each(const std::uint8_t* data, std::size_t count, std::size_t size, Sha1Digest* out);

// AES-128-CBC without padding. One object per thread; it keeps the last key scheduled because a
// disc is read cluster by cluster under one key.
class Aes128Cbc {
public:
    using Key = std::array<std::uint8_t, 16>;
    Aes128Cbc();
    ~Aes128Cbc();
    Aes128Cbc(const Aes128Cbc&) = delete;
    Aes128Cbc& operator=(const Aes128Cbc&) = delete;
    // `in` and `out` may be the same buffer; sizes are multiples of 16.
    void decrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    void encrypt(const Key& key, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Compares two secrets in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quarn::platform
