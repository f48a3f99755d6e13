#pragma once
// FakeCustomAudioDevice: the audio device of FakeWebRTCEngine. It behaves as the engine's
// device does at its edge (10 ms chunking of recorded sound, channel mapping, float
// conversion, silence and false while not playing) but "delivers" into a list the test reads
// and plays out what the test queued.

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "KXMedia/CustomAudioDevice.hpp"

namespace kx {

class FakeCustomAudioDevice final : public CustomAudioDevice {
  public:
    // A rate that is not positive gives 48000; channel counts other than 1 or 2 give 2.
    explicit FakeCustomAudioDevice(double sampleRate = 48000, std::int64_t inputChannels = 2,
                                   std::int64_t outputChannels = 2);

    double sampleRate() const override { return sampleRate_; }
    std::int64_t inputChannels() const override { return inputChannels_; }
    std::int64_t outputChannels() const override { return outputChannels_; }

    void enqueueRecordedInt16Samples(const std::int16_t* samples, std::int32_t frameCount,
                                     std::int32_t channelCount) override;
    void enqueueRecordedFloat32Samples(const float* samples, std::int32_t frameCount,
                                       std::int32_t channelCount) override;
    void clearRecordedQueue() override;

    bool pullPlayoutInt16Samples(std::int16_t* destination, std::uint32_t frameCount,
                                 std::uint32_t channelCount) override;
    bool pullPlayoutInterleavedFloat32Samples(float* destination, std::uint32_t frameCount,
                                              std::uint32_t channelCount, float gain) override;
    bool pullPlayoutDeinterleavedFloat32Left(float* left, float* right, std::uint32_t frameCount,
                                             float gain) override;

    std::uint64_t deliveredFrameCount() const override;
    std::uint64_t playoutFrameCount() const override;
    std::int32_t lastDeliverStatus() const override;
    std::int32_t lastPlayoutStatus() const override;
    void shutdown() override;

    // --- for tests ---
    std::uint32_t chunkFrames() const { return chunkFrames_; }
    void setRecording(bool recording);
    void setPlaying(bool playing);
    bool isShutDown() const;
    // Status the "engine" answers deliveries and pulls with; non-zero refuses them.
    void setDeliverStatus(std::int32_t status);
    void setPlayoutStatus(std::int32_t status);
    // Interleaved 16-bit samples of outputChannels() channels, played out before silence.
    void queuePlayout(const std::vector<std::int16_t>& samples);
    // Every whole chunk accepted so far, interleaved with inputChannels() channels.
    std::vector<std::int16_t> deliveredSamples() const;
    std::uint32_t pendingFrames() const;  // frames of the partly collected chunk

  private:
    // Fills frames of outputChannels_ interleaved samples; false (and silence) on failure or
    // when not attempted (a piece after a failed one).
    bool pullPiece(std::int16_t* destination, std::uint32_t frames, bool attempt);

    const double sampleRate_;
    const std::int64_t inputChannels_;
    const std::int64_t outputChannels_;
    const std::uint32_t chunkFrames_;

    mutable std::mutex mutex_;
    bool recording_ = true;
    bool playing_ = true;
    bool shutDown_ = false;
    std::int32_t deliverStatus_ = 0;
    std::int32_t playoutStatus_ = 0;
    std::vector<std::int16_t> partial_;
    std::vector<std::int16_t> delivered_;
    std::deque<std::int16_t> playout_;
    std::vector<std::int16_t> scratch_;
    std::uint64_t deliveredFrames_ = 0;
    std::uint64_t playoutFrames_ = 0;
    std::int32_t lastDeliverStatus_ = 0;
    std::int32_t lastPlayoutStatus_ = 0;
};

}  // namespace kx
