#pragma once
// CapturedAudioBuffer: one buffer of captured sound exactly as the capture backend delivered
// it, with the format that says how to read its bytes. Conversion is the consumer's business
// (AudioSampleConverter).

#include <bit>
#include <cstdint>
#include <vector>

namespace kx {

enum class AudioSampleType { signedInteger, unsignedInteger, floatingPoint };

struct CapturedAudioBuffer {
    AudioSampleType sampleType = AudioSampleType::floatingPoint;
    std::uint32_t bitsPerChannel = 32;
    std::endian byteOrder = std::endian::native;
    double sampleRate = 48000;
    std::uint32_t channelsPerFrame = 2;  // 0 reads as 1
    bool interleaved = true;             // else one buffer (plane) per channel
    std::int64_t frameCount = 0;
    // One buffer of interleaved frames, or one plane per channel; sizes in bytes as delivered.
    std::vector<std::vector<std::uint8_t>> buffers;

    static CapturedAudioBuffer interleavedFloat32(double sampleRate, std::uint32_t channels,
                                                  const std::vector<float>& samples);
    static CapturedAudioBuffer interleavedInt16(double sampleRate, std::uint32_t channels,
                                                const std::vector<std::int16_t>& samples);
    static CapturedAudioBuffer planarFloat32(double sampleRate,
                                             const std::vector<std::vector<float>>& planes);
};

}  // namespace kx
