#include "KXMedia/HostScreenCapturer.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "KXMedia/DisplayList.hpp"
#include "runtime/RuntimeLog.hpp"

namespace kx {

struct HostScreenCapturer::Running {
    std::unique_ptr<ScreenGrabStream> screen;
    std::unique_ptr<SystemSoundStream> sound;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t intervalUs = 0;
    std::int64_t nextFrameUs = 0;
    Timers::TimerId frameTimer = 0;
    Timers::TimerId keepaliveTimer = 0;
    bool needsFirstFrame = true;
    // The last grab took a change drawn while the cap held the grab back: the screen changes
    // about once an interval or more often.
    bool streaming = false;
};

namespace {

// A screen that can no longer be read, told apart by what the permission probe says now:
// still granted means the owner has to confirm again.
ScreenCaptureError lostScreenError(ScreenCapturePermissionState state) {
    switch (state) {
        case ScreenCapturePermissionState::authorized:
        case ScreenCapturePermissionState::reconfirmNeeded:
            return ScreenCaptureError(capture::ReconfirmNeeded{});
        case ScreenCapturePermissionState::denied:
            return ScreenCaptureError(capture::PermissionDenied{});
        case ScreenCapturePermissionState::missing:
            break;
    }
    return ScreenCaptureError(capture::PermissionMissing{});
}

}  // namespace

// Leaves the in-flight count when a callback's scope ends, handler call included.
class HostScreenCapturer::InFlight {
  public:
    explicit InFlight(HostScreenCapturer& owner) : owner_(owner) {}
    ~InFlight() { owner_.leave(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    HostScreenCapturer& owner_;
};

std::shared_ptr<HostScreenCapturer> HostScreenCapturer::create(Dependencies dependencies) {
    return std::shared_ptr<HostScreenCapturer>(new HostScreenCapturer(std::move(dependencies)));
}

std::int64_t HostScreenCapturer::steadyNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void HostScreenCapturer::sleepUntilSteadyUs(std::int64_t momentUs) {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::microseconds(momentUs)));
}

HostScreenCapturer::HostScreenCapturer(Dependencies dependencies)
    : deps_(std::move(dependencies)), lastFpsTickUs_(deps_.monotonicUs()) {}

HostScreenCapturer::~HostScreenCapturer() {
    stop();
    std::unique_ptr<DisplayWatch> watch;
    {
        std::lock_guard lock(mutex_);
        watch = std::move(displayWatch_);
        onDisplaysChanged_ = nullptr;
    }
}

ScreenCapturePermissionState HostScreenCapturer::checkPermission() {
    return deps_.screen->checkPermission();
}

std::vector<DisplayInfo> HostScreenCapturer::availableDisplays() {
    return display::displayInfos(deps_.screen->monitors());
}

void HostScreenCapturer::setOnDisplaysChanged(DisplaysHandler handler) {
    {
        std::lock_guard lock(mutex_);
        onDisplaysChanged_ = std::move(handler);
        if (displayWatchRequested_) return;
        displayWatchRequested_ = true;
    }
    std::weak_ptr<HostScreenCapturer> weak = weak_from_this();
    auto watch = deps_.screen->watchDisplays([weak] {
        if (auto self = weak.lock()) self->displaysChanged();
    });
    std::lock_guard lock(mutex_);
    displayWatch_ = std::move(watch);
}

void HostScreenCapturer::displaysChanged() {
    DisplaysHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = onDisplaysChanged_;
    }
    if (!handler) return;
    std::vector<DisplayInfo> displays;
    try {
        displays = availableDisplays();
    } catch (const std::exception&) {
        return;  // a failed query after a change is dropped
    }
    handler(displays);
}

bool HostScreenCapturer::enter(std::uint64_t generation) {
    if (generation != generation_ || !isRunning_ || !running_) return false;
    ++inFlight_;
    return true;
}

void HostScreenCapturer::leave() {
    std::lock_guard lock(mutex_);
    if (--inFlight_ == 0) idle_.notify_all();
}

void HostScreenCapturer::quiesce(std::unique_ptr<Running> running) {
    if (running) {
        if (running->frameTimer) deps_.timers->cancel(running->frameTimer);
        if (running->keepaliveTimer) deps_.timers->cancel(running->keepaliveTimer);
    }
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return inFlight_ == 0; });
    }
    if (running) {
        running->sound.reset();  // returns after the sound thread's last callback
        running->screen.reset();
    }
}

