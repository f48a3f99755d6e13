/*
 * Feeds a named output device with sound pulled from a handler. Control calls and rendering meet
 * in two places only: an atomic active flag, and a handler pointer that render copies if its lock
 * is free. The stream itself is guarded by lock_, which render never takes. Whenever a cycle has
 * no sound to give, it is filled with zeros, so the device never plays stale memory.
 */
#include "KXMedia/VirtualMicOutputBridge.hpp"

#include <cstring>
#include <utility>

namespace kx {

VirtualMicOutputBridge::VirtualMicOutputBridge(std::shared_ptr<AudioOutputBackend> backend)
    : backend_(std::move(backend)) {}

VirtualMicOutputBridge::~VirtualMicOutputBridge() {
    // Must come first: the stream's callback holds a bare this, so no cycle may still run when the
    // members go.
    stop();
    std::lock_guard guard(handlerLock_);
    playoutPullHandler_.reset();
}

bool VirtualMicOutputBridge::start() {
    std::lock_guard guard(lock_);
    if (isStarted_) return true;
    const std::string device(internalOutputDeviceUID);
    // Looked up at each start, so a start that failed for want of the device can simply be tried
    // again once it exists.
    if (!backend_->sinkIndex(device)) return false;
    // The render thread may call in before openPlayback returns: it touches only atomics.
    auto stream = backend_->openPlayback(
        device, [this](float* interleaved, std::uint32_t frames, std::uint32_t channels) {
            render(interleaved, frames, channels);
        });
    if (!stream) return false;
    audioUnit_ = std::move(stream);
    isStarted_ = true;
    return true;
}

void VirtualMicOutputBridge::stop() {
    std::unique_ptr<AudioPlaybackStream> stream;
    {
        std::lock_guard guard(lock_);
        isStarted_ = false;
        // Taken out under the lock but destroyed after it, so that waiting for the last render
        // cycle does not block isStarted.
        stream = std::move(audioUnit_);
    }
    stream.reset();  // returns after the last render cycle
}

void VirtualMicOutputBridge::setPlayoutPullHandler(PullHandler handler) {
    // An empty handler is stored as a null pointer. A cycle that has already copied the old
    // pointer keeps that handler alive and may still finish with it after this call returns.
    std::shared_ptr<const PullHandler> next;
    if (handler) next = std::make_shared<const PullHandler>(std::move(handler));
    std::lock_guard guard(handlerLock_);
    std::swap(playoutPullHandler_, next);  // the old one goes after the lock
}

void VirtualMicOutputBridge::setActiveMic(bool active) {
    isActiveMic_.store(active);
}

bool VirtualMicOutputBridge::isStarted() const {
    std::lock_guard guard(lock_);
    return isStarted_;
}

AudioDriverStatus AudioOutputBackend::driverStatus() {
    if (!sinkIndex(std::string(sound::internalOutputDeviceUID))) return AudioDriverStatus::missing;
    if (!sourceIndex(std::string(sound::remoteMicDeviceUID))) return AudioDriverStatus::missing;
    return AudioDriverStatus::installed;
}

AudioDriverStatus VirtualMicOutputBridge::driverStatus(AudioOutputBackend& backend) {
    return backend.driverStatus();
}

std::optional<std::uint32_t> VirtualMicOutputBridge::audioDeviceID(AudioOutputBackend& backend,
                                                                   const std::string& uid) {
    // Sinks are searched first, so a name known as both gives the sink's index.
    if (auto sink = backend.sinkIndex(uid)) return sink;
    return backend.sourceIndex(uid);
}

void VirtualMicOutputBridge::render(float* interleaved, std::uint32_t frames,
                                    std::uint32_t channels) {
    if (!interleaved) return;
    if (channels == 0) channels = 1;
    const auto bytes = std::size_t{frames} * channels * sizeof(float);
    // While inactive the handler is not called at all, so nothing is pulled from its source.
    if (!isActiveMic_.load(std::memory_order_acquire)) {
        std::memset(interleaved, 0, bytes);
        return;
    }
    std::shared_ptr<const PullHandler> handler;
    {
        // Waiting here could stall the sound server's thread, so a busy lock leaves handler null
        // and costs one silent cycle.
        std::unique_lock guard(handlerLock_, std::try_to_lock);
        if (guard.owns_lock()) handler = playoutPullHandler_;
    }
    if (!handler || !(*handler) || !(*handler)(interleaved, frames, channels, 1.0f)) {
        std::memset(interleaved, 0, bytes);
    }
}

}  // namespace kx
