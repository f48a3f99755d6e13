/*
 * Plays pulled sound and captures the microphone through one graph that is replaced whole whenever
 * the wanted state changes. The public calls only change fields under mutex_, take the next
 * engineGeneration_ and post work to the audio queue; rebuild then compares its number with the
 * current one before, between and after its slow steps, and gives up if it was overtaken. The
 * graph's callbacks reach the engine through weak pointers, and the render and capture steps copy
 * the handler and settings they need under mutex_, then run the handler with the lock released.
 * The resampler has its own lock, micMutex_.
 */
#include "KXMedia/ViewerAudioEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace kx {

// The engine must be owned by a shared_ptr, because queueRebuild and rebuild call weak_from_this.
// The constructor is private, which also rules out make_shared here.
std::shared_ptr<ViewerAudioEngine> ViewerAudioEngine::create(
    std::shared_ptr<ViewerAudioBackend> backend, Executor& audioQueue) {
    return std::shared_ptr<ViewerAudioEngine>(
        new ViewerAudioEngine(std::move(backend), audioQueue));
}

ViewerAudioEngine::ViewerAudioEngine(std::shared_ptr<ViewerAudioBackend> backend,
                                     Executor& audioQueue)
    : backend_(std::move(backend)), audioQueue_(audioQueue) {}

ViewerAudioEngine::~ViewerAudioEngine() {
    // Needs no weak_from_this, which would already be expired here: the task that stop posts holds
    // the graph alone, not the engine.
    stop();
    std::lock_guard lock(mutex_);
    deinterleavedPlayoutPull_ = nullptr;
    interleavedPlayoutPull_ = nullptr;
    micCaptureCallback_ = nullptr;
    interruptionCallback_ = nullptr;
}

void ViewerAudioEngine::queueRebuild(bool micEnabled, std::uint64_t generation) {
    // A weak pointer keeps a queued task from prolonging the engine's life; if the engine is gone
    // when the task runs, nothing is built.
    std::weak_ptr<ViewerAudioEngine> weak = weak_from_this();
    audioQueue_.post([weak, micEnabled, generation] {
        if (auto self = weak.lock()) self->rebuild(micEnabled, generation);
    });
}

void ViewerAudioEngine::start(bool micEnabled) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        micEnabled_ = micEnabled;
        // Taken even when the microphone state is the same, so each start builds a fresh graph.
        // With start(true) as 1 and a stop as 2, the queued rebuild(true, 1) finds 2 and returns.
        generation = ++engineGeneration_;
    }
    queueRebuild(micEnabled, generation);
}

void ViewerAudioEngine::setMicEnabled(bool enabled) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // An unchanged state must not reach the queue, since a rebuild interrupts playout as well
        // as capture.
        if (enabled == micEnabled_) return;
        // captureMicrophone checks this flag, so switching off silences the capture handler before
        // the old graph is torn down.
        micEnabled_ = enabled;
        generation = ++engineGeneration_;
    }
    queueRebuild(enabled, generation);
}

void ViewerAudioEngine::restartIfStopped() {
    std::uint64_t generation = 0;
    bool mic = false;
    {
        std::lock_guard lock(mutex_);
        if (!isRunning_ || isRebuilding_) return;
        // isRunning_ says that a graph was built and not stopped since; the graph's own isRunning
        // says whether it still works. Only the mix of true and false leads to a restart, so an
        // engine that was stopped stays stopped.
        if (engine_ && engine_->isRunning()) return;
        generation = ++engineGeneration_;
        mic = micEnabled_;
    }
    queueRebuild(mic, generation);
}

void ViewerAudioEngine::stop() {
    std::shared_ptr<ViewerAudioGraph> taken;
    {
        std::lock_guard lock(mutex_);
        // Makes every rebuild already queued or under way out of date, so none of them can install
        // a graph after the stop.
        ++engineGeneration_;
        isRunning_ = false;
        micEnabled_ = false;
        taken = std::move(engine_);
        hasInputTap_ = false;
    }
    if (taken) audioQueue_.post([taken]() mutable { taken.reset(); });
}

