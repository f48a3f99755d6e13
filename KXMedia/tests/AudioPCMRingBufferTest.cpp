/*
 * Checks how the ring buffer turns odd constructor arguments into usable ones, and what reads give
 * while it primes, runs dry or overflows. The tests write short runs of known samples, such as
 * ones or a rising count, so that gains, fades and dropped samples can be read straight off the
 * output. Writes and interleaved reads count samples; deinterleaved reads count frames. Output
 * that starts at 7 tells a written zero from untouched memory.
 */
#include "KXMedia/AudioPCMRingBuffer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace kx {
namespace {

TEST(AudioPCMRingBuffer, ConstructionNormalisesItsArguments) {
    AudioPCMRingBuffer ring(10, 0, -5, 0);
    EXPECT_EQ(ring.capacitySamples(), 1024);
    EXPECT_EQ(ring.channelCount(), 1);
    EXPECT_EQ(ring.prebufferSamples(), 0);
    EXPECT_EQ(ring.maxBufferedSamples(), 1024);
    EXPECT_EQ(ring.trimTargetSamples(), 512);
    EXPECT_TRUE(ring.isPrimed());
    EXPECT_EQ(AudioPCMRingBuffer(1024, 2, 960, 0).prebufferSamples(), 1024);  // half the capacity
    EXPECT_THROW(AudioPCMRingBuffer(std::int64_t{1} << 40, 2, 0, 0), std::length_error);
}

TEST(AudioPCMRingBuffer, PrimesThenFadesIn) {
    // The prebuffer is given in frames: 960 stereo frames are 1920 samples, so 1918 leave it one
    // frame short, and the read returns 0 but still writes silence.
    AudioPCMRingBuffer ring(4096, 2, 960, 0);
    std::vector<float> ones(1918, 1.0f), out(200, 7.0f);
    ring.writeFloat32(ones.data(), static_cast<std::int64_t>(ones.size()));
    EXPECT_EQ(ring.readInterleaved(out.data(), 200, 1.0f), 0);
    EXPECT_EQ(out[0], 0.0f);
    ring.writeFloat32(ones.data(), 2);
    EXPECT_EQ(ring.readInterleaved(out.data(), 200, 0.5f), 200);
    EXPECT_EQ(out[0], 0.0f);            // frame 0 of 64: × 0
    EXPECT_EQ(out[2 * 32 + 1], 0.25f);  // frame 32: × 32/64, gain 0.5
    EXPECT_EQ(out[2 * 64], 0.5f);       // after the fade
}

TEST(AudioPCMRingBuffer, UnderrunFadesOutAndPrimesAgain) {
    AudioPCMRingBuffer ring(4096, 1, 100, 0);
    std::vector<float> ones(100, 1.0f), out(300, 7.0f);
    ring.writeFloat32(ones.data(), 100);
    std::vector<float> first(10);
    // The fade-in ends with this read: out[25] below is the 36th frame played, and a 64-frame fade
    // carried on would give 35/64 there, not 1.
    ring.readInterleaved(first.data(), 10, 1.0f);  // primes and fades in
    // 90 frames are left. The fade-out covers the last 64 of them, 26 to 89, with frame i at (89 -
    // i) / 64.
    EXPECT_EQ(ring.readInterleaved(out.data(), 300, 1.0f), 90);
    EXPECT_EQ(out[89], 0.0f);                 // last of the 64-frame fade-out
    EXPECT_FLOAT_EQ(out[26], 63.0f / 64.0f);  // first faded frame
    EXPECT_EQ(out[25], 1.0f);
    EXPECT_EQ(out[200], 0.0f);  // zero-filled
    EXPECT_FALSE(ring.isPrimed());

    AudioPCMRingBuffer plain(4096, 1, 0, 0);  // no prebuffer: no fade, stays primed
    plain.writeFloat32(ones.data(), 100);
    EXPECT_EQ(plain.readInterleaved(out.data(), 300, 1.0f), 100);
    EXPECT_EQ(out[99], 1.0f);
    EXPECT_TRUE(plain.isPrimed());
}

TEST(AudioPCMRingBuffer, OverflowKeepsTheNewest) {
    AudioPCMRingBuffer ring(1024, 1, 0, 0);
    std::vector<std::int16_t> many(3000);
    std::iota(many.begin(), many.end(), std::int16_t{0});
    ring.writeInt16(many.data(), 3000);
    EXPECT_EQ(ring.bufferedSampleCount(), 1024);
    float first = 0;
    // The gain of 32768 undoes the division made when int16 becomes float, so the oldest sample
    // kept reads back as its own index, 1976.
    ring.readInterleaved(&first, 1, 32768.0f);
    EXPECT_EQ(first, 3000 - 1024);
    // Above the maximum fill a write trims the oldest down to the trim target first.
    AudioPCMRingBuffer trimmed(4096, 1, 0, 2000);
    std::vector<float> samples(1900, 0.5f);
    // 1900 stays under the limit of 2000; 1900 + 200 would pass it, so the 900 oldest go before
    // the second write.
    trimmed.writeFloat32(samples.data(), 1900);
    trimmed.writeFloat32(samples.data(), 200);
    EXPECT_EQ(trimmed.bufferedSampleCount(), 1000 + 200);  // trim target 1000, then the write
    // Partial frames are not taken.
    AudioPCMRingBuffer stereo(1024, 2, 0, 0);
    stereo.writeFloat32(samples.data(), 3);
    EXPECT_EQ(stereo.bufferedSampleCount(), 2);
    // The third sample of the write before was dropped, not held back, so this one does not
    // complete a frame.
    stereo.writeFloat32(samples.data(), 1);
    EXPECT_EQ(stereo.bufferedSampleCount(), 2);
}

TEST(AudioPCMRingBuffer, DeinterleavedReadsTakeWholeFrames) {
    std::vector<float> left(4), right(4);
    AudioPCMRingBuffer mono(1024, 1, 0, 0);
    const float monoSamples[] = {0.1f, 0.2f};
    mono.writeFloat32(monoSamples, 2);
    EXPECT_EQ(mono.readDeinterleaved(left.data(), right.data(), 2, 1.0f), 2);
    EXPECT_EQ(left[1], 0.2f);
    EXPECT_EQ(right[1], 0.2f);  // one sample into both planes

    AudioPCMRingBuffer three(1024, 3, 0, 0);
    const float frames[] = {1, 2, 3, 4, 5, 6};
    three.writeFloat32(frames, 6);
    // Channel 2 (values 3 and 6) has no output plane but is consumed with its frame, so nothing
    // stays buffered.
    EXPECT_EQ(three.readDeinterleaved(left.data(), right.data(), 4, 1.0f), 2);
    EXPECT_EQ((std::vector<float>{left[0], right[0], left[1], right[1]}),
              (std::vector<float>{1, 2, 4, 5}));
    EXPECT_EQ(left[2], 0.0f);  // underrun zero-fills
    EXPECT_EQ(three.bufferedSampleCount(), 0);
    EXPECT_EQ(three.readDeinterleaved(left.data(), right.data(), 0, 1.0f), 0);
}

}  // namespace
}  // namespace kx
