#pragma once
// VirtualMicOutputBridge: plays the viewer's microphone (the engine's playout, pulled through
// the handler) into our output device "com.vantorix.audio.internal-out", whose monitor is
// offered to every other program as the microphone "com.vantorix.audio.remote-mic".
//
// A sound server may ask for the first cycle before the stream's set-up returns, so the render
// callback never takes the lock that start and stop hold; on the server's real-time thread it
// never blocks: the active flag is an atomic, and the handler is taken only when its lock is free
// at once (a cycle that meets a handler being replaced renders silence).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KXMedia/SoundDevices.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

using AudioRenderCallback =
    std::function<void(float* interleaved, std::uint32_t frames, std::uint32_t channels)>;

// A running playback stream; destroying it stops it and returns after its last render call.
class AudioPlaybackStream {
  public:
    virtual ~AudioPlaybackStream() = default;
    // False once the server has ended the stream (the server went away, the stream was killed).
    virtual bool isRunning() const { return true; }
};

class AudioOutputBackend {
  public:
    virtual ~AudioOutputBackend() = default;
    // The server's index of the sink or source with this name, or none.
    virtual std::optional<std::uint32_t> sinkIndex(const std::string& name) = 0;
    virtual std::optional<std::uint32_t> sourceIndex(const std::string& name) = 0;
    // Interleaved stereo float at 48000 Hz into the named sink; null when it cannot start.
    virtual std::unique_ptr<AudioPlaybackStream> openPlayback(const std::string& sinkName,
                                                              AudioRenderCallback render) = 0;
    // installed when both our output and our virtual microphone exist, else missing; a backend
    // that knows more (another driver version) says so.
    virtual AudioDriverStatus driverStatus();
};

class VirtualMicOutputBridge {
  public:
    using PullHandler = std::function<bool(float* destination, std::uint32_t frames,
                                           std::uint32_t channels, float gain)>;

    static constexpr std::string_view internalOutputDeviceUID = sound::internalOutputDeviceUID;
    static constexpr std::string_view remoteMicDeviceUID = sound::remoteMicDeviceUID;

    explicit VirtualMicOutputBridge(std::shared_ptr<AudioOutputBackend> backend);
    ~VirtualMicOutputBridge();
    VirtualMicOutputBridge(const VirtualMicOutputBridge&) = delete;
    VirtualMicOutputBridge& operator=(const VirtualMicOutputBridge&) = delete;

    // True when the stream runs (also when it already did).
    bool start();
    void stop();
    void setPlayoutPullHandler(PullHandler handler);
    void setActiveMic(bool active);
    bool isStarted() const;

    // The backend's driver status.
    static AudioDriverStatus driverStatus(AudioOutputBackend& backend);
    static std::optional<std::uint32_t> audioDeviceID(AudioOutputBackend& backend,
                                                      const std::string& uid);

    // One render cycle, as the stream calls it.
    void render(float* interleaved, std::uint32_t frames, std::uint32_t channels);

  private:
    std::shared_ptr<AudioOutputBackend> backend_;
    mutable std::mutex lock_;  // start, stop and the stream; never taken by render
    std::unique_ptr<AudioPlaybackStream> audioUnit_;
    bool isStarted_ = false;
    std::atomic<bool> isActiveMic_{false};
    std::mutex handlerLock_;  // render only tries it
    std::shared_ptr<const PullHandler> playoutPullHandler_;
};

}  // namespace kx
