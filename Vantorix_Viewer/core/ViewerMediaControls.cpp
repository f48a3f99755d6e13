/*
 * Connects the state object's sound, microphone, video and display choices to the local audio
 * engine and to the current controller. A choice is usually stored in the state first, applied to
 * the engine where it concerns sound, and sent to the host in a spawned task through
 * callController. In the other direction, size and interruption callbacks are posted to the main
 * thread, and an observer of the state publishes each new controller's audio endpoint and repeats
 * kept choices once input is ready. wireMediaCallbacks must run after a shared_ptr owns the
 * object, since it relies on weak_from_this.
 */
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"

namespace kx {

ViewerMediaControls::ViewerMediaControls(ViewerAppState& state, Executor& main, Timers& timers,
                                         ViewerMediaParts parts)
    : state_(state),
      main_(main),
      timers_(timers),
      parts_(std::move(parts)),
      videoProxy_(RemoteVideoRendererProxy::create(main, timers.steadyClock())) {
    // An engine needs both backend and queue; without it engine_ stays null, which the methods
    // below test for. The state shares the pointer so that the free functions at the end can reach
    // it.
    if (parts_.audioBackend && parts_.audioQueue)
        engine_ = ViewerAudioEngine::create(parts_.audioBackend, *parts_.audioQueue);
    state_.audioEngine = engine_;
}

// The sources of new calls go first: the observer, the retry timer and the proxy's callbacks. Then
// the box is emptied, and the engine loses its handlers before it is stopped.
ViewerMediaControls::~ViewerMediaControls() {
    if (observing_) state_.observations().remove(controllerObservation_);
    if (collectTimer_) timers_.cancel(*collectTimer_);
    // Cleared only while it is still this engine; one that other controls have put there stays.
    if (state_.audioEngine == engine_) state_.audioEngine.reset();
    videoProxy_->setCallbacks(nullptr, nullptr);
    box_->publish(nullptr);
    if (!engine_) return;
    engine_->setPlayoutPullHandlers(nullptr, nullptr);
    engine_->setMicHandlers(nullptr, nullptr);
    engine_->stop();
    // A render call may still be inside the box; the graph's teardown, queued by stop() on the
    // serial audio queue, returns only after its last callback, so the box goes after it.
    parts_.audioQueue->post([box = std::move(box_)] {});
}

void ViewerMediaControls::wireMediaCallbacks() {
    std::weak_ptr<ViewerMediaControls> weak = weak_from_this();
    Executor* main = &main_;
    // The size may arrive on another thread, so it is posted to the main thread; the weak pointer
    // lets a late one end quietly once the controls are gone.
    videoProxy_->setCallbacks(
        [weak, main](VideoSize size) {
            main->post([weak, size] {
                if (auto self = weak.lock()) self->applyRemoteVideoSize(size);
            });
        },
        nullptr);
    if (engine_) {
        // The handlers hold the box by its address only: copying them on the render thread
        // allocates nothing, and the box outlives the engine's graphs (see the destructor).
        ViewerAudioBox* box = box_.get();
        engine_->setPlayoutPullHandlers(
            [box](float* left, float* right, std::uint32_t frames, float gain) {
                return box->pullPlayoutDeinterleaved(left, right, frames, gain);
            },
            [box](float* destination, std::uint32_t frames, std::uint32_t channels, float gain) {
                return box->pullPlayoutInterleaved(destination, frames, channels, gain);
            });
        engine_->setMicHandlers(
            [box](const float* samples, std::int32_t frames, std::int32_t channels) {
                box->deliverMicSamples(samples, frames, channels);
            },
            [weak, main] {
                main->post([weak] {
                    if (auto self = weak.lock()) self->handleMicInterruption();
                });
            });
    }
    // The flag keeps a second call from registering a second observer, whose token would overwrite
    // the one the destructor removes.
    if (!observing_) {
        observing_ = true;
        controllerObservation_ = state_.observations().observe([weak](ViewerAppProperty property) {
            auto self = weak.lock();
            if (!self) return;
            if (property == ViewerAppProperty::sessionController) self->publishEndpoint();
            // The property can also change to no value, so the preferences and the mute go out
            // only when a value is present.
            if (property == ViewerAppProperty::inputReadyMs && self->state_.inputReadyMs()) {
                self->sendChosenVideoPreferences();
                self->sendMutedSound();
            }
        });
    }
    // Covers a controller that was set before the observer existed.
    publishEndpoint();
}

// Without a controller a null endpoint is published, so the audio threads stop reaching the old
// session. A replaced endpoint waits in the box until collect() can release it; collectTimer_
// keeps it to one retry at a time.
void ViewerMediaControls::publishEndpoint() {
    auto controller = state_.sessionController();
    box_->publish(controller ? controller->audioEndpoint() : nullptr);
    if (box_->retiredCount() > 0 && !collectTimer_) collectLater();
}

void ViewerMediaControls::collectLater() {
    std::weak_ptr<ViewerMediaControls> weak = weak_from_this();
    collectTimer_ = timers_.schedule(main_, collectRetryMs, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Reset before the retry, because collectLater stores a new timer id here and
        // publishEndpoint reads an empty one as no retry pending.
        self->collectTimer_.reset();
        if (!self->box_->collect()) self->collectLater();
    });
}

