#pragma once
// The small lock boxes through which capture threads, audio render threads and punch workers
// reach a session's audio device, engine or cancel flag without waiting for a controller. A
// reader copies the value out under the lock and uses it after releasing the lock, except for
// the audio ingress, which pushes under its lock; no code holds two box locks at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "KXMedia/CustomAudioDevice.hpp"
#include "KXMedia/WebRTCEngine.hpp"

namespace kx {

// Captured system sound (host) or microphone sound (viewer) into the session's audio device.
// The push runs under the lock, so once setEnabled(false) or clear() has returned no buffer
// is on its way in: a queue cleared after it stays empty.
class DirectAudioIngress {
  public:
    void set(std::shared_ptr<CustomAudioDevice> device, bool enabled) {
        std::lock_guard lock(lock_);
        audioDevice_ = std::move(device);
        enabled_ = enabled;
    }
    // Answers the device, taken under the same lock.
    std::shared_ptr<CustomAudioDevice> setEnabled(bool enabled) {
        std::lock_guard lock(lock_);
        enabled_ = enabled;
        return audioDevice_;
    }
    void clear() { set(nullptr, false); }
    // Pushes the samples into the device while enabled; false when they were dropped.
    bool enqueueIfEnabled(const float* samples, std::int32_t frameCount, std::int32_t channels) {
        std::lock_guard lock(lock_);
        if (!enabled_ || !audioDevice_) return false;
        audioDevice_->enqueueRecordedFloat32Samples(samples, frameCount, channels);
        return true;
    }
    bool enabled() const {
        std::lock_guard lock(lock_);
        return enabled_;
    }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<CustomAudioDevice> audioDevice_;
    bool enabled_ = false;
};

// The peer's sound pulled by an audio render thread.
class DirectPlayoutBridge {
  public:
    void set(std::shared_ptr<CustomAudioDevice> device) {
        std::lock_guard lock(lock_);
        audioDevice_ = std::move(device);
    }
    void clear() { set(nullptr); }
    std::shared_ptr<CustomAudioDevice> device() const {
        std::lock_guard lock(lock_);
        return audioDevice_;
    }
    // Pull under the lock: the render thread takes no reference to the device, so it never
    // ends up dropping the last one of a device replaced meanwhile. False without a device.
    bool pullInterleaved(float* destination, std::uint32_t frameCount, std::uint32_t channels,
                         float gain) const {
        std::lock_guard lock(lock_);
        return audioDevice_ && audioDevice_->pullPlayoutInterleavedFloat32Samples(
                                   destination, frameCount, channels, gain);
    }
    bool pullDeinterleaved(float* left, float* right, std::uint32_t frameCount, float gain) const {
        std::lock_guard lock(lock_);
        return audioDevice_ &&
               audioDevice_->pullPlayoutDeinterleavedFloat32Left(left, right, frameCount, gain);
    }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<CustomAudioDevice> audioDevice_;
};

// Captured frames into the session's engine.
class DirectVideoIngress {
  public:
    void set(std::shared_ptr<WebRTCEngine> engine) {
        std::lock_guard lock(lock_);
        webrtc_ = std::move(engine);
    }
    void clear() { set(nullptr); }
    std::shared_ptr<WebRTCEngine> engine() const {
        std::lock_guard lock(lock_);
        return webrtc_;
    }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<WebRTCEngine> webrtc_;
};

// The stop flag of one running punch attempt, polled by its worker.
class PhaseBCancelFlag {
  public:
    void cancel() {
        std::lock_guard lock(lock_);
        cancelled_ = true;
    }
    bool cancelled() const {
        std::lock_guard lock(lock_);
        return cancelled_;
    }

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace kx
