// SHA-1 of many equal-sized messages at once: a Wii cluster's 31 data blocks are hashed eight side by
// side in the lanes of AVX2 registers, which on processors with AVX2 is about 1.4 times as fast as
// one block after another even with the processor's SHA instructions. Elsewhere (no AVX2, another
// architecture, and Windows, whose compiler here does not keep 32-byte spills aligned on its
// 16-byte-aligned stacks) each message goes through the provider's SHA-1.
#include "platform/crypto.h"

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define QUARN_SHA1_LANES 1
#include <immintrin.h>
#endif

namespace quarn::platform {

namespace {

#ifdef QUARN_SHA1_LANES

constexpr std::size_t k_lanes = 8;

// The digests of the first `lanes` of eight messages of `size` bytes (a multiple of 64), the one of
// lane i at `data + lane_offsets[i]`: every 64-byte block of the eight, then the padding block that
// ends each of them (the same for all, as their sizes are). The round functions are given:
// `ROTATE`, `CHOOSE` (rounds 0-19), `PARITY` and `MAJORITY` (rounds 40-59), `XOR4`. (AVX-512's
// rotation and three-input logic made it no faster here: the gathers bound it.)
#define QUARN_SHA1_LANES_BODY(ROTATE, CHOOSE, PARITY, MAJORITY, XOR4)                                                \
    const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lane_offsets));                      \
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, \
                                          4, 11, 10, 9, 8, 15, 14, 13, 12);                                          \
    __m256i h0 = _mm256_set1_epi32(0x67452301), h1 = _mm256_set1_epi32(static_cast<int>(0xEFCDAB89u));               \
    __m256i h2 = _mm256_set1_epi32(static_cast<int>(0x98BADCFEu)), h3 = _mm256_set1_epi32(0x10325476);               \
    __m256i h4 = _mm256_set1_epi32(static_cast<int>(0xC3D2E1F0u));                                                   \
    const std::size_t blocks = size / 64;                                                                            \
    for (std::size_t block = 0; block <= blocks; ++block) {                                                          \
        __m256i w[16];                                                                                               \
        if (block < blocks) {                                                                                        \
            const int* base = reinterpret_cast<const int*>(data + block * 64);                                       \
            for (int t = 0; t < 16; ++t)                                                                             \
                w[t] = _mm256_shuffle_epi8(_mm256_i32gather_epi32(base + t, offsets, 1), swap);                      \
        } else {                                                                                                     \
            const std::uint64_t bits = std::uint64_t{size} * 8;                                                      \
            w[0] = _mm256_set1_epi32(static_cast<int>(0x80000000u));                                                 \
            for (int t = 1; t < 14; ++t) w[t] = _mm256_setzero_si256();                                              \
            w[14] = _mm256_set1_epi32(static_cast<int>(bits >> 32));                                                 \
            w[15] = _mm256_set1_epi32(static_cast<int>(bits & 0xFFFFFFFFu));                                         \
        }                                                                                                            \
        __m256i a = h0, b = h1, c = h2, d = h3, e = h4;                                                              \
        for (int t = 0; t < 80; ++t) {                                                                               \
            __m256i word;                                                                                            \
            if (t < 16) {                                                                                            \
                word = w[t];                                                                                         \
            } else {                                                                                                 \
                word = ROTATE(XOR4(w[(t - 3) & 15], w[(t - 8) & 15], w[(t - 14) & 15], w[t & 15]), 1);               \
                w[t & 15] = word;                                                                                    \
            }                                                                                                        \
            __m256i f, k;                                                                                            \
            if (t < 20) {                                                                                            \
                f = CHOOSE(b, c, d);                                                                                 \
                k = _mm256_set1_epi32(0x5A827999);                                                                   \
            } else if (t < 40) {                                                                                     \
                f = PARITY(b, c, d);                                                                                 \
                k = _mm256_set1_epi32(0x6ED9EBA1);                                                                   \
            } else if (t < 60) {                                                                                     \
                f = MAJORITY(b, c, d);                                                                               \
                k = _mm256_set1_epi32(static_cast<int>(0x8F1BBCDCu));                                                \
            } else {                                                                                                 \
                f = PARITY(b, c, d);                                                                                 \
                k = _mm256_set1_epi32(static_cast<int>(0xCA62C1D6u));                                                \
            }                                                                                                        \
            __m256i temp =                                                                                           \
                _mm256_add_epi32(_mm256_add_epi32(ROTATE(a, 5), f), _mm256_add_epi32(_mm256_add_epi32(e, k), word)); \
            e = d;                                                                                                   \
            d = c;                                                                                                   \
            c = ROTATE(b, 30);                                                                                       \
            b = a;                                                                                                   \
            a = temp;                                                                                                \
        }                                                                                                            \
        h0 = _mm256_add_epi32(h0, a);                                                                                \
        h1 = _mm256_add_epi32(h1, b);                                                                                \
        h2 = _mm256_add_epi32(h2, c);                                                                                \
        h3 = _mm256_add_epi32(h3, d);                                                                                \
        h4 = _mm256_add_epi32(h4, e);                                                                                \
    }                                                                                                                \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[0]), h0);                                                    \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[1]), h1);                                                    \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[2]), h2);                                                    \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[3]), h3);                                                    \
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[4]), h4);