void ViewerAudioEngine::rebuild(bool micEnabled, std::uint64_t generation) {
    std::shared_ptr<ViewerAudioGraph> old;
    {
        std::lock_guard lock(mutex_);
        if (generation != engineGeneration_) return;  // a newer change rebuilds
        isRebuilding_ = true;
        // Moved out so that it is destroyed without mutex_. Its destructor waits for the last
        // callback, and a callback may itself be waiting for mutex_, so destroying it under the
        // lock could deadlock.
        old = std::move(engine_);
        hasInputTap_ = false;
        isRunning_ = false;
    }
    old.reset();  // its streams end before a new one opens
    {
        std::lock_guard lock(mutex_);
        // A stop or newer change may have come while the old streams were ending; checking again
        // avoids opening a microphone that nobody wants any more.
        if (generation != engineGeneration_) {
            isRebuilding_ = false;
            return;
        }
    }
    {
        std::lock_guard micLock(micMutex_);
        // The resampler's state belongs to the stream that just ended and must not run into the
        // first buffer of the next one.
        micConverter_.reset();
    }
    std::weak_ptr<ViewerAudioEngine> weak = weak_from_this();
    ViewerAudioCallbacks callbacks;
    callbacks.renderInterleaved = [weak](float* destination, std::uint32_t frames,
                                         std::uint32_t channels) {
        if (auto self = weak.lock()) self->renderInterleaved(destination, frames, channels);
    };
    callbacks.microphone = [weak](const float* samples, std::int32_t frames, std::int32_t channels,
                                  double sampleRate) {
        if (auto self = weak.lock()) self->captureMicrophone(samples, frames, channels, sampleRate);
    };
    // Carries the generation, unlike the other two callbacks, so that a late failure of a replaced
    // graph is not reported against its successor.
    callbacks.streamFailed = [weak, generation] {
        if (auto self = weak.lock()) self->interruptIfCurrent(generation);
    };
    // Called without mutex_, because the new streams' callbacks take that lock and may fire before
    // build returns.
    std::shared_ptr<ViewerAudioGraph> built = backend_->build(micEnabled, std::move(callbacks));

    {
        std::unique_lock lock(mutex_);
        isRebuilding_ = false;
        if (generation == engineGeneration_) {
            // A failed start leaves no sound path until the next start or change.
            const bool microphoneMissing = micEnabled && (!built || !built->hasMicrophone());
            if (built) {
                engine_ = std::move(built);
                hasInputTap_ = engine_->hasMicrophone();
                isRunning_ = true;
            }
            // interruptIfCurrent locks mutex_ itself, and a std::mutex cannot be locked twice by
            // one thread.
            lock.unlock();
            if (microphoneMissing) interruptIfCurrent(generation);
            return;
        }
        if (!built) return;
    }
    // Overtaken while building (a stop among them): this graph never runs on, so the
    // microphone it may have opened closes here, on the audio queue.
    built.reset();
}

void ViewerAudioEngine::interruptIfCurrent(std::uint64_t generation) {
    Interruption interruption;
    {
        std::lock_guard lock(mutex_);
        if (generation != engineGeneration_ || !micEnabled_) return;
        // Copied so that it runs without the lock: the handler may then call back into the engine,
        // for example setMicEnabled(false).
        interruption = interruptionCallback_;
    }
    if (interruption) interruption();
}

void ViewerAudioEngine::setDownlink(bool enabled, float volume) {
    std::lock_guard lock(mutex_);
    downlinkEnabled_ = enabled;
    // std::clamp would let NaN through, since comparisons with it are false, so NaN is turned into
    // silence first. Otherwise 1.5 becomes 1 and -0.2 becomes 0.
    downlinkVolume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
}

void ViewerAudioEngine::setMicHandlers(MicCapture capture, Interruption interruption) {
    // Declared before the lock so that they are destroyed after it is released; whatever the old
    // handlers captured may then call the engine while it is destroyed.
    MicCapture oldCapture;
    Interruption oldInterruption;
    std::lock_guard lock(mutex_);
    oldCapture = std::exchange(micCaptureCallback_, std::move(capture));
    oldInterruption = std::exchange(interruptionCallback_, std::move(interruption));
}

void ViewerAudioEngine::setPlayoutPullHandlers(PlanesPull planes, InterleavedPull interleaved) {
    std::lock_guard lock(mutex_);
    deinterleavedPlayoutPull_ = std::move(planes);
    interleavedPlayoutPull_ = std::move(interleaved);
}

// The member pointer selects which of the two playout handlers to copy, so both render paths share
// one locked read. The volume is not applied here but passed to the handler as its gain.
template <class Pull>
bool ViewerAudioEngine::readDownlink(Pull ViewerAudioEngine::*handler, Pull& pull,
                                     float& volume) const {
    std::lock_guard lock(mutex_);
    if (!downlinkEnabled_) return false;
    volume = downlinkVolume_;
    pull = this->*handler;
    return true;
}