void HostScreenCapturer::start(const CapturePreferences& preferences, VideoHandler onVideoFrame,
                               AudioHandler onAudioSample, ErrorHandler onError) {
    std::uint64_t generation = 0;
    std::unique_ptr<Running> previous;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        isRunning_ = false;
        previous = std::move(running_);
        lastPixelBuffer_.reset();
    }
    quiesce(std::move(previous));

    const auto monitors = deps_.screen->monitors();
    const auto monitor = display::chooseMonitor(monitors, preferences.displayId);
    if (!monitor) throw ScreenCaptureError(capture::NoDisplaysAvailable{});
    const auto [width, height] =
        display::outputSize(monitor->width, monitor->height, preferences.maxWidth);

    auto running = std::make_unique<Running>();
    running->screen = deps_.screen->openScreen(*monitor, preferences.showsCursor);
    running->width = width;
    running->height = height;
    running->intervalUs = 1'000'000 / std::clamp<std::int64_t>(preferences.maxFps, 1, 60);
    running->nextFrameUs = deps_.monotonicUs();

    std::weak_ptr<HostScreenCapturer> weak = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            // Overtaken by a later start or stop: what was built here goes again.
            running->screen.reset();
            return;
        }
        onVideoFrame_ = std::move(onVideoFrame);
        onAudioSample_ = std::move(onAudioSample);
        onError_ = std::move(onError);
        lastPixelBuffer_.reset();
        lastFrameDeliveredAtUs_ = 0;
        deliveredSinceStart_ = false;
        lastEmittedPtsUs_ = 0;
        running->frameTimer = deps_.timers->schedule(*deps_.videoQueue, 0, [weak, generation] {
            if (auto self = weak.lock()) self->frameTick(generation);
        });
        running->keepaliveTimer =
            deps_.timers->schedule(*deps_.videoQueue, keepaliveFirstMs, [weak, generation] {
                if (auto self = weak.lock()) self->keepaliveTick(generation);
            });
        running_ = std::move(running);
        isRunning_ = true;
    }

    if (!preferences.capturesAudio || !deps_.sound) return;
    std::unique_ptr<SystemSoundStream> sound;
    try {
        sound = deps_.sound->openSystemSound([weak, generation](CapturedAudioBuffer buffer) {
            if (auto self = weak.lock()) self->deliverAudio(generation, buffer);
        });
    } catch (const std::exception& error) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            first = !soundFailureLogged_;
            soundFailureLogged_ = true;
        }
        if (first) runtimeLog(std::string("capture: no system sound, video only: ") + error.what());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_ && running_) {
            running_->sound = std::move(sound);
            return;
        }
    }
    sound.reset();  // overtaken while the sound stream was set up
}

void HostScreenCapturer::stop() {
    std::unique_ptr<Running> running;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        isRunning_ = false;
        running = std::move(running_);
        lastPixelBuffer_.reset();
    }
    quiesce(std::move(running));
}

double HostScreenCapturer::currentMeasuredFps() const {
    std::lock_guard lock(mutex_);
    return measuredFps_;
}

bool HostScreenCapturer::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}

