#pragma once
// The host's output for the virtual microphone, chosen again at every driver-status poll:
// - the ring of our sound-server module whenever its socket answers (PipeWire);
// - else, on a PulseAudio server that is not PipeWire's, our null sink and remap source, which
//   this backend loads at start (defaults kept) and unloads when it goes;
// - else nothing: the driver is missing.

#include <memory>
#include <mutex>
#include <string>

#include "KXMedia/Linux/PulseAudioBackends.hpp"
#include "KXMedia/Linux/PulseDriverDevices.hpp"
#include "KXMedia/Linux/RingAudioOutputBackend.hpp"

namespace kx {

class HostAudioOutputBackend final : public AudioOutputBackend {
  public:
    explicit HostAudioOutputBackend(std::string pulseServer = "", std::string ringSocket = "");

    enum class Choice { ring, pulseDevices, none };
    // Looks again: the ring when it answers, else the PulseAudio devices (loaded on demand).
    Choice choose();
    Choice current() const;

    std::optional<std::uint32_t> sinkIndex(const std::string& name) override;
    std::optional<std::uint32_t> sourceIndex(const std::string& name) override;
    std::unique_ptr<AudioPlaybackStream> openPlayback(const std::string& sinkName,
                                                      AudioRenderCallback render) override;
    AudioDriverStatus driverStatus() override;

  private:
    AudioOutputBackend& chosen();

    RingAudioOutputBackend ring_;
    PulseAudioOutputBackend pulse_;
    PulseDriverDevices devices_;
    mutable std::mutex lock_;
    Choice choice_ = Choice::none;
};

}  // namespace kx