// Runs one controller call without keeping the controls alive. What is needed after the await, the
// controller and the timers reference, is taken out before self is dropped. The arguments are by
// value, so call and its captures live in the coroutine frame until the end. Without a controller
// nothing is sent.
Task<> ViewerMediaControls::callController(std::weak_ptr<ViewerMediaControls> weak,
                                           std::function<Task<>(ViewerControllerPort&)> call,
                                           std::string what) {
    auto self = weak.lock();
    if (!self) co_return;
    auto controller = self->state_.sessionController();
    if (!controller) co_return;
    Timers& timers = self->timers_;
    self.reset();
    co_await boundedCall(call(*controller), timers, std::move(what));
}

void ViewerMediaControls::setDownlinkAudio(bool enabled, std::optional<double> volume) {
    // Read before the state is overwritten. With sound already on, (true, 0.4) only changes the
    // engine's volume, while (true) without a volume is sent to the host even though the flag
    // stays the same.
    const bool flagChanged = enabled != state_.downlinkAudioEnabled();
    state_.setDownlinkAudioEnabled(enabled);
    if (volume) state_.setDownlinkVolume(*volume);
    if (engine_) engine_->setDownlink(enabled, static_cast<float>(state_.downlinkVolume()));
    // The volume is local: a dragged slider tells the host only when the flag changes.
    if (volume && !flagChanged) return;
    spawnCatching(
        main_,
        callController(
            weak_from_this(),
            [enabled](ViewerControllerPort& c) { return c.setDownlinkAudioEnabled(enabled); },
            "viewer sound switch failed"),
        "viewer sound switch");
}

MicrophoneAccess ViewerMediaControls::microphoneAccess() const {
    return parts_.microphoneAuthorization ? parts_.microphoneAuthorization->status()
                                          : MicrophoneAccess::authorized;
}

// Holds itself through the awaits. Switching off acts locally first and then tells the host;
// switching on asks the host first and starts capture last.
Task<> ViewerMediaControls::setMicEnabled(bool enabled) {
    auto self = shared_from_this();
    auto& s = state_;
    if (!enabled) {
        s.setIsMicEnabled(false);
        if (engine_) engine_->setMicEnabled(false);
        if (auto controller = s.sessionController()) {
            // Captures nothing and takes the controller by value, so the coroutine's own frame
            // holds a reference for as long as the call lasts.
            auto off = [](std::shared_ptr<ViewerControllerPort> c) -> Task<> {
                co_await c->setMicEnabled(false);
            };
            co_await boundedCall(off(controller), timers_, "viewer microphone off failed");
        }
        co_return;
    }
    if (!s.activeGrants().mic || s.localViewOnlyOverride()) {
        s.setSessionNoticeBanner(L10n::localized(ViewerMediaTexts::viewOnly));
        co_return;
    }
    // Only a driver reported as missing stops here; while the host's state is unknown, the request
    // goes on.
    if (s.hostState() && s.hostState()->audio.micDriver == AudioDriverStatus::missing) {
        s.setSessionNoticeBanner(L10n::localized(ViewerMediaTexts::driverMissing));
        co_return;
    }
    switch (microphoneAccess()) {
        case MicrophoneAccess::restricted:
        case MicrophoneAccess::denied:
            s.setSessionNoticeBanner(L10n::localized(ViewerMediaTexts::accessOff));
            co_return;
        case MicrophoneAccess::notDetermined:
            // The authorization object exists here: without one, microphoneAccess() answers
            // authorized and this case is not reached.
            if (!co_await parts_.microphoneAuthorization->requestAccess()) {
                s.setSessionNoticeBanner(L10n::localized(ViewerMediaTexts::accessRefused));
                co_return;
            }
            break;
        case MicrophoneAccess::authorized:
            break;
    }
    auto controller = s.sessionController();
    if (!controller) co_return;
    // Remembered before the await and compared after it, so a yes given to session 4 does not open
    // the microphone in session 5.
    const std::uint64_t epoch = s.sessionEpoch;
    bool accepted = false;
    auto on = [](std::shared_ptr<ViewerControllerPort> c, bool* accepted) -> Task<> {
        *accepted = co_await c->setMicEnabled(true);
    };
    if (!co_await boundedCall(on(controller, &accepted), timers_, "viewer microphone on failed"))
        co_return;
    // The session this was asked for may have ended meanwhile.
    if (!accepted || s.sessionEpoch != epoch || s.sessionController() != controller) co_return;
    s.setIsMicEnabled(true);
    if (engine_) engine_->setMicEnabled(true);
}

