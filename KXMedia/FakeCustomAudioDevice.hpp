#pragma once
// FakeCustomAudioDevice: the audio device of FakeWebRTCEngine. It is the engine's device core
// (KXCustomAudioDevice: chunking, channel mapping, float conversion, pieces and remainder,
// silence and false while not playing) in front of a scripted engine side, which keeps every
// chunk delivered and plays out what the test queued. Recording and playout run from the start.

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "KXMedia/KXCustomAudioDevice.hpp"

namespace kx {

class FakeCustomAudioDevice final : public KXCustomAudioDevice, private AudioDeviceTransport {
  public:
    // As KXCustomAudioDevice: rates that are no whole hundred within 8000-192000 Hz give 48000,
    // channel counts other than 1 or 2 give 2.
    explicit FakeCustomAudioDevice(double sampleRate = 48000, std::int64_t inputChannels = 2,
                                   std::int64_t outputChannels = 2);
    ~FakeCustomAudioDevice() override;

    // The engine starting or stopping either direction.
    void setRecording(bool recording);
    void setPlaying(bool playing);
    // Status the "engine" answers deliveries and pulls with; non-zero refuses them.
    void setDeliverStatus(std::int32_t status);
    void setPlayoutStatus(std::int32_t status);
    // Interleaved 16-bit samples of outputChannels() channels, played out before silence.
    void queuePlayout(const std::vector<std::int16_t>& samples);
    // Every whole chunk accepted so far, interleaved with inputChannels() channels.
    std::vector<std::int16_t> deliveredSamples() const;

  private:
    std::int32_t deliverRecorded(const std::int16_t* samples, std::uint32_t frames,
                                 std::uint32_t channels, std::uint32_t sampleRate) override;
    std::int32_t pullPlayout(std::int16_t* destination, std::uint32_t frames,
                             std::uint32_t channels, std::uint32_t sampleRate) override;

    mutable std::mutex mutex_;  // taken inside the device's locks, never around them
    std::int32_t deliverStatus_ = 0;
    std::int32_t playoutStatus_ = 0;
    std::vector<std::int16_t> delivered_;
    std::deque<std::int16_t> playout_;
};

}  // namespace kx
