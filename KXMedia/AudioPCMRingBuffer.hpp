#pragma once
// AudioPCMRingBuffer: a lock-protected jitter buffer of interleaved 32-bit float samples with
// priming (reads give silence until the prebuffer is filled), overflow trimming (a write that
// would exceed the maximum fill first drops the oldest samples down to a trim target) and
// short fades at underruns. Counts are in samples; a frame is channelCount() samples.

#include <cstdint>
#include <mutex>
#include <vector>

namespace kx {

class AudioPCMRingBuffer {
  public:
    // Capacity at least 1024 frames; channels below 2 give 1; the prebuffer at most half the
    // capacity; the maximum fill the capacity unless 0 < maxBufferedFrames < capacity.
    // Throws std::length_error for a capacity beyond 2^26 samples.
    AudioPCMRingBuffer(std::int64_t capacityFrames, std::int64_t channelCount,
                       std::int64_t prebufferFrames, std::int64_t maxBufferedFrames);

    void reset();
    std::int64_t bufferedSampleCount() const;

    // Interleaved samples; only whole frames are taken, and of more than the capacity only the
    // newest. 16-bit samples are divided by 32768.
    void writeInt16(const std::int16_t* samples, std::int64_t count);
    void writeFloat32(const float* samples, std::int64_t count);

    // Up to count samples times gain; the rest of destination is zero-filled on an underrun.
    // Answers the samples read (0 while priming).
    std::int64_t readInterleaved(float* destination, std::int64_t count, float gain);
    // Up to frameCount frames into two planes: channels 0 and 1 of each frame, a mono ring's
    // sample into both. Answers the frames read.
    std::int64_t readDeinterleaved(float* left, float* right, std::int64_t frameCount, float gain);

    std::int64_t capacitySamples() const { return capacitySamples_; }
    std::int64_t channelCount() const { return channelCount_; }
    std::int64_t prebufferSamples() const { return prebufferSamples_; }
    std::int64_t maxBufferedSamples() const { return maxBufferedSamples_; }
    std::int64_t trimTargetSamples() const { return trimTargetSamples_; }
    bool isPrimed() const;

  private:
    template <class Sample, class ToFloat>
    void write(const Sample* samples, std::int64_t count, ToFloat toFloat);
    void makeRoomLocked(std::int64_t incoming);
    void dropLocked(std::int64_t samples);
    // Priming check at the start of a read: false when the read must give silence.
    bool primedForReadLocked();

    const std::int64_t channelCount_;
    const std::int64_t capacitySamples_;
    const std::int64_t prebufferSamples_;
    const std::int64_t maxBufferedSamples_;
    const std::int64_t trimTargetSamples_;

    mutable std::mutex mutex_;
    std::vector<float> storage_;
    std::int64_t readIndex_ = 0;
    std::int64_t writeIndex_ = 0;
    std::int64_t availableSamples_ = 0;
    bool isPrimed_;
    bool needsFadeIn_ = false;
};

}  // namespace kx
