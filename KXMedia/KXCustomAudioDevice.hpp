#pragma once
// KXCustomAudioDevice: the engine's audio device without any WebRTC library type. The
// application pushes recorded sound in and pulls playout out (CustomAudioDevice); the engine's
// side starts and stops the two directions and is reached through an AudioDeviceTransport, which
// the library adapter implements.
//
// The library takes exactly 10 ms per call in both directions and aborts on anything else, so:
// - the sample rate is a multiple of 100 within 8000-192000 Hz (else 48000), making one chunk
//   exactly rate / 100 frames;
// - recorded sound is collected into whole chunks;
// - playout is pulled from the engine only in whole 10 ms pieces; the rest of the last piece
//   waits in a preallocated remainder and is served first on the next pull (cleared on start,
//   stop, terminate and shutdown).
// While playing and not pulled for more than 40 ms, discardIfUnpulled() (driven every 10 ms
// by the adapter's clock thread, paced by DiscardPacer) pulls and drops one piece, so the
// engine's jitter buffer does not fill up with stale sound while nobody listens.
//
// Lock order: playout-pull lock, record-deliver lock, state lock. The state lock is never held
// across a call into the transport. Pulls allocate nothing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "KXMedia/CustomAudioDevice.hpp"

namespace kx {

// The engine's side of the device.
class AudioDeviceTransport {
  public:
    virtual ~AudioDeviceTransport() = default;
    // One exact chunk of interleaved samples; 0 when the engine accepted it.
    virtual std::int32_t deliverRecorded(const std::int16_t* samples, std::uint32_t frames,
                                         std::uint32_t channels, std::uint32_t sampleRate) = 0;
    // Fills one exact chunk of interleaved samples; 0 on success.
    virtual std::int32_t pullPlayout(std::int16_t* destination, std::uint32_t frames,
                                     std::uint32_t channels, std::uint32_t sampleRate) = 0;
};

// The 10 ms grid of the monotonic clock on which discardIfUnpulled() runs. Sleeping 10 ms after
// each discard would fall behind by the wake-up latency every period (the jitter buffer then
// grows while nobody listens); on the grid a late wake-up catches up on the ticks it missed.
// A stall longer than kMaxCatchUpTicks periods restarts the grid at the current time.
struct DiscardPacer {
    static constexpr std::int64_t kPeriodMs = 10;
    static constexpr std::int64_t kMaxCatchUpTicks = 50;
    std::int64_t nextMs = 0;  // the next tick
    // Ticks due at nowMs (0 before nextMs); moves nextMs past nowMs.
    std::int64_t due(std::int64_t nowMs);
};

class KXCustomAudioDevice : public CustomAudioDevice {
  public:
    static constexpr std::uint32_t kMaxPieceFrames = 4096;
    static constexpr std::int64_t kUnpulledDiscardMs = 40;

    // monotonicMs: the clock of the 40 ms rule (injected for tests).
    KXCustomAudioDevice(double sampleRate, std::int64_t inputChannels, std::int64_t outputChannels,
                        std::function<std::int64_t()> monotonicMs);
    ~KXCustomAudioDevice() override;

    // The rate a device made with sampleRate uses.
    static std::uint32_t usableSampleRate(double sampleRate);

    // --- CustomAudioDevice ---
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

    // --- the engine's side ---
    std::uint32_t chunkFrames() const { return chunkFrames_; }
    bool initialize(AudioDeviceTransport* transport);
    bool terminate();
    bool initializePlayout();
    bool startPlayout();
    bool stopPlayout();
    bool initializeRecording();
    bool startRecording();
    bool stopRecording();
    bool isInitialized() const;
    bool isPlayoutInitialized() const;
    bool isPlaying() const;
    bool isRecordingInitialized() const;
    bool isRecording() const;
    // Drops one 10 ms piece when playing and nobody pulled for more than 40 ms; true if so.
    bool discardIfUnpulled();
    std::uint64_t discardedFrameCount() const;

  private:
    AudioDeviceTransport* playingTransport();  // under the pull lock; null unless playing
    // frames of outputChannels_ interleaved samples from the remainder and whole pieces.
    bool pullFramesLocked(AudioDeviceTransport* transport, std::int16_t* destination,
                          std::uint32_t frames);
    bool pullPieceLocked(AudioDeviceTransport* transport, std::int16_t* destination);
    // Pulls frames into the scratch buffer piece by piece and hands each piece to emit(offset,
    // frames); on a failure silence(offset) covers the rest.
    template <class Emit, class Silence>
    bool pullThroughScratch(std::uint32_t frameCount, Emit emit, Silence silence);

    const std::uint32_t sampleRate_;
    const std::int64_t inputChannels_;
    const std::int64_t outputChannels_;
    const std::uint32_t chunkFrames_;
    const std::function<std::int64_t()> monotonicMs_;

    std::mutex playoutPullLock_;
    std::mutex recordDeliverLock_;
    mutable std::mutex lock_;

    // state lock
    bool initialized_ = false;
    bool playoutInitialized_ = false;
    bool playing_ = false;
    bool recordingInitialized_ = false;
    bool recording_ = false;
    AudioDeviceTransport* transport_ = nullptr;
    std::uint64_t deliveredFrameCount_ = 0;
    std::uint64_t playoutFrameCount_ = 0;
    std::uint64_t discardedFrameCount_ = 0;
    std::int32_t lastDeliverStatus_ = 0;
    std::int32_t lastPlayoutStatus_ = 0;

    // record-deliver lock
    std::vector<std::int16_t> recordRemainder_;
    std::uint32_t recordRemainderFrames_ = 0;

    // playout-pull lock
    std::vector<std::int16_t> playoutScratch_;    // kMaxPieceFrames frames
    std::vector<std::int16_t> playoutRemainder_;  // one piece
    std::uint32_t remainderOffset_ = 0;           // frames of the remainder already served
    std::uint32_t remainderFrames_ = 0;           // frames still to serve
    std::int64_t lastPullMs_ = 0;
};

}  // namespace kx
