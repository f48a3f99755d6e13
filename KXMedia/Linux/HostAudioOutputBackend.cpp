#include "KXMedia/Linux/HostAudioOutputBackend.hpp"

namespace kx {

HostAudioOutputBackend::HostAudioOutputBackend(std::string pulseServer, std::string ringSocket)
    : ring_(std::move(ringSocket), pulseServer),
      pulse_(pulseServer),
      devices_(std::move(pulseServer)) {
    choose();
}

HostAudioOutputBackend::Choice HostAudioOutputBackend::choose() {
    Choice next = Choice::none;
    if (ring_.probe() != RingAudioOutputBackend::Probe::absent) {
        next = Choice::ring;
    } else if (devices_.server() == PulseDriverDevices::Server::pulseAudio && devices_.load()) {
        next = Choice::pulseDevices;
    }
    std::lock_guard guard(lock_);
    choice_ = next;
    return next;
}

HostAudioOutputBackend::Choice HostAudioOutputBackend::current() const {
    std::lock_guard guard(lock_);
    return choice_;
}

AudioOutputBackend& HostAudioOutputBackend::chosen() {
    if (current() == Choice::ring) return ring_;
    return pulse_;
}

std::optional<std::uint32_t> HostAudioOutputBackend::sinkIndex(const std::string& name) {
    return chosen().sinkIndex(name);
}

std::optional<std::uint32_t> HostAudioOutputBackend::sourceIndex(const std::string& name) {
    return chosen().sourceIndex(name);
}

std::unique_ptr<AudioPlaybackStream> HostAudioOutputBackend::openPlayback(
    const std::string& sinkName, AudioRenderCallback render) {
    return chosen().openPlayback(sinkName, std::move(render));
}

AudioDriverStatus HostAudioOutputBackend::driverStatus() {
    switch (choose()) {
        case Choice::ring:
            return ring_.driverStatus();
        case Choice::pulseDevices:
            return pulse_.driverStatus();
        case Choice::none:
            break;
    }
    return AudioDriverStatus::missing;
}

}  // namespace kx
