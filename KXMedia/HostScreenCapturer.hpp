#pragma once
// HostScreenCapturer: one display of the host, and optionally its system sound, as a stream of
// frames and sound buffers for the host's session. On top of the platform's grab stream it adds
// frames only when the screen changed, grabbed as soon as it changes but paced to maxFps (two
// grab moments never closer than 1/maxFps, on a grid of exact intervals while the screen keeps
// changing; on a screen drawn at about that rate, grabs that fell behind the drawing catch up by
// leaving one change to the next); a keepalive that repeats the last frame on a still screen;
// strictly increasing timestamps on the monotonic clock; the output size rules; the measured
// frame rate; video only when sound cannot be recorded; display changes. The video queue is
// the capture's own: a tick holds it while it waits for the screen and for the cap.
//
// Threads: frames and keepalive ticks run on the video queue (an executor, one job at a time),
// sound buffers on the sound backend's thread. Every start and stop takes a new generation:
// callbacks of an older one are dropped, and stop returns only once both paths have left their
// last callback, so one session's picture or sound never reaches the next. A start overtaken by
// a later start or stop tears down what it built before it returns. start and stop block the
// caller (run them through runBlocking from an actor) and must not be called from a handler.
// Timer jobs and backend callbacks hold the capturer weakly; its owner calls stop before it
// lets go, so that the streams end on the owner's thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "KXMedia/ScreenCaptureBackend.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class HostScreenCapturer : public std::enable_shared_from_this<HostScreenCapturer> {
  public:
    using VideoHandler = std::function<void(const CapturedVideoFrame&)>;
    using AudioHandler = std::function<void(const CapturedAudioBuffer&)>;
    using ErrorHandler = std::function<void(const ScreenCaptureError&)>;
    using DisplaysHandler = std::function<void(const std::vector<DisplayInfo>&)>;

    static constexpr std::int64_t keepaliveFirstMs = 400;
    static constexpr std::int64_t keepalivePeriodMs = 500;
    static constexpr std::int64_t keepaliveAfterUs = 450'000;
    static constexpr std::int64_t minimumStepUs = 1000;
    // A tick that wakes up to this late still counts as on its pacing grid: the wake-up delay of
    // the queue's thread is not a pacing decision, and letting it move the grid would make the
    // grabs drift behind a screen drawn at maxFps.
    static constexpr std::int64_t wakeSlackUs = 250;
    // How often a tick looks for changes while the cap holds its grab back.
    static constexpr int watchLooks = 4;

    struct Dependencies {
        std::shared_ptr<ScreenCaptureBackend> screen;
        std::shared_ptr<SystemSoundBackend> sound;  // may be null: video only
        Executor* videoQueue = nullptr;             // outlives the capturer
        Timers* timers = nullptr;                   // outlives the capturer
        // The clock of timestamps and pacing: the timers' clock in microseconds.
        std::function<std::int64_t()> monotonicUs;
        // Sleeps until monotonicUs reaches the given value. Timers fire on whole milliseconds,
        // so a frame tick is set for the millisecond of its moment and sleeps to the moment
        // itself: grabs keep to their grid to the microsecond.
        std::function<void(std::int64_t)> sleepUntilUs;
    };

    static std::shared_ptr<HostScreenCapturer> create(Dependencies dependencies);
    // The steady clock (CLOCK_MONOTONIC) in microseconds, and a sleep until one of its moments:
    // the production monotonicUs and sleepUntilUs.
    static std::int64_t steadyNowUs();
    static void sleepUntilSteadyUs(std::int64_t momentUs);
    ~HostScreenCapturer();
    HostScreenCapturer(const HostScreenCapturer&) = delete;
    HostScreenCapturer& operator=(const HostScreenCapturer&) = delete;

    ScreenCapturePermissionState checkPermission();
    // Throws ScreenCaptureError.
    std::vector<DisplayInfo> availableDisplays();
    // The first call starts watching; later calls only replace the handler.
    void setOnDisplaysChanged(DisplaysHandler handler);

    // Stops what runs, then captures one display. Throws ScreenCaptureError (no displays, the
    // screen cannot be read); a failing sound set-up leaves a video-only stream. A stream that
    // stops by itself calls onError once (displayLost when the display server went away, else
    // the case the permission probe gives) and stays stopped until the next start or stop.
    void start(const CapturePreferences& preferences, VideoHandler onVideoFrame,
               AudioHandler onAudioSample, ErrorHandler onError);
    void stop();
    double currentMeasuredFps() const;
    bool isRunning() const;

  private:
    explicit HostScreenCapturer(Dependencies dependencies);
    struct Running;
    class InFlight;

    void frameTick(std::uint64_t generation);
    void keepaliveTick(std::uint64_t generation);
    void deliverAudio(std::uint64_t generation, const CapturedAudioBuffer& buffer);
    void displaysChanged();
    // Under mutex_: a callback of this generation may run (counted until it leaves).
    bool enter(std::uint64_t generation);
    void leave();
    // Cancels the running stream's timers and waits until no callback is in flight.
    void quiesce(std::unique_ptr<Running> running);

    Dependencies deps_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::uint64_t generation_ = 0;
    int inFlight_ = 0;
    std::unique_ptr<Running> running_;
    bool isRunning_ = false;
    VideoHandler onVideoFrame_;
    AudioHandler onAudioSample_;
    ErrorHandler onError_;
    DisplaysHandler onDisplaysChanged_;
    std::unique_ptr<DisplayWatch> displayWatch_;
    bool displayWatchRequested_ = false;
    bool soundFailureLogged_ = false;
    std::int64_t frameCountWindow_ = 0;
    std::int64_t lastFpsTickUs_ = 0;
    double measuredFps_ = 0;
    std::shared_ptr<const PixelBuffer> lastPixelBuffer_;
    std::int64_t lastFrameDeliveredAtUs_ = 0;
    bool deliveredSinceStart_ = false;
    std::int64_t lastEmittedPtsUs_ = 0;
    std::int64_t lastGrabStartedUs_ = 0;
};

}  // namespace kx
