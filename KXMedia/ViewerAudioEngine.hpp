#pragma once
// ViewerAudioEngine: the viewer's sound path. It plays the host's sound (pulled through the
// playout handlers from the engine's audio device) on the default output and, while the
// microphone is wanted, hands the default input to the capture callback as 48 kHz mono floats.
//
// The graph (a ViewerAudioBackend's playout and microphone streams) is torn down and built anew
// for every change of the microphone state, on the engine's own serial executor. Every change
// takes a generation number; a rebuild overtaken by a newer change builds nothing, and one
// overtaken while it built tears down what it made, so a stop always leaves the microphone
// closed. Sound at another rate is resampled to 48 kHz, never passed on at its own rate.
// The render and capture steps run on the backend's threads and take the lock only to copy
// fields and handlers.
//
// The interruption handler is called when the microphone that the current change asked for is
// not there: the graph could not be built, was built without a microphone stream, or one of
// its streams failed later. It is called on the audio queue or a backend thread, never on the
// render path, and not for graphs that a newer change has replaced.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "KXMedia/AudioSampleConverter.hpp"
#include "runtime/Executor.hpp"

namespace kx {

// One built graph; destroying it stops its streams and returns after their last callback.
class ViewerAudioGraph {
  public:
    virtual ~ViewerAudioGraph() = default;
    virtual bool isRunning() const = 0;
    virtual bool hasMicrophone() const = 0;
};

struct ViewerAudioCallbacks {
    // Fills an interleaved playout buffer (48 kHz, channels per frame).
    std::function<void(float* destination, std::uint32_t frames, std::uint32_t channels)>
        renderInterleaved;
    // One buffer of microphone sound, interleaved, at its own rate.
    std::function<void(const float* samples, std::int32_t frames, std::int32_t channels,
                       double sampleRate)>
        microphone;
    // A stream of the running graph failed (its device went away, the server ended); called
    // at most once per stream, on a thread of the backend's.
    std::function<void()> streamFailed;
};

class ViewerAudioBackend {
  public:
    virtual ~ViewerAudioBackend() = default;
    // Playout on the default output, plus the default input when withMicrophone (no
    // microphone stream when there is none). Null when the graph cannot start.
    virtual std::unique_ptr<ViewerAudioGraph> build(bool withMicrophone,
                                                    ViewerAudioCallbacks callbacks) = 0;
};

class ViewerAudioEngine : public std::enable_shared_from_this<ViewerAudioEngine> {
  public:
    using PlanesPull =
        std::function<bool(float* left, float* right, std::uint32_t frames, float gain)>;
    using InterleavedPull = std::function<bool(float* destination, std::uint32_t frames,
                                               std::uint32_t channels, float gain)>;
    using MicCapture =
        std::function<void(const float* samples, std::int32_t frames, std::int32_t channels)>;
    using Interruption = std::function<void()>;

    // The microphone arrives in buffers of this many frames.
    static constexpr std::uint32_t microphoneTapFrames = 960;

    // audioQueue: a serial executor of the engine's own ("com.vantorix.viewer.audio"); it and
    // the backend outlive the engine.
    static std::shared_ptr<ViewerAudioEngine> create(std::shared_ptr<ViewerAudioBackend> backend,
                                                     Executor& audioQueue);
    ~ViewerAudioEngine();
    ViewerAudioEngine(const ViewerAudioEngine&) = delete;
    ViewerAudioEngine& operator=(const ViewerAudioEngine&) = delete;

    void start(bool micEnabled);
    void setMicEnabled(bool enabled);
    void restartIfStopped();
    void stop();
    void setDownlink(bool enabled, float volume);
    void setMicHandlers(MicCapture capture, Interruption interruption);
    void setPlayoutPullHandlers(PlanesPull planes, InterleavedPull interleaved);

    // The render and capture steps, as the backend's threads call them.
    void renderInterleaved(float* destination, std::uint32_t frames, std::uint32_t channels);
    // right null: left is filled as a one-channel buffer through the interleaved handler.
    void renderPlanes(float* left, float* right, std::uint32_t frames);
    void captureMicrophone(const float* samples, std::int32_t frames, std::int32_t channels,
                           double sampleRate);

    std::uint64_t engineGeneration() const;
    bool isRunning() const;
    bool hasInputTap() const;
    bool hasEngine() const;
    bool micEnabled() const;
    float downlinkVolume() const;

  private:
    ViewerAudioEngine(std::shared_ptr<ViewerAudioBackend> backend, Executor& audioQueue);
    void queueRebuild(bool micEnabled, std::uint64_t generation);
    void rebuild(bool micEnabled, std::uint64_t generation);
    // The interruption, unless a newer change came or the microphone is no longer wanted.
    void interruptIfCurrent(std::uint64_t generation);
    // False when the downlink is off; else the volume and a copy of the handler.
    template <class Pull>
    bool readDownlink(Pull ViewerAudioEngine::*handler, Pull& pull, float& volume) const;

    std::shared_ptr<ViewerAudioBackend> backend_;
    Executor& audioQueue_;
    mutable std::mutex mutex_;
    std::shared_ptr<ViewerAudioGraph> engine_;
    bool hasInputTap_ = false;
    bool isRunning_ = false;
    bool isRebuilding_ = false;
    std::uint64_t engineGeneration_ = 0;
    bool downlinkEnabled_ = true;
    float downlinkVolume_ = 1.0f;
    bool micEnabled_ = false;
    PlanesPull deinterleavedPlayoutPull_;
    InterleavedPull interleavedPlayoutPull_;
    MicCapture micCaptureCallback_;
    Interruption interruptionCallback_;

    std::mutex micMutex_;  // the microphone stream's resampler, one thread at a time
    AudioSampleConverter micConverter_;
};

}  // namespace kx
