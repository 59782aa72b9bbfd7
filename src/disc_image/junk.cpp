// The lagged-Fibonacci generator of disc padding, needed to unpack RVZ's packed junk data.
#include <algorithm>

#include "disc_image/detail.h"

namespace quarn::disc_image::detail {

namespace {
constexpr std::size_t WORDS = 521;
constexpr std::size_t WINDOW = WORDS * 4;
}  // namespace

void JunkGenerator::seed(const std::uint8_t* seed_bytes) {
    for (std::size_t i = 0; i < 17; ++i) m_words[i] = be32(seed_bytes + 4 * i);
    for (std::size_t i = 17; i < WORDS; ++i) {
        m_words[i] = (m_words[i - 17] << 23) ^ (m_words[i - 16] >> 9) ^ m_words[i - 1];
    }
    for (int i = 0; i < 4; ++i) advance();
    m_position = 0;
}

void JunkGenerator::advance() {
    for (std::size_t i = 0; i < 32; ++i) m_words[i] ^= m_words[i + 489];
    for (std::size_t i = 32; i < WORDS; ++i) m_words[i] ^= m_words[i - 32];
}

void JunkGenerator::skip(std::size_t count) {
    m_position += count;
    while (m_position >= WINDOW) {
        advance();
        m_position -= WINDOW;
    }
}

void JunkGenerator::generate(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        if (m_position >= WINDOW) {
            advance();
            m_position = 0;
        }
        std::size_t word = m_position / 4;
        std::size_t byte = m_position % 4;
        std::uint32_t w = m_words[word];
        // The second byte really takes bits 18..25: that is how the discs were mastered.
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(w >> 24), static_cast<std::uint8_t>(w >> 18),
                                       static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
        std::size_t take = std::min<std::size_t>(count, 4 - byte);
        std::memcpy(out, bytes + byte, take);
        out += take;
        count -= take;
        m_position += take;
    }
}

}  // namespace quarn::disc_image::detail