using LaneWords = std::uint32_t[5][k_lanes];

#define QUARN_AVX2_ROTATE(x, n) _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - (n)))
#define QUARN_AVX2_CHOOSE(b, c, d) _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))
#define QUARN_AVX2_PARITY(b, c, d) _mm256_xor_si256(_mm256_xor_si256(b, c), d)
#define QUARN_AVX2_MAJORITY(b, c, d) _mm256_or_si256(_mm256_and_si256(b, c), _mm256_and_si256(d, _mm256_or_si256(b, c)))
#define QUARN_AVX2_XOR4(p, q, r, s) _mm256_xor_si256(_mm256_xor_si256(p, q), _mm256_xor_si256(r, s))

__attribute__((target("avx2"))) void hash_lanes_avx2(const std::uint8_t* data, std::size_t size,
                                                     const int* lane_offsets, LaneWords& words) {
    QUARN_SHA1_LANES_BODY(QUARN_AVX2_ROTATE, QUARN_AVX2_CHOOSE, QUARN_AVX2_PARITY, QUARN_AVX2_MAJORITY, QUARN_AVX2_XOR4)
}

bool lanes_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

void hash_lanes(const std::uint8_t* data, std::size_t size, const int* lane_offsets, Sha1Digest* out,
                std::size_t lanes) {
    alignas(32) LaneWords words;
    hash_lanes_avx2(data, size, lane_offsets, words);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        for (int i = 0; i < 5; ++i) {
            std::uint32_t v = words[i][lane];
            out[lane][4 * i] = static_cast<std::uint8_t>(v >> 24);
            out[lane][4 * i + 1] = static_cast<std::uint8_t>(v >> 16);
            out[lane][4 * i + 2] = static_cast<std::uint8_t>(v >> 8);
            out[lane][4 * i + 3] = static_cast<std::uint8_t>(v);
        }
    }
}

#endif

}  // namespace

void sha1_each(const std::uint8_t* data, std::size_t count, std::size_t size, Sha1Digest* out) {
#ifdef QUARN_SHA1_LANES
    if (size % 64 == 0 && size < (std::size_t{1} << 28) && lanes_available()) {
        for (std::size_t first = 0; first < count; first += k_lanes) {
            const std::size_t lanes = std::min(k_lanes, count - first);
            int offsets[k_lanes];
            // Lanes past the last message hash the first one again; their digests are not kept.
            for (std::size_t lane = 0; lane < k_lanes; ++lane)
                offsets[lane] = static_cast<int>((lane < lanes ? lane : 0) * size);
            hash_lanes(data + first * size, size, offsets, out + first, lanes);
        }
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) out[i] = sha1({data + i * size, size});
}

}  // namespace quarn::platform