void HostScreenCapturer::frameTick(std::uint64_t generation) {
    ScreenGrabStream* stream = nullptr;
    bool needsFirst = false;
    std::int64_t waitMs = 0;
    std::int64_t dueUs = 0;
    std::int64_t intervalUs = 0;
    bool streaming = false;
    {
        std::lock_guard lock(mutex_);
        if (!enter(generation)) return;
        stream = running_->screen.get();
        needsFirst = running_->needsFirstFrame;
        intervalUs = running_->intervalUs;
        waitMs = std::max<std::int64_t>(1, intervalUs / 1000);
        dueUs = running_->nextFrameUs;
        streaming = running_->streaming;
    }
    InFlight inFlight(*this);

    // While the cap holds the next grab back, the tick watches for the changes it will grab,
    // so that the moment of the latest is known (a few looks at most), then sleeps to the
    // grab's moment.
    std::int64_t changeSeenUs = 0;
    const bool heldBack = !needsFirst && deps_.monotonicUs() < dueUs;
    if (heldBack) {
        for (int look = 0; look < watchLooks; ++look) {
            const auto now = deps_.monotonicUs();
            if (dueUs - now < 1000 || !stream->waitForDamage((dueUs - now) / 1000)) break;
            changeSeenUs = deps_.monotonicUs();
        }
        if (deps_.monotonicUs() < dueUs) deps_.sleepUntilUs(dueUs);
    }
    // A change already there at the tick's moment is grabbed at once and keeps the grid; else
    // the next tick (this one held the queue long enough) waits within the frame interval for
    // the next change and grabs it as soon as it is drawn.
    if (stream->takeDamage()) changeSeenUs = deps_.monotonicUs();
    const bool pending = changeSeenUs > 0 || needsFirst;
    // A screen drawn at the frame rate keeps each grab the same time behind its drawing, as
    // long as its drawing is (two grabs can never be closer than an interval to catch up), so
    // one late drawing would leave all later grabs late. When a change has waited more than a
    // quarter interval for the cap on such a screen, it is left to the next change instead,
    // grabbed the moment that comes (at most an interval and an eighth after the change waiting
    // now): the grid moves to the drawing again, at the cost of one picture.
    bool rephased = false;
    if (changeSeenUs > 0 && streaming && dueUs - changeSeenUs > intervalUs / 4) {
        const auto untilUs = changeSeenUs + intervalUs + intervalUs / 8;
        stream->waitForDamage(std::max<std::int64_t>(0, untilUs - deps_.monotonicUs()) / 1000);
        rephased = true;
    }
    const bool damaged = pending || (!heldBack && stream->waitForDamage(waitMs));
    std::int64_t grabbedAtUs = 0;
    if (damaged) {
        grabbedAtUs = deps_.monotonicUs();
        auto buffer = stream->grab();
        if (!buffer) {
            ErrorHandler onError;
            {
                std::lock_guard lock(mutex_);
                if (generation != generation_) return;
                isRunning_ = false;  // the stream and its timers stay until stop or start
                onError = onError_;
            }
            if (onError)
                onError(stream->displayLost() ? ScreenCaptureError(capture::DisplayLost{})
                                              : lostScreenError(deps_.screen->checkPermission()));
            return;
        }
        const auto now = deps_.monotonicUs();
        CapturedVideoFrame frame;
        VideoHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return;
            const auto pts =
                lastEmittedPtsUs_ > 0 ? std::max(now, lastEmittedPtsUs_ + minimumStepUs) : now;
            lastEmittedPtsUs_ = pts;
            lastPixelBuffer_ = buffer;
            lastFrameDeliveredAtUs_ = now;
            deliveredSinceStart_ = true;
            running_->needsFirstFrame = false;
            ++frameCountWindow_;
            const auto elapsedUs = now - lastFpsTickUs_;
            if (elapsedUs >= 1'000'000) {
                measuredFps_ =
                    static_cast<double>(frameCountWindow_) * 1e6 / static_cast<double>(elapsedUs);
                frameCountWindow_ = 0;
                lastFpsTickUs_ = now;
            }
            lastGrabStartedUs_ = grabbedAtUs;
            frame = CapturedVideoFrame{std::move(buffer), pts, running_->width, running_->height,
                                       grabbedAtUs};
            handler = onVideoFrame_;
        }
        if (handler) handler(frame);
    }

    std::lock_guard lock(mutex_);
    if (generation != generation_ || !isRunning_ || !running_) return;
    const auto now = deps_.monotonicUs();
    auto& r = *running_;
    if (!damaged && heldBack) {
        r.nextFrameUs = dueUs;  // no change yet: the next tick waits for one
    } else if (!damaged) {
        r.nextFrameUs = std::max(dueUs + r.intervalUs, now);  // a still interval: wait on
    } else if (pending && grabbedAtUs <= dueUs + wakeSlackUs) {
        r.nextFrameUs = dueUs + r.intervalUs;  // on the grid
    } else {
        // A change that came while waiting, or a tick held up by the queue: the grid moves to
        // this grab, so that the next is a whole interval after it.
        r.nextFrameUs = grabbedAtUs + r.intervalUs;
    }
    if (damaged) r.streaming = pending && !needsFirst && !rephased;
    // After a grab the next tick starts at once, to watch for the next change, and so does
    // one after a tick that slept to its moment (a clock that did not get there waits a
    // millisecond rather than spin).
    auto delayMs = std::max<std::int64_t>(0, r.nextFrameUs / 1000 - deps_.timers->nowMs());
    if (damaged || (heldBack && now >= dueUs))
        delayMs = 0;
    else if (heldBack)
        delayMs = std::max<std::int64_t>(delayMs, 1);
    std::weak_ptr<HostScreenCapturer> weak = weak_from_this();
    r.frameTimer = deps_.timers->schedule(*deps_.videoQueue, delayMs, [weak, generation] {
        if (auto self = weak.lock()) self->frameTick(generation);
    });
}

void HostScreenCapturer::keepaliveTick(std::uint64_t generation) {
    CapturedVideoFrame frame;
    VideoHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!enter(generation)) return;
        std::weak_ptr<HostScreenCapturer> weak = weak_from_this();
        running_->keepaliveTimer =
            deps_.timers->schedule(*deps_.videoQueue, keepalivePeriodMs, [weak, generation] {
                if (auto self = weak.lock()) self->keepaliveTick(generation);
            });
        const auto now = deps_.monotonicUs();
        if (lastPixelBuffer_ && onVideoFrame_ && deliveredSinceStart_ &&
            now - lastFrameDeliveredAtUs_ >= keepaliveAfterUs) {
            const auto pts = std::max(lastEmittedPtsUs_ + minimumStepUs, now);
            lastEmittedPtsUs_ = pts;
            lastFrameDeliveredAtUs_ = now;
            frame = CapturedVideoFrame{lastPixelBuffer_, pts, running_->width, running_->height,
                                       lastGrabStartedUs_};
            handler = onVideoFrame_;
        }
    }
    InFlight inFlight(*this);
    if (handler) handler(frame);
}

void HostScreenCapturer::deliverAudio(std::uint64_t generation, const CapturedAudioBuffer& buffer) {
    AudioHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!enter(generation)) return;
        handler = onAudioSample_;
    }
    InFlight inFlight(*this);
    if (handler) handler(buffer);
}

}  // namespace kx
