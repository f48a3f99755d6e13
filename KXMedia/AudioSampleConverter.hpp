#pragma once
// AudioSampleConverter: captured sound to interleaved stereo 32-bit floats at 48000 Hz, the
// form the custom audio device takes. Reads signed native-endian 16-bit and 32-bit float
// samples, interleaved or in planes; one channel goes to both sides, three or more give
// channels 0 and 1. Every byte size is checked before reading: a short or unreadable buffer
// gives none.
//
// One converter serves one capture stream: its resampler carries the fractional position and
// the last frame from buffer to buffer, so that a stream at 44100 Hz becomes exactly
// 48000 frames a second without a discontinuity at the buffer boundaries (it lags the input
// by one source frame).

#include <cstdint>
#include <optional>
#include <vector>

#include "KXMedia/CapturedAudioBuffer.hpp"

namespace kx {

class AudioSampleConverter {
  public:
    static constexpr double targetSampleRate = 48000;

    // 2 × frames samples, left and right alternating, at 48000 Hz; none when the buffer
    // cannot be read.
    std::optional<std::vector<float>> interleavedStereoFloats(const CapturedAudioBuffer& buffer);
    // Forgets the carried position (a new stream).
    void reset();

    // The buffer's frames as interleaved stereo at its own rate; none when unreadable.
    static std::optional<std::vector<float>> stereoFloatsAtSourceRate(
        const CapturedAudioBuffer& buffer);

    // One buffer on its own, linear interpolation: unchanged unless both rates exceed 1000 Hz,
    // they differ by more than 1 Hz and there are more than 3 samples; else
    // round(frames × target / source) frames (at least 1), output frame i taken at source
    // position i × source / target.
    static std::vector<float> resampleInterleavedStereo(const std::vector<float>& samples,
                                                        double sourceRate, double targetRate);

  private:
    double sourceRate_ = 0;
    std::uint64_t sourceFramesSeen_ = 0;
    std::uint64_t framesEmitted_ = 0;
    std::optional<std::pair<float, float>> lastFrame_;
};

}  // namespace kx
