/*
 * Covers random bytes, ids, six-digit codes and bounded numbers, with real draws and with draws
 * queued in advance. Real draws can show only shape and range, while ScopedRandomDraws supplies
 * chosen values, so exact results and the bytes consumed can be checked. A bounded number is the
 * high word of draw * bound, and a low word under a threshold causes a redraw.
 */
#include "crypto/KXRandom.hpp"

#include <gtest/gtest.h>

#include <set>

#include "protocol/HexEncoding.hpp"
#include "testsupport/ScopedRandomDraws.hpp"

namespace kx {
namespace {

using testing::ScopedRandomDraws;

TEST(KXRandom, ByteCountsAndIdentifierShapes) {
    EXPECT_TRUE(KXRandom::bytes(0).empty());
    // A negative count means no bytes; converted to an unsigned size it would ask for a huge
    // buffer.
    EXPECT_TRUE(KXRandom::bytes(-5).empty());
    EXPECT_EQ(KXRandom::bytes(32).size(), 32u);
    EXPECT_NE(KXRandom::bytes(32), KXRandom::bytes(32));

    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        const std::string id = KXRandom::hexID();
        EXPECT_TRUE(isLowercaseHexId(id)) << id;
        ids.insert(id);
        const std::string code = KXRandom::sixDigitCode();
        ASSERT_EQ(code.size(), 6u) << code;
        EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST(KXRandom, InjectedDrawsFeedBytesAndIds) {
    ScopedRandomDraws draws;
    const std::vector<std::uint8_t> raw{0x00, 0x01, 0xab, 0xff, 0x10, 0x20, 0x30, 0x40,
                                        0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
    draws.queueBytes(raw);
    EXPECT_EQ(KXRandom::hexID(), "0001abff102030405060708090a0b0c0");
    // An id consumes exactly 16 bytes, two hex digits each.
    EXPECT_EQ(draws.remaining(), 0u);
}

// The draw x whose product with `bound` has the high word `value` and the largest low word.
std::uint32_t drawGiving(std::uint32_t value, std::uint32_t bound) {
    // For value 42 and bound 1000000 the quotient is 184683, so x = 184682, and 184682000000 /
    // 2^32 has the whole part 42. The sum needs 64 bits: for value 999999 the quotient is 2^32,
    // and only the subtraction brings it back into range.
    return static_cast<std::uint32_t>(((std::uint64_t{value} + 1) << 32) / bound - 1);
}

TEST(KXRandom, SixDigitCodeKeepsLeadingZeros) {
    ScopedRandomDraws draws;
    // The low words all lie far above the threshold of 967296, so no draw is rejected and three
    // draws make three codes.
    draws.queueUInt32(
        {drawGiving(42, 1000000), drawGiving(0, 1000000), drawGiving(999999, 1000000)});
    EXPECT_EQ(KXRandom::sixDigitCode(), "000042");
    EXPECT_EQ(KXRandom::sixDigitCode(), "000000");
    EXPECT_EQ(KXRandom::sixDigitCode(), "999999");
}

struct UniformCase {
    const char* name;
    std::uint32_t bound;
    std::vector<std::uint32_t> draws;
    std::uint32_t expected;
    std::size_t drawsUsed;
};

// bound 3: 2^32 mod 3 = 1, so only a first draw with low word 0 (x = 0) is rejected.
// bound 2^31 + 1: threshold (2^32 - bound) mod bound = 2^31 - 1; draw 2^32 - 1 gives the low
// word 2^31 - 1, below the bound but not below the threshold.
TEST(KXRandom, UniformRejectsOnlyBelowTheThreshold) {
    // In the redraw row, 0 is rejected and 0x55555556 * 3 = 0x100000002 has high word 1 and low
    // word 2, which is kept.
    const UniformCase cases[] = {
        {"bound 1 is always 0", 1, {0xffffffff}, 0, 1},
        {"bound 1 with draw 0", 1, {0}, 0, 1},
        {"low word at the bound is kept", 3, {0xffffffff}, 2, 1},
        {"x = 0 gives low 0 < threshold 1: redraw", 3, {0, 0x55555556}, 1, 2},
        {"low below bound but at the threshold: kept", 0x80000001u, {0xffffffff}, 0x80000000u, 1},
        {"low below threshold twice", 0x80000001u, {0, 2, 0xffffffff}, 0x80000000u, 3},
        {"low at the bound on the first draw", 0x80000001u, {1}, 0, 1},
        {"largest bound", 0xffffffffu, {0xffffffff}, 0xfffffffeu, 1},
        {"zero bound answers zero", 0, {123}, 0, 1},
    };
    for (const auto& c : cases) {
        ScopedRandomDraws draws;
        for (std::uint32_t d : c.draws) draws.queueUInt32({d});
        draws.queueUInt32({0xdeadbeef});  // must stay undrawn
        EXPECT_EQ(KXRandom::uniform(c.bound), c.expected) << c.name;
        // remaining() counts bytes, four per draw. The extra 4 is the sentinel, which shows that
        // uniform stopped in time; even bound 0 consumes one draw.
        EXPECT_EQ(draws.remaining(), 4 * (c.draws.size() - c.drawsUsed) + 4) << c.name;
    }
}

TEST(KXRandom, UniformStaysBelowBoundOnRealDraws) {
    // The last bound rejects nearly half of all draws, so the redraw loop runs here on real
    // randomness.
    for (std::uint32_t bound : {1u, 2u, 7u, 1000000u, 0x80000001u}) {
        for (int i = 0; i < 200; ++i) EXPECT_LT(KXRandom::uniform(bound), bound);
    }
}

}  // namespace
}  // namespace kx
