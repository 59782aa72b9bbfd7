// Many messages hashed at once give each message's own SHA-1, as the provider computes it one by one,
// whatever the count (full and partial sets of lanes) and the size (the padding block alone, one
// block, many, and sizes the lanes do not take).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/crypto.h"

namespace {
using quarn::platform::Sha1Digest;

TEST(Sha1Each, EveryMessageGetsItsOwnDigest) {
    struct Case {
        std::size_t count, size;
    };
    const Case cases[] = {{0, 1024}, {1, 1024}, {7, 1024}, {8, 1024}, {9, 1024}, {31, 1024},
                          {17, 64},  {5, 192},  {3, 0},    {3, 100},  {2, 1000}};
    std::mt19937 random(31);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " messages of " + std::to_string(c.size) + " bytes");
        std::vector<std::uint8_t> data(c.count * c.size);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        std::vector<Sha1Digest> digests(c.count + 1);
        const Sha1Digest untouched{};
        quarn::platform::sha1_each(data.data(), c.count, c.size, digests.data());
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(digests[i], quarn::platform::sha1({data.data() + i * c.size, c.size})) << "message " << i;
        EXPECT_EQ(digests[c.count], untouched) << "written past the last message";
    }
}

}  // namespace