void ViewerMediaControls::setVideoPreferences(VideoQualityMode quality, std::int64_t maxFps) {
    // Stored before sending, so a choice made without a controller is kept and goes out through
    // sendChosenVideoPreferences when input is next ready.
    state_.setVideoQuality(quality);
    state_.setTargetMaxFps(maxFps);
    spawnCatching(main_,
                  callController(
                      weak_from_this(),
                      [quality, maxFps](ViewerControllerPort& c) {
                          return c.setVideoPrefs(quality, maxFps, std::nullopt);
                      },
                      "viewer video preferences failed"),
                  "viewer video preferences");
}

void ViewerMediaControls::sendChosenVideoPreferences() {
    const VideoQualityMode quality = state_.videoQuality();
    const std::int64_t maxFps = state_.targetMaxFps();
    // Both must match to skip the call: clarity at 60 sends nothing, clarity at 30 sends both
    // values.
    if (quality == controllerDefaultQuality && maxFps == controllerDefaultMaxFps) return;
    setVideoPreferences(quality, maxFps);
}

// Each host session starts with its sound on: a viewer that is muted (by its mute-on-connect
// setting or a choice it keeps across an automatic reconnection) says so once input is ready.
void ViewerMediaControls::sendMutedSound() {
    if (state_.downlinkAudioEnabled()) return;
    spawnCatching(main_,
                  callController(
                      weak_from_this(),
                      [](ViewerControllerPort& c) { return c.setDownlinkAudioEnabled(false); },
                      "viewer sound switch failed"),
                  "viewer sound switch");
}

void ViewerMediaControls::selectDisplay(std::string displayId) {
    // The choice is not recorded in the state here, so without a controller it is simply dropped.
    spawnCatching(
        main_,
        callController(
            weak_from_this(),
            [id = std::move(displayId)](ViewerControllerPort& c) { return c.selectDisplay(id); },
            "viewer display choice failed"),
        "viewer display choice");
}

NetworkQualityLevel ViewerMediaControls::networkQuality() const {
    return viewerNetworkQuality(state_);
}

NetworkQualityLevel viewerNetworkQuality(const ViewerAppState& s) {
    const auto& stats = s.latestStats();
    // Until the first statistics arrive, the path's round-trip time stands in and loss counts as
    // 0.
    const double rtt = stats ? stats->rttMs : s.currentRttMs();
    const double loss = stats ? stats->lossPct : 0;
    const bool forcedPoor = s.isNetworkDegraded() || s.isAutoReconnecting() ||
                            s.sessionPhase().value == ViewerSessionPhase::Case::reconnecting;
    return classifyNetworkQuality(rtt, loss, forcedPoor);
}

void ViewerMediaControls::applyRemoteVideoSize(VideoSize size) {
    // ViewerInputChain::followCursor reads this size to place the picture in the viewport.
    state_.setRemoteVideoSize(size);
}

void ViewerMediaControls::handleMicInterruption() {
    auto& s = state_;
    // Read before the flag is cleared, so a repeated interruption, or one after the owner switched
    // off, shows no notice.
    const bool wasOn = s.isMicEnabled();
    s.setIsMicEnabled(false);
    if (engine_) engine_->setMicEnabled(false);
    if (auto controller = s.sessionController()) controller->enterBackgroundOrInterrupt();
    if (wasOn) s.setSessionNoticeBanner(L10n::localized(ViewerMediaTexts::microphoneFailed));
}

void startSessionAudio(ViewerAppState& state) {
    if (!state.audioEngine) return;
    // Set before start, so the engine begins with the mute and volume kept in the state.
    state.audioEngine->setDownlink(state.downlinkAudioEnabled(),
                                   static_cast<float>(state.downlinkVolume()));
    state.audioEngine->start(false);
}

void stopMicCapture(ViewerAppState& state) {
    // Touches the engine only; the state's isMicEnabled flag is left to the caller.
    if (state.audioEngine) state.audioEngine->setMicEnabled(false);
}

void stopSessionAudio(ViewerAppState& state) {
    // The engine stays in the state, so startSessionAudio can start it again for a later session.
    if (state.audioEngine) state.audioEngine->stop();
}

}  // namespace kx