void ViewerAudioEngine::renderInterleaved(float* destination, std::uint32_t frames,
                                          std::uint32_t channels) {
    if (!destination) return;
    if (channels == 0) channels = 1;
    InterleavedPull pull;
    float volume = 0;
    const bool enabled = readDownlink(&ViewerAudioEngine::interleavedPlayoutPull_, pull, volume);
    // A handler that returns false may have written part of the buffer, so the whole of it is
    // cleared: 480 frames of 2 channels are 960 floats.
    if (!enabled || !pull || !pull(destination, frames, channels, volume)) {
        std::memset(destination, 0, std::size_t{frames} * channels * sizeof(float));
    }
}

void ViewerAudioEngine::renderPlanes(float* left, float* right, std::uint32_t frames) {
    if (!left) return;
    if (!right) {
        // One plane only: it is filled as a one-channel buffer.
        renderInterleaved(left, frames, 1);
        return;
    }
    PlanesPull pull;
    float volume = 0;
    const bool enabled = readDownlink(&ViewerAudioEngine::deinterleavedPlayoutPull_, pull, volume);
    if (!enabled || !pull || !pull(left, right, frames, volume)) {
        std::memset(left, 0, std::size_t{frames} * sizeof(float));
        std::memset(right, 0, std::size_t{frames} * sizeof(float));
    }
}

void ViewerAudioEngine::captureMicrophone(const float* samples, std::int32_t frames,
                                          std::int32_t channels, double sampleRate) {
    if (!samples || frames <= 0) return;
    MicCapture callback;
    {
        std::lock_guard lock(mutex_);
        if (!micEnabled_ || !micCaptureCallback_) return;
        callback = micCaptureCallback_;
    }
    if (!(sampleRate > 0) || channels < 1) return;
    // A difference below 1 counts as the target rate, so 47999.5 Hz passes without resampling.
    const bool at48k = std::abs(sampleRate - AudioSampleConverter::targetSampleRate) < 1;
    if (at48k && channels == 1) {
        callback(samples, frames, 1);
        return;
    }
    std::vector<float> first(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < first.size(); ++i) {
        // Keeps channel 0 of each frame: with 2 channels, output 3 comes from samples[6].
        first[i] = samples[i * static_cast<std::size_t>(channels)];
    }
    if (at48k) {
        callback(first.data(), frames, 1);
        return;
    }
    // The resampler leaves rates it cannot convert as they are: such sound is dropped.
    if (!(sampleRate > 1000) ||
        std::abs(sampleRate - AudioSampleConverter::targetSampleRate) <= 1) {
        return;
    }
    // Another rate: the device takes every sample as 48 kHz, so resample (the stream
    // resampler carries its position across buffers) and pass on channel 0.
    std::optional<std::vector<float>> stereo;
    {
        // A lock apart from mutex_, so that resampling does not hold up the render path; rebuild
        // takes it too when it resets the converter.
        std::lock_guard micLock(micMutex_);
        stereo = micConverter_.interleavedStereoFloats(
            CapturedAudioBuffer::interleavedFloat32(sampleRate, 1, first));
    }
    if (!stereo || stereo->size() < 2) return;  // dropped, the next buffer is tried anew
    std::vector<float> mono(stereo->size() / 2);
    // The converter returns interleaved stereo even for mono input, so 960 floats give 480 mono
    // samples, taken from the even positions.
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (*stereo)[2 * i];
    callback(mono.data(), static_cast<std::int32_t>(mono.size()), 1);
}

std::uint64_t ViewerAudioEngine::engineGeneration() const {
    std::lock_guard lock(mutex_);
    return engineGeneration_;
}
// Stays true when a graph dies by itself, until the next rebuild or stop; restartIfStopped depends
// on that.
bool ViewerAudioEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}
bool ViewerAudioEngine::hasInputTap() const {
    std::lock_guard lock(mutex_);
    return hasInputTap_;
}
bool ViewerAudioEngine::hasEngine() const {
    std::lock_guard lock(mutex_);
    return engine_ != nullptr;
}
// The wanted state, which can be true while hasInputTap is false: before the rebuild has run, or
// when no microphone could be opened.
bool ViewerAudioEngine::micEnabled() const {
    std::lock_guard lock(mutex_);
    return micEnabled_;
}
float ViewerAudioEngine::downlinkVolume() const {
    std::lock_guard lock(mutex_);
    return downlinkVolume_;
}

}  // namespace kx
