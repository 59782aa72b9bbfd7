// The platform's AES-128-CBC as the disc reader uses it, against the published CBC vectors: the
// same object decrypting one cluster after another, the same IV twice in a row, a zero IV after
// another, and in place. Each call must start from the IV it is given, whatever came before.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(ClusterCipher, EveryCallStartsFromItsOwnIv) {
    // NIST SP 800-38A, F.2.2 CBC-AES128.Decrypt.
    const auto key_bytes = hex("2b7e151628aed2a6abf7158809cf4f3c");
    quarn::platform::Aes128Cbc::Key key;
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes cipher =
        hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const Bytes plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    quarn::platform::Aes128Cbc aes;
    Bytes out(64);
    for (int round = 0; round < 3; ++round) {  // the same IV again and again
        aes.decrypt(key, iv.data(), cipher.data(), out.data(), 64);
        EXPECT_EQ(out, plain) << "round " << round;
    }
    // From the second block on, chained to the first ciphertext block.
    aes.decrypt(key, cipher.data(), cipher.data() + 16, out.data(), 48);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), Bytes(plain.begin() + 16, plain.end()));
    // A zero IV after a non-zero one: the first block is the plaintext XOR the real IV.
    const std::array<std::uint8_t, 16> zero{};
    aes.decrypt(key, zero.data(), cipher.data(), out.data(), 16);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], plain[i] ^ iv[i]) << i;
    // In place, and once more with the real IV.
    Bytes buffer = cipher;
    aes.decrypt(key, iv.data(), buffer.data(), buffer.data(), 64);
    EXPECT_EQ(buffer, plain);
    // Encryption chains the same way.
    aes.encrypt(key, iv.data(), plain.data(), out.data(), 64);
    EXPECT_EQ(out, cipher);
    aes.encrypt(key, iv.data(), plain.data(), out.data(), 64);
    EXPECT_EQ(out, cipher);
}

}  // namespace
