/*
 * Pins down a 1024-number replay window kept as a highest sequence number plus a bitmap of sixteen
 * 64-bit words. Bit i stands for the number highest - i, so bit 0 is the newest, and marking a
 * higher number shifts the whole map up. Tests mark numbers, then ask wouldAccept or compare the
 * bitmap directly.
 */
#include "crypto/PathReplayWindow.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

PathReplayWindow recorded(std::initializer_list<std::uint32_t> seqs) {
    PathReplayWindow w;
    for (auto s : seqs) w.markReceived(s);
    return w;
}

TEST(PathReplayWindow, FreshWindowAndFirstNumbers) {
    PathReplayWindow w;
    EXPECT_FALSE(w.hasReceivedAny());
    EXPECT_FALSE(w.wouldAccept(0));
    EXPECT_TRUE(w.wouldAccept(1));
    EXPECT_TRUE(w.wouldAccept(0xffffffff));
    w.markReceived(0);
    // Marking 0 leaves the window equal to a fresh one.
    EXPECT_EQ(w, PathReplayWindow{});
    w.markReceived(1);
    EXPECT_TRUE(w.hasReceivedAny());
    EXPECT_FALSE(w.wouldAccept(1));
    EXPECT_TRUE(w.wouldAccept(2));
    EXPECT_FALSE(w.wouldAccept(0));
}

TEST(PathReplayWindow, EdgesOfTheWindow) {
    const auto w = recorded({2000});
    EXPECT_TRUE(w.wouldAccept(977));   // distance 1023
    EXPECT_FALSE(w.wouldAccept(976));  // distance 1024
    EXPECT_FALSE(w.wouldAccept(2000));
    EXPECT_TRUE(w.wouldAccept(2001));
    EXPECT_TRUE(w.wouldAccept(0xffffffff));  // far ahead

    auto edge = w;
    edge.markReceived(977);
    EXPECT_FALSE(edge.wouldAccept(977));
    // 2000 - 977 = 1023, which is word 1023 / 64 = 15 and bit 1023 % 64 = 63.
    EXPECT_TRUE(edge.bitmap()[15] >> 63);
    auto beyond = w;
    beyond.markReceived(976);  // too old: nothing changes
    EXPECT_EQ(beyond, w);
}

TEST(PathReplayWindow, OlderNumbersInsideTheWindow) {
    auto w = recorded({5, 3});
    EXPECT_EQ(w.highestSeq(), 5u);
    EXPECT_FALSE(w.wouldAccept(3));
    EXPECT_TRUE(w.wouldAccept(4));
    EXPECT_FALSE(w.wouldAccept(5));
    // 5 is the newest at bit 0 and 3 sits at distance 2, giving 0b101.
    EXPECT_EQ(w.bitmap()[0], 0b101u);
}

TEST(PathReplayWindow, LongJumpKeepsOnlyTheNewest) {
    auto w = recorded({1, 2000});
    // The jump of 1999 exceeds the window, so the mark for 1 is shifted out; 1 is refused below
    // because it is too old.
    EXPECT_EQ(w.bitmap()[0], 1u);
    for (std::size_t i = 1; i < w.bitmap().size(); ++i) EXPECT_EQ(w.bitmap()[i], 0u);
    EXPECT_FALSE(w.wouldAccept(1));
    EXPECT_TRUE(w.wouldAccept(1999));
}

TEST(PathReplayWindow, ShiftMovesWholeWordsAndCarriesBits) {
    PathReplayWindow w;
    for (std::uint32_t i = 1; i <= 1024; ++i) w.markReceived(i);  // every bit set
    PathReplayWindow::Bitmap full;
    full.fill(~std::uint64_t{0});
    ASSERT_EQ(w.bitmap(), full);

    auto by64 = w;
    by64.shift(64);
    EXPECT_EQ(by64.bitmap()[0], 0u);
    for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(by64.bitmap()[i], ~std::uint64_t{0}) << i;

    // One distinct bit pattern per word, to see where each lands after a shift by 65.
    PathReplayWindow patterned = recorded({1});
    // Bits 0, 63 (word 0) and 64 (word 1): 200, 200 - 63 and 200 - 64; 1 sits at bit 199.
    patterned.markReceived(200);
    patterned.markReceived(200 - 63);
    patterned.markReceived(200 - 64);
    auto by65 = patterned;
    by65.shift(65);
    // Old bit 0 -> bit 65 (word 1, bit 1); old bit 63 -> bit 128 (word 2, bit 0); old bit 64 ->
    // bit 129 (word 2, bit 1).
    EXPECT_EQ(by65.bitmap()[0], 0u);
    EXPECT_EQ(by65.bitmap()[1], 0b10u);
    EXPECT_EQ(by65.bitmap()[2], 0b11u);

    auto by1024 = w;
    by1024.shift(1024);
    // A shift by the full width must clear every word.
    EXPECT_EQ(by1024.bitmap(), PathReplayWindow::Bitmap{});
    auto by1023 = w;
    by1023.shift(1023);
    // Only old bit 0 survives, landing at bit 1023, the top of the last word.
    EXPECT_EQ(by1023.bitmap()[15], std::uint64_t{1} << 63);
    EXPECT_EQ(by1023.bitmap()[0], 0u);
}

}  // namespace
}  // namespace kx
