#pragma once
// The virtual-microphone bridge's output on PipeWire: the host writes straight into the
// loopback ring of our sound-server module (no output device of ours exists there, so none can
// be offered to users as a loudspeaker). The module hands the ring over its socket to one
// writer at a time; a stream holds that turn while it runs, and a thread of its own tops the
// ring up to the reader's fill target through the render callback.
//
// The ring stands for our output device "com.vantorix.audio.internal-out": sinkIndex answers
// for that name while the module's socket answers, so the bridge opens it like a sink.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/VirtualMicOutputBridge.hpp"

namespace kx {

class RingAudioOutputBackend final : public AudioOutputBackend {
  public:
    // socketPath: the module's socket ("" for the one under $XDG_RUNTIME_DIR); pulseServer:
    // where the module's source is looked up.
    explicit RingAudioOutputBackend(std::string socketPath = "", std::string pulseServer = "");

    // The outcome of asking the module's socket.
    enum class Probe { absent, compatible, otherVersion };
    Probe probe();

    std::optional<std::uint32_t> sinkIndex(const std::string& name) override;
    std::optional<std::uint32_t> sourceIndex(const std::string& name) override;
    std::unique_ptr<AudioPlaybackStream> openPlayback(const std::string& sinkName,
                                                      AudioRenderCallback render) override;
    // installed when the source exists and the socket answers with our ring version; error
    // for another ring version; missing otherwise.
    AudioDriverStatus driverStatus() override;

    const std::string& socketPath() const { return socketPath_; }

  private:
    std::string socketPath_;
    PulseAudioOutputBackend pulse_;  // looks the source up
    std::mutex lock_;                // one hand-over at a time: a probe never takes a stream's turn
    std::weak_ptr<bool> openStream_;  // alive while a stream of ours holds the ring
};

// The default socket path of the module ("" without $XDG_RUNTIME_DIR).
std::string defaultRingSocketPath();

}  // namespace kx
