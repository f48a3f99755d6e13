#pragma once
// CustomAudioDevice: the controllers' face of the engine's audio device, which stands in for
// sound hardware. Recorded sound is pushed in (the host's captured system sound, the viewer's
// microphone) and cut into exact 10 ms chunks of 16-bit samples for the engine; playout sound
// is pulled out (the host's virtual microphone, the viewer's speaker).
//
// Every member is callable from any thread, including real-time audio threads: pulls never
// allocate and never wait for long. Pushing or pulling after shutdown() is harmless (pushes
// are dropped; pulls give silence and false).
//
// Samples: 16-bit signed linear PCM, or 32-bit floats with full scale ±1.0. Float to 16-bit:
// clamp to [-1, 1], × 32767, round half to even, not-a-number 0. 16-bit to float: ÷ 32768.

#include <cstdint>

namespace kx {

class CustomAudioDevice {
  public:
    virtual ~CustomAudioDevice() = default;

    virtual double sampleRate() const = 0;            // 48000 unless configured otherwise
    virtual std::int64_t inputChannels() const = 0;   // 1 or 2, channels handed to the engine
    virtual std::int64_t outputChannels() const = 0;  // 1 or 2, channels taken from the engine

    // Adds recorded sound: frameCount frames of channelCount interleaved channels. One channel
    // into a two-channel device is written to both; two or more into one channel are averaged
    // (channels 0 and 1, rounding toward zero); three or more into two keep channels 0 and 1.
    // Dropped while the engine does not record; nothing happens for null or non-positive
    // counts.
    virtual void enqueueRecordedInt16Samples(const std::int16_t* samples, std::int32_t frameCount,
                                             std::int32_t channelCount) = 0;
    virtual void enqueueRecordedFloat32Samples(const float* samples, std::int32_t frameCount,
                                               std::int32_t channelCount) = 0;
    // Drops a partly collected chunk (when the outgoing sound is switched off).
    virtual void clearRecordedQueue() = 0;

    // Pulls frameCount frames of playout. True when the whole destination was filled by the
    // engine; false with silence in the destination while the engine does not play or when it
    // failed; false with the destination untouched for null pointers or zero counts.
    virtual bool pullPlayoutInt16Samples(std::int16_t* destination, std::uint32_t frameCount,
                                         std::uint32_t channelCount) = 0;
    // Float forms scale by gain. channelCount 1 mixes left and right at half amplitude;
    // channels from 2 up beyond the first two are silent.
    virtual bool pullPlayoutInterleavedFloat32Samples(float* destination, std::uint32_t frameCount,
                                                      std::uint32_t channelCount, float gain) = 0;
    // Two planes; without a right plane a two-channel playout is mixed into the left.
    virtual bool pullPlayoutDeinterleavedFloat32Left(float* left, float* right,
                                                     std::uint32_t frameCount, float gain) = 0;

    // Frames the engine accepted and filled, and the statuses of the last delivery and pull.
    virtual std::uint64_t deliveredFrameCount() const = 0;
    virtual std::uint64_t playoutFrameCount() const = 0;
    virtual std::int32_t lastDeliverStatus() const = 0;
    virtual std::int32_t lastPlayoutStatus() const = 0;

    // Stops recording and playout (the engine's close); idempotent.
    virtual void shutdown() = 0;
};

}  // namespace kx
