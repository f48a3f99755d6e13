/*
 * Checks the conversion of captured audio to interleaved stereo floats at 48 kHz: which layouts
 * are read, which are refused with an empty result, and how other rates are resampled. The static
 * resampler treats a buffer on its own, while interleavedStereoFloats on one converter carries its
 * position from buffer to buffer until reset(). The resampling inputs are mostly linear ramps,
 * because interpolating a ramp gives the source position itself as the value.
 */
#include "KXMedia/AudioSampleConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace kx {
namespace {

// Right is the negative of left, so swapped or mixed channels show. With the default start and
// scale a left sample's value is its frame number.
std::vector<float> ramp(std::size_t frames, double start = 0, double scale = 1) {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<float>((start + static_cast<double>(i)) * scale);
        samples[2 * i + 1] = -samples[2 * i];
    }
    return samples;
}

TEST(AudioSampleConverter, ReadsTheAcceptedFormats) {
    AudioSampleConverter converter;
    std::vector<float> left(480, 0.25f), right(480, -0.5f);
    const auto planar =
        converter.interleavedStereoFloats(CapturedAudioBuffer::planarFloat32(48000, {left, right}));
    ASSERT_TRUE(planar);
    ASSERT_EQ(planar->size(), 960u);
    EXPECT_EQ((*planar)[0], 0.25f);
    EXPECT_EQ((*planar)[1], -0.5f);

    const auto mono = converter.interleavedStereoFloats(
        CapturedAudioBuffer::interleavedFloat32(48000, 1, {0.1f, 0.2f}));
    EXPECT_EQ(mono, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f}));
    // A mono plane goes to both sides.
    const auto monoPlane =
        converter.interleavedStereoFloats(CapturedAudioBuffer::planarFloat32(48000, {{0.3f}}));
    EXPECT_EQ(monoPlane, (std::vector<float>{0.3f, 0.3f}));

    const auto ints = converter.interleavedStereoFloats(
        CapturedAudioBuffer::interleavedInt16(48000, 2, {16384, -32768}));
    EXPECT_EQ(ints, (std::vector<float>{0.5f, -1.0f}));
    // Three channels give channels 0 and 1 of each frame.
    const auto three = converter.interleavedStereoFloats(
        CapturedAudioBuffer::interleavedInt16(48000, 3, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(three, (std::vector<float>{1 / 32768.0f, 2 / 32768.0f, 4 / 32768.0f, 5 / 32768.0f}));
}

TEST(AudioSampleConverter, RejectsWhatItCannotReadSafely) {
    // Two stereo float frames, 16 bytes. Each case changes a copy of this buffer, so a refusal can
    // be traced to what the case names.
    const auto stereo = CapturedAudioBuffer::interleavedFloat32(48000, 2, {0, 0, 0, 0});
    std::vector<std::pair<const char*, CapturedAudioBuffer>> cases;
    auto add = [&](const char* name, auto change) {
        CapturedAudioBuffer b = stereo;
        change(b);
        cases.emplace_back(name, b);
    };
    add("64-bit float", [](auto& b) { b.bitsPerChannel = 64; });
    add("24-bit integer", [](auto& b) {
        b.sampleType = AudioSampleType::signedInteger;
        b.bitsPerChannel = 24;
    });
    add("8-bit integer", [](auto& b) {
        b.sampleType = AudioSampleType::signedInteger;
        b.bitsPerChannel = 8;
    });
    add("unsigned 16-bit", [](auto& b) {
        b.sampleType = AudioSampleType::unsignedInteger;
        b.bitsPerChannel = 16;
    });
    add("foreign byte order", [](auto& b) {
        b.byteOrder =
            std::endian::native == std::endian::little ? std::endian::big : std::endian::little;
    });
    add("no frames", [](auto& b) { b.frameCount = 0; });
    add("no buffers", [](auto& b) { b.buffers.clear(); });
    add("empty buffer", [](auto& b) { b.buffers[0].clear(); });
    // 3 frames need 3 × 2 × 4 = 24 bytes; the buffer has 16.
    add("more frames than bytes", [](auto& b) { b.frameCount = 3; });
    add("one byte short", [](auto& b) { b.buffers[0].pop_back(); });
    // Two float frames need 8 bytes in each plane; a check of the left plane alone would allow
    // reading past the end of the right one.
    add("short right plane", [](auto& b) {
        b.interleaved = false;
        b.frameCount = 2;
        b.buffers = {std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(4)};
    });
    // 2^62 frames of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits: a size check by plain
    // multiplication would let this through.
    add("huge frame count", [](auto& b) { b.frameCount = std::int64_t{1} << 62; });
    for (const auto& [name, buffer] : cases)
        EXPECT_FALSE(AudioSampleConverter().interleavedStereoFloats(buffer)) << name;
}

TEST(AudioSampleConverter, SingleBufferResampling) {
    // Output frame j reads source position j × 441 / 480. The last one, 479, falls at 440.08, past
    // the last source frame, 440.
    const auto frames441 = AudioSampleConverter::resampleInterleavedStereo(ramp(441), 44100, 48000);
    EXPECT_EQ(frames441.size(), 960u);
    EXPECT_FLOAT_EQ(frames441[2], 0.91875f);  // frame 1 at source position 441 / 480
    EXPECT_EQ(frames441[958], 440.0f);        // the last position is held at the last frame
    const std::vector<float> input = ramp(480);
    // The input comes back unchanged when its rate is half a hertz off the target, when the rate
    // is as low as 1000 Hz, and when the samples do not make whole stereo frames.
    EXPECT_EQ(AudioSampleConverter::resampleInterleavedStereo(input, 48000.5, 48000), input);
    EXPECT_EQ(AudioSampleConverter::resampleInterleavedStereo(input, 1000, 48000), input);
    EXPECT_EQ(AudioSampleConverter::resampleInterleavedStereo({1, 2, 3}, 44100, 48000),
              (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(
        AudioSampleConverter()
            .interleavedStereoFloats(CapturedAudioBuffer::interleavedFloat32(44100, 2, ramp(441)))
            ->size(),
        960u);
}

// 1024-frame buffers at 44.1 kHz: 48000 frames a second on the whole, not 1115 per buffer
// (≈ 48 020 Hz), and a ramp stays a ramp across the boundaries.
TEST(AudioSampleConverter, StreamCarriesPhaseAcrossBuffers) {
    AudioSampleConverter converter;
    std::vector<float> out;
    const int buffers = 431;             // ≈ 10 s
    const double scale = 1.0 / 441'000;  // the ramp stays within full scale
    for (int k = 0; k < buffers; ++k) {
        // Each part starts at k × 1024, so the parts join into one unbroken ramp.
        const auto part = converter.interleavedStereoFloats(
            CapturedAudioBuffer::interleavedFloat32(44100, 2, ramp(1024, k * 1024.0, scale)));
        ASSERT_TRUE(part);
        out.insert(out.end(), part->begin(), part->end());
    }
    // 441344 input frames come to 480374.4 output frames, rounded up once to 480375; rounding up
    // in each buffer would give 431 × 1115 = 480565.
    const auto expectedFrames =
        static_cast<std::int64_t>(std::ceil(buffers * 1024.0 * 48000 / 44100));
    EXPECT_EQ(static_cast<std::int64_t>(out.size() / 2), expectedFrames);
    const double step = 44100.0 / 48000.0;
    double worst = 0;
    // The stream runs one source frame behind, so output j has the value at position j × 0.91875 -
    // 1. Outputs 0 and 1 lie before the first source frame and are skipped.
    for (std::size_t j = 2; j < out.size() / 2; ++j)
        worst =
            std::max(worst, std::abs(out[2 * j] - (static_cast<double>(j) * step - 1.0) * scale));
    EXPECT_LT(worst, 1e-6);  // float rounding only: no step at any boundary
    converter.reset();
    EXPECT_EQ(
        converter
            .interleavedStereoFloats(CapturedAudioBuffer::interleavedFloat32(44100, 2, ramp(441)))
            ->size(),
        960u);
}

}  // namespace
}  // namespace kx
