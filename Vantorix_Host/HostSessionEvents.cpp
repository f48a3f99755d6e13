/*
 * Turns session events into changes of the host state and calls to the input, capture, microphone,
 * clipboard and file services. receiveSessionEvent posts each event to the main executor, where
 * dispatch applies input, file chunks and unlock requests at once and puts the others into one
 * ordered queue. The end of a session also withdraws control and clipboard before its turn in the
 * queue, and raises an epoch by which a start still waiting there knows that it gets no grants.
 * The unlock attempt, the session timer and the display assertion run as tasks of their own on the
 * main executor and check after waiting whether they are still wanted.
 */
#include "Vantorix_Host/HostSessionEvents.hpp"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "Vantorix_Host/HostPeerValues.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {
namespace {

// These kinds skip the queue, so a key release or pointer move does not wait behind a slow capture
// start. Their handling must not suspend. A kind not named here goes through the queue.
bool isAtOnce(const HostSessionEvent& event) {
    return std::holds_alternative<hostevent::InputEvent>(event) ||
           std::holds_alternative<hostevent::PointerEvent>(event) ||
           std::holds_alternative<hostevent::ScreenUnlockRequested>(event) ||
           std::holds_alternative<hostevent::FileChunk>(event) ||
           std::holds_alternative<hostevent::ReleaseAll>(event);
}

// Wall-clock time, used for the snapshot's start time. Durations are measured with timers_
// instead, because the wall clock can be set while a session runs.
std::int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

HostSessionEvents::HostSessionEvents(HostAppState& state, Executor& main, Timers& timers,
                                     HostSessionServices services)
    : state_(state), main_(main), timers_(timers), services_(std::move(services)) {}

HostSessionEvents::~HostSessionEvents() {
    // From here on, collectors handed out by statsCollector report 0 frames per second instead of
    // asking the capturer.
    alive_->store(false);
    if (sessionTimer_) sessionTimer_->cancel();
    if (unlockCancelled_) unlockCancelled_->store(true);
}

std::function<void(const HostSessionEvent&)> HostSessionEvents::eventHandler() {
    // An event that arrives after this object is gone is dropped. The object must already be owned
    // by a shared_ptr when the handler is made; otherwise the weak pointer is empty and the
    // handler does nothing.
    return [weak = weak_from_this()](const HostSessionEvent& event) {
        if (auto self = weak.lock()) self->receiveSessionEvent(event);
    };
}

void HostSessionEvents::receiveSessionEvent(const HostSessionEvent& event) {
    // The password goes straight into a wiped buffer; the job carries only that buffer.
    if (const auto* unlock = std::get_if<hostevent::ScreenUnlockRequested>(&event)) {
        auto password =
            std::make_shared<const SecretBytes>(unlock->password.begin(), unlock->password.end());
        main_.post([weak = weak_from_this(), password] {
            if (auto self = weak.lock())
                self->dispatch(hostevent::ScreenUnlockRequested{}, password);
        });
        return;
    }
    // The reference is good only during this call, so the job takes a copy of the event.
    main_.post([weak = weak_from_this(), event] {
        if (auto self = weak.lock()) self->dispatch(event, nullptr);
    });
}

std::function<std::pair<double, double>()> HostSessionEvents::statsCollector() {
    // Captures the alive flag and the services, not this object, so a collector does not keep it
    // alive. A value whose service is absent is reported as 0.
    return [alive = alive_, capture = services_.capture, cpu = services_.cpuUsagePercent] {
        const double captureFps = alive->load() && capture ? capture->currentMeasuredFps() : 0;
        const double cpuPct = cpu ? cpu() : 0;
        return std::pair{captureFps, cpuPct};
    };
}

ScreenLockObserver::Handler HostSessionEvents::screenLockHandler() {
    return [weak = weak_from_this(), main = &main_](bool locked) {
        // A report that the screen locked is taken as it is, while the opposite report only leads
        // to a query of the system. The executor is held by plain pointer and must outlive the
        // handler.
        main->post([weak, main, locked] {
            if (auto self = weak.lock())
                spawnCatching(
                    *main,
                    self->updateScreenLockState(locked ? LockHint::locked : LockHint::askSystem),
                    "screen lock state");
        });
    };
}

void HostSessionEvents::dispatch(HostSessionEvent event,
                                 std::shared_ptr<const SecretBytes> password) {
    if (isAtOnce(event)) {
        applyAtOnce(event, std::move(password));
        return;
    }
    // Done before the event is queued: an earlier event may still be waiting for a capture start,
    // and the viewer must not keep control for that long.
    if (std::holds_alternative<hostevent::Ended>(event)) revokeAtOnce();
    // The epoch is read after a possible raise. A start queued at epoch 4 and followed by an end
    // finds 5 when it runs, and so grants nothing; a start queued after that end carries 5 and
    // gets its grants. Only a push that returns true starts a drain.
    if (!lifecycle_.push({std::move(event), endedEpoch_})) return;
    spawnCatching(main_,
                  OrderedQueue<Queued>::drain(weak_from_this(), &HostSessionEvents::lifecycle_,
                                              &HostSessionEvents::applyQueued),
                  "host session events");
}

Task<> HostSessionEvents::applyQueued(Queued next) {
    // Caught for each event, so that one failing event does not keep the later ones from being
    // applied.
    try {
        co_await applyChained(std::move(next.event), next.epoch);
    } catch (const std::exception& error) {
        runtimeLog(std::string("host session event failed: ") + error.what());
    }
}

// Applies one event without the queue and returns when it is done. The caller has to await one
// call before making the next, or their steps can interleave. Main thread.
Task<> HostSessionEvents::handleSessionEvent(HostSessionEvent event) {
    auto self = shared_from_this();
    if (isAtOnce(event)) {
        std::shared_ptr<const SecretBytes> password;
        if (auto* unlock = std::get_if<hostevent::ScreenUnlockRequested>(&event)) {
            password = std::make_shared<const SecretBytes>(unlock->password.begin(),
                                                           unlock->password.end());
            // The secret buffer has its own copy now, so the one in this event is wiped.
            // explicit_bzero is used because a plain memset on memory that is not read again may
            // be optimised away.
            explicit_bzero(unlock->password.data(), unlock->password.size());
        }
        applyAtOnce(event, std::move(password));
        co_return;
    }
    if (std::holds_alternative<hostevent::Ended>(event)) revokeAtOnce();
    co_await applyChained(std::move(event), endedEpoch_);
}

// Takes away what must not outlast the session by even one queued event. Control is withdrawn
// before the release, so that nothing is pressed again after the keys went up. handleSessionEnded
// repeats these steps in its turn, after a start that was queued ahead of it.
void HostSessionEvents::revokeAtOnce() {
    ++endedEpoch_;
    if (services_.input) {
        services_.input->setControlAllowed(false);
        services_.input->releaseAll();
    }
    if (services_.clipboard) services_.clipboard->setAllowed(false);
    if (unlockCancelled_) unlockCancelled_->store(true);
}

// Has a branch for each kind named in isAtOnce and ignores other kinds, so a new kind that skips
// the queue has to be added in both places.
void HostSessionEvents::applyAtOnce(const HostSessionEvent& event,
                                    std::shared_ptr<const SecretBytes> password) {
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, hostevent::InputEvent>) {
                if (services_.input) services_.input->handleInput(e.message);
            } else if constexpr (std::is_same_v<T, hostevent::PointerEvent>) {
                if (!services_.input) return;
                if (const auto* move = e.message.template get<PointerMoveMessage>()) {
                    services_.input->handlePointerMove(move->x, move->y, move->seq, false);
                } else if (const auto* rel = e.message.template get<PointerRelativeMessage>()) {
                    // The same call takes both pointer messages: the last argument says that the
                    // two numbers are distances and not a position.
                    services_.input->handlePointerMove(rel->dx, rel->dy, rel->seq, true);
                }
            } else if constexpr (std::is_same_v<T, hostevent::ScreenUnlockRequested>) {
                if (password) handleUnlockRequest(std::move(password));
            } else if constexpr (std::is_same_v<T, hostevent::FileChunk>) {
                if (services_.files) services_.files->routeChunk(e.tid, e.data);
            } else if constexpr (std::is_same_v<T, hostevent::ReleaseAll>) {
                if (services_.input) services_.input->releaseAll();
            }
        },
        event);
}

Task<> HostSessionEvents::applyChained(HostSessionEvent event, std::uint64_t epoch) {
    // Keeps this object alive across the awaits below. The service calls awaited from here have
    // deadlines, so one that never answers delays the events behind it but does not block them for
    // good.
    auto self = shared_from_this();
    if (auto* e = std::get_if<hostevent::ApprovalRequested>(&event)) {
        // A new request replaces one still pending, since the state holds a single approval.
        // resolvePendingApproval takes it from there.
        state_.setPendingApproval(PendingConnectionApproval{
            e->sessionId, e->viewerId, e->viewerName, e->requestedAccess, e->effectiveAccess});
        state_.setShouldOpenApprovalWindow(true);
        if (services_.presenter) services_.presenter->showApprovalPanel();
    } else if (auto* e = std::get_if<hostevent::SessionStarted>(&event)) {
        co_await sessionStarted(std::move(*e), epoch);
    } else if (auto* e = std::get_if<hostevent::PathSelected>(&event)) {
        pathChanged(e->kind, e->family, e->rttMs);
    } else if (auto* e = std::get_if<hostevent::Recovered>(&event)) {
        // A recovery brings no round-trip time, so the snapshot keeps the last one.
        pathChanged(e->kind, e->family, std::nullopt);
    } else if (auto* e = std::get_if<hostevent::DisplaySelected>(&event)) {
        // Only one of the host's own displays can be chosen.
        if (!HostPeerValues::isKnownDisplay(e->displayId, state_.displays())) co_return;
        // The state, the capture preferences and the input bounds all move to the new display
        // before the restart, because start is given the preferences as they stand.
        state_.setActiveDisplayId(e->displayId);
        capturePrefs_.displayId = e->displayId;
        applyInputDisplay(e->displayId);
        co_await restartCapture();
    } else if (auto* e = std::get_if<hostevent::VideoPrefsChanged>(&event)) {
        const auto outcome = HostPeerValues::applyVideoPrefs(e->prefs, capturePrefs_.maxWidth);
        capturePrefs_.maxFps = outcome.maxFps;
        capturePrefs_.maxWidth = outcome.maxWidth;
        // The new limits are stored either way; a change of the frame rate alone does not restart
        // capture here.
        if (outcome.restartCapture) co_await restartCapture();
    } else if (auto* e = std::get_if<hostevent::AudioDownlinkChanged>(&event)) {
        updateSnapshot([&](ActiveSessionSnapshot& s) { s.downlinkAudioEnabled = e->enabled; });
    } else if (auto* e = std::get_if<hostevent::MicStateChanged>(&event)) {
        micStateChanged(e->enabled);
    } else if (auto* e = std::get_if<hostevent::Clipboard>(&event)) {
        if (services_.clipboard)
            co_await bounded(services_.clipboard->handleMessage(std::move(e->message)),
                             platformCallTimeoutMs, "clipboard message failed");
    } else if (auto* e = std::get_if<hostevent::FileControl>(&event)) {
        if (services_.files)
            co_await bounded(services_.files->handleControl(std::move(e->message)),
                             platformCallTimeoutMs, "file control message failed");
    } else if (auto* e = std::get_if<hostevent::Stats>(&event)) {
        const double rtt = e->stats.rttMs, loss = e->stats.lossPct;
        updateSnapshot([&](ActiveSessionSnapshot& s) {
            s.rttMs = rtt;
            s.lossPct = loss;
            // Good figures clear the mark, but bad ones do not set it: a loss of 2 with a round
            // trip of 170 leaves it as it was.
            if (loss < 3 && rtt < 160) s.isDegraded = false;
        });
    } else if (std::holds_alternative<hostevent::Ended>(event)) {
        co_await handleSessionEnded();
    } else if (std::holds_alternative<hostevent::Degraded>(event) ||
               std::holds_alternative<hostevent::Reconnecting>(event)) {
        updateSnapshot([](ActiveSessionSnapshot& s) { s.isDegraded = true; });
    }
}

// Brings a session up in order: display and lock state, snapshot and timer, the grants for each
// service, then capture and the store. The epoch is the one the start was queued with and decides
// whether any grant is given.
Task<> HostSessionEvents::sessionStarted(hostevent::SessionStarted started, std::uint64_t epoch) {
    auto self = shared_from_this();
    if (state_.wakeDisplayOnConnect() && services_.displayWake)
        spawnCatching(main_, wakeDisplay(services_.displayWake), "display wake");
    setSessionDisplayAssertion(true);
    co_await updateScreenLockState(LockHint::askSystem);

    ActiveSessionSnapshot snapshot;
    snapshot.sessionId = started.sessionId;
    snapshot.viewerId = started.viewerId;
    snapshot.viewerName = started.viewerName;
    snapshot.effectiveAccess = started.grants.access;
    snapshot.pathKind = PathKind::unknown;
    snapshot.pathFamily = IPFamily::ipv4;
    snapshot.startedAt = wallNowMs();
    // Agrees with the capture preferences set below, which turn sound on for each new session.
    snapshot.downlinkAudioEnabled = true;
    state_.setActiveSession(std::move(snapshot));
    state_.setSessionElapsedSeconds(0);
    // The session timer counts from this reading; startedAt above is wall time and does not serve
    // for that.
    sessionStartedMs_ = timers_.nowMs();
    startSessionTimer();

    // A session that ended while this start waited in the queue gets nothing back.
    const bool ended = epoch != endedEpoch_;
    if (services_.input) {
        services_.input->resetPointerSequence();
        // Set for view-only sessions too, so that control does not carry over from an earlier one.
        services_.input->setControlAllowed(!ended && started.grants.access == AccessLevel::control);
    }
    applyInputDisplay(state_.activeDisplayId());
    if (services_.clipboard) services_.clipboard->setAllowed(!ended && started.grants.clipboard);
    if (services_.mic) {
        if (!ended && started.grants.mic &&
            services_.mic->driverStatus() == AudioDriverStatus::installed)
            services_.mic->start();
        // The bridge may already run at this point, but it stays inactive until the viewer
        // switches its microphone on.
        services_.mic->setActiveMic(false);
    }
    // An empty id in the state means that no display is chosen, and it is passed on as none.
    capturePrefs_.displayId =
        state_.activeDisplayId().empty() ? std::nullopt : std::optional(state_.activeDisplayId());
    capturePrefs_.capturesAudio = true;
    restartPolicy_.reset();
    co_await restartCapture();
    co_await reloadStore();
}

// Used for a newly selected path and for a recovery; both clear the degraded mark. Without a
// round-trip time the last one stays. Leaving a relay lifts the file rate limit again, because
// none means unlimited.
void HostSessionEvents::pathChanged(PathKind kind, IPFamily family, std::optional<double> rttMs) {
    updateSnapshot([&](ActiveSessionSnapshot& s) {
        s.pathKind = kind;
        s.pathFamily = family;
        if (rttMs) s.rttMs = *rttMs;
        s.isDegraded = false;
    });
    // Files share a relay with the picture: they go at a limited rate there.
    if (services_.files)
        services_.files->setSendRateLimit(
            kind == PathKind::relay ? std::optional(relayFileRateLimit) : std::nullopt);
}

void HostSessionEvents::micStateChanged(bool on) {
    updateSnapshot([&](ActiveSessionSnapshot& s) { s.remoteMicLive = on; });
    if (!services_.mic) return;
    if (!on) {
        services_.mic->setActiveMic(false);
        return;
    }
    if (services_.mic->driverStatus() != AudioDriverStatus::installed) {
        // The snapshot was set to what the viewer asked for. Without an installed driver that is
        // taken back, and the viewer gets a notice.
        updateSnapshot([](ActiveSessionSnapshot& s) { s.remoteMicLive = false; });
        if (auto* c = controller())
            c->sendNotice("mic_driver_missing", L10n::localized("Mac 尚未安装远程麦克风虚拟声卡"));
        return;
    }
    // Called again because the start at the session's beginning is skipped while the driver is
    // missing. The bridge can therefore get a start while it already runs.
    services_.mic->start();
    services_.mic->setActiveMic(true);
}

void HostSessionEvents::updateSnapshot(const std::function<void(ActiveSessionSnapshot&)>& change) {
    // Without a session nothing is changed, so figures that arrive after the end do not bring a
    // snapshot back. The change is made on a copy and set as a whole, so it passes through the
    // state's setter.
    if (!state_.activeSession()) return;
    ActiveSessionSnapshot next = *state_.activeSession();
    change(next);
    state_.setActiveSession(std::move(next));
}

Task<> HostSessionEvents::reloadStore() {
    if (!services_.reloadFromStore) co_return;
    auto self = shared_from_this();
    co_await bounded(services_.reloadFromStore(), platformCallTimeoutMs, "store reload failed");
}

// Awaits a service call with a deadline and turns a timeout or an exception into a log line and
// false. Callers can then go on with their remaining steps, as the teardown does.
Task<bool> HostSessionEvents::bounded(Task<> task, std::int64_t ms, std::string what) {
    std::optional<std::string> failure;
    try {
        co_await withDeadline(std::move(task), timers_, ms);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure) co_return true;
    runtimeLog(what + ": " + *failure);
    co_return false;
}

// A missing service, a failure and a timeout all give unknown. What that means is left to the
// caller: updateScreenLockState counts it as not locked, while unlock types nothing on it.
Task<ScreenLockState> HostSessionEvents::queryLockState() {
    if (!services_.lockScreen) co_return ScreenLockState::unknown;
    auto self = shared_from_this();
    try {
        co_return co_await withDeadline(services_.lockScreen->currentState(), timers_,
                                        platformCallTimeoutMs);
    } catch (const std::exception&) {
        co_return ScreenLockState::unknown;
    }
}

Task<> HostSessionEvents::updateScreenLockState(LockHint hint) {
    auto self = shared_from_this();
    bool locked = hint == LockHint::locked;
    if (hint == LockHint::askSystem) locked = co_await queryLockState() == ScreenLockState::locked;
    // Compared after the query, so that a change made during the await is taken into account.
    const bool changed = locked != state_.isMacScreenLocked();
    state_.setIsMacScreenLocked(locked);
    // A new lock state gives a running session's capture its restart attempts back.
    if (changed && state_.activeSession()) restartPolicy_.reset();
    // Passed on at each call and not only on a change, so a controller that came in meanwhile
    // learns the state as well.
    if (auto* c = controller())
        co_await bounded(c->setScreenLocked(locked), platformCallTimeoutMs,
                         "screen lock state not passed on");
}

void HostSessionEvents::startSessionTimer() {
    // Stops the earlier timer, so that two loops never count for one session.
    if (sessionTimer_) sessionTimer_->cancel();
    sessionTimer_.emplace();
    spawnCatching(main_, sessionTimer(weak_from_this(), &timers_, *sessionTimer_), "session timer");
}

Task<> HostSessionEvents::sessionTimer(std::weak_ptr<HostSessionEvents> weak, Timers* timers,
                                       CancelToken token) {
    for (;;) {
        if (!co_await sleepFor(*timers, 1000, token)) co_return;
        auto self = weak.lock();
        if (!self || token.isCancelled()) co_return;
        // Counted from the start on the continuous clock, so a late tick never undercounts.
        if (self->state_.activeSession())
            self->state_.setSessionElapsedSeconds(
                std::max<std::int64_t>(0, (timers->nowMs() - self->sessionStartedMs_) / 1000));
        // The lock state is polled along with the clock. The next sleep begins only after this
        // returns, so ticks can be more than a second apart; with a start at 10000 and a tick at
        // 13400 the state still shows 3 seconds.
        co_await self->updateScreenLockState(LockHint::askSystem);
    }
}

// The bounds are looked up and kept even when there is no input service. Without a lookup function
// the earlier bounds stay in force.
void HostSessionEvents::applyInputDisplay(const std::string& displayId) {
    if (!services_.displayBounds) return;
    appliedInputBounds_ = services_.displayBounds(displayId);
    if (services_.input) services_.input->updateDisplayBounds(*appliedInputBounds_);
}

// Calls start without a stop before it, so the capturer has to replace a running capture itself. A
// start that throws or overruns its deadline ends in sendCaptureFailed, and the session goes on.
Task<> HostSessionEvents::restartCapture() {
    if (!services_.capture) co_return;
    auto self = shared_from_this();
    if (co_await bounded(services_.capture->start(capturePrefs_), captureCallTimeoutMs,
                         "capture start failed"))
        co_return;
    sendCaptureFailed();
}

// The checks run in a fixed order and the first that fails gives the answer: control access, input
// permission, an attempt already running, the cooldown. The permission is asked for live when the
// service offers that, else taken from the state's last reading. Without a controller there is
// nobody to answer.
void HostSessionEvents::handleUnlockRequest(std::shared_ptr<const SecretBytes> password) {
    auto* c = controller();
    if (!c) return;
    const auto& session = state_.activeSession();
    if (!session || session->effectiveAccess != AccessLevel::control) {
        c->sendUnlockScreenResult(false, "view_only");
    } else if (!(services_.inputPermittedNow ? services_.inputPermittedNow()
                                             : state_.accessibilityGranted())) {
        c->sendUnlockScreenResult(false, "accessibility_missing");
    } else if (unlockInFlight_) {
        c->sendUnlockScreenResult(false, "busy");
    } else if (lastUnlockFailureMs_ && timers_.nowMs() - *lastUnlockFailureMs_ < unlockCooldownMs) {
        // The cooldown counts from the last attempt answered as failed. A refusal given here does
        // not extend it.
        c->sendUnlockScreenResult(false, "cooldown");
    } else {
        // Set before the task is spawned, so a second request that comes before it runs is
        // answered as busy.
        unlockInFlight_ = true;
        // Each attempt has a flag of its own. It stops the typing, and its identity tells the
        // attempt from a later one when it ends.
        unlockCancelled_ = std::make_shared<std::atomic<bool>>(false);
        spawnCatching(main_, unlock(weak_from_this(), std::move(password), unlockCancelled_),
                      "screen unlock");
    }
}

// Checks the lock state, wakes the display, waits, checks again, types, and then watches for the
// unlock. The session can end during any await, so stopped() is asked after each of these steps
// before going on.
Task<> HostSessionEvents::unlock(std::weak_ptr<HostSessionEvents> weak,
                                 std::shared_ptr<const SecretBytes> password,
                                 std::shared_ptr<std::atomic<bool>> cancelled) {
    // Held for the whole attempt and declared before done, so it is destroyed after it and the
    // pointer in done stays valid.
    auto self = weak.lock();
    if (!self) co_return;
    // The attempt's end clears the flag unless a teardown already did and a newer attempt runs.
    struct Done {
        HostSessionEvents* events;
        std::shared_ptr<std::atomic<bool>> cancelled;
        ~Done() {
            if (events->unlockCancelled_ == cancelled) events->unlockInFlight_ = false;
        }
    } done{self.get(), cancelled};
    // After the session ended (or the attempt was stopped) nobody is answered. A typing that
    // overran its deadline is stopped the same way, but still answered.
    bool typingTimedOut = false;
    auto stopped = [&] {
        return (cancelled->load() && !typingTimedOut) || !self->state_.activeSession();
    };
    auto answer = [&](bool ok, std::string_view reason) -> Task<> {
        // A failed answer starts the cooldown, also when nothing was typed because the lock state
        // was unknown.
        if (!ok) self->lastUnlockFailureMs_ = self->timers_.nowMs();
        // The new state is passed on first, so the controller is told of the unlocked screen
        // before the result goes out.
        if (ok) co_await self->updateScreenLockState(LockHint::unlocked);
        if (auto* c = self->controller()) c->sendUnlockScreenResult(ok, std::string(reason));
    };
    // Typing needs a lock screen known to be up: an unknown state types nothing.
    auto answerUnlessLocked = [&](ScreenLockState lock) -> Task<bool> {
        if (lock == ScreenLockState::locked) co_return false;
        const bool unlocked = lock == ScreenLockState::unlocked;
        co_await answer(unlocked, unlocked ? "already_unlocked" : "failed");
        co_return true;
    };

    const ScreenLockState before = co_await self->queryLockState();
    // The order matters: once stopped, the right side is not evaluated, and so no answer is sent.
    if (stopped() || co_await answerUnlessLocked(before)) co_return;
    const bool asleep = co_await self->wakeDisplayForUnlock();
    if (stopped()) co_return;
    // Gives the lock screen time to appear before it is queried again; a display that was asleep
    // has a delay of its own. The token here is a fresh one that nobody cancels, so an end during
    // the sleep is noticed only afterwards.
    co_await sleepFor(self->timers_, asleep ? unlockWakeFromSleepDelayMs : unlockWakeDelayMs,
                      CancelToken{});
    if (stopped()) co_return;
    const ScreenLockState woken = co_await self->queryLockState();
    if (stopped() || co_await answerUnlessLocked(woken)) co_return;

    // A key or button the viewer still holds would change what the password typing produces.
    if (self->services_.input) self->services_.input->releaseAll();
    bool typed = false;
    try {
        typed = co_await withDeadline(
            self->services_.lockScreen->typePassword(password, unlockCharacterDelayMs, cancelled),
            self->timers_, unlockTypingTimeoutMs);
    } catch (const std::exception&) {
        // Tells stopped() that the flag raised next means a timeout and not the session's end. A
        // missing active session still counts as stopped.
        typingTimedOut = true;
        cancelled->store(true);  // a typing past its time stops at its next step
    }
    // Gives up this task's share of the password as soon as typing is over, instead of holding it
    // through the checks below.
    password.reset();
    if (stopped()) co_return;
    if (!typed) {
        // Typing also stops early when the screen gets unlocked meanwhile, so the state decides
        // the answer. Unknown counts as still locked here.
        const bool locked = co_await self->queryLockState() != ScreenLockState::unlocked;
        if (stopped()) co_return;
        co_await answer(!locked, locked ? "failed" : "unlocked");
        co_return;
    }
    // Typed keys do not show that the password was right; only the lock state does. It is asked up
    // to unlockChecks times with a pause before each, and unknown counts as not unlocked yet.
    for (int check = 0; check < unlockChecks; ++check) {
        co_await sleepFor(self->timers_, unlockCheckIntervalMs, CancelToken{});
        if (stopped()) co_return;
        const bool unlocked = co_await self->queryLockState() == ScreenLockState::unlocked;
        if (stopped()) co_return;
        if (unlocked) {
            co_await answer(true, "unlocked");
            co_return;
        }
    }
    co_await answer(false, "failed");
}

// Undoes what sessionStarted set up. The state is cleared and the grants are withdrawn before the
// first await, so other tasks that run during the capture stop already find no session.
Task<> HostSessionEvents::handleSessionEnded() {
    auto self = shared_from_this();
    setSessionDisplayAssertion(false);
    if (sessionTimer_) sessionTimer_->cancel();
    sessionTimer_.reset();
    if (unlockCancelled_) unlockCancelled_->store(true);
    // The cancelled attempt may still be winding down. Clearing the mark here lets the next
    // session ask without waiting for it.
    unlockInFlight_ = false;
    lastUnlockFailureMs_.reset();
    restartPolicy_.reset();
    state_.setActiveSession(std::nullopt);
    state_.setSessionElapsedSeconds(0);
    state_.setPendingApproval(std::nullopt);
    state_.setShouldOpenApprovalWindow(false);
    if (services_.input) {
        services_.input->setControlAllowed(false);
        services_.input->releaseAll();
    }
    if (services_.clipboard) services_.clipboard->setAllowed(false);
    if (services_.mic) {
        services_.mic->setActiveMic(false);
        services_.mic->stop();
    }
    // A stop that fails or overruns its deadline is only logged, so the file transfers are still
    // ended and the store reloaded.
    if (services_.capture)
        co_await bounded(services_.capture->stop(), captureCallTimeoutMs, "capture stop failed");
    if (services_.files)
        co_await bounded(services_.files->endAll(), captureCallTimeoutMs,
                         "file transfers not ended");
    co_await reloadStore();
}

// The session's start wakes the display on a worker; nothing waits for it.
Task<> HostSessionEvents::wakeDisplay(DisplayWake* wake) {
    co_await wake->wake(std::string(wakeActivityName), false);
}

// The result tells whether the display was asleep, which selects the delay before the lock state
// is read again.
Task<bool> HostSessionEvents::wakeDisplayForUnlock() {
    if (!services_.displayWake) co_return false;
    try {
        co_return co_await withDeadline(
            services_.displayWake->wake(std::string(wakeActivityName), true), timers_,
            platformCallTimeoutMs);
    } catch (const std::exception&) {
        // A service that does not answer cannot tell: the display counts as awake.
    }
    co_return false;
}

void HostSessionEvents::setSessionDisplayAssertion(bool on) {
    if (!services_.displayWake) return;
    // Only notes what is wanted. If off is asked for while holdAwake is pending, the running sync
    // stores the id it gets, finds it no longer wanted and releases it in the next round.
    wantDisplayAssertion_ = on;
    if (!displayAssertionBusy_)
        spawnCatching(main_, syncDisplayAssertion(shared_from_this()), "display assertion");
}

// Holds or releases until the assertion is as wanted; one run at a time, so that a release
// asked for while the hold is under way still releases what the hold got.
Task<> HostSessionEvents::syncDisplayAssertion(std::shared_ptr<HostSessionEvents> self) {
    if (self->displayAssertionBusy_) co_return;
    self->displayAssertionBusy_ = true;
    // Clears the mark on each way out, also when a call throws; otherwise no later sync would
    // start.
    struct Idle {
        HostSessionEvents* events;
        ~Idle() { events->displayAssertionBusy_ = false; }
    } idle{self.get()};
    DisplayWake& wake = *self->services_.displayWake;
    while (self->wantDisplayAssertion_ != self->displayAssertion_.has_value()) {
        if (self->wantDisplayAssertion_) {
            const std::optional<std::uint32_t> id =
                co_await wake.holdAwake(std::string(displayAssertionName));
            if (!id) co_return;  // refused: the session goes on without it
            self->displayAssertion_ = id;
        } else {
            // The id is taken out before the await, so the same hold is not released twice if the
            // call throws.
            co_await wake.releaseHold(*std::exchange(self->displayAssertion_, std::nullopt));
        }
    }
}

void HostSessionEvents::resolvePendingApproval(bool allow) {
    auto pending = state_.pendingApproval();
    if (!pending) return;
    // The copy made above keeps the session id for the answer. Clearing the state first means that
    // a second decision finds nothing pending and sends no second answer. Without a controller the
    // panel closes and no answer goes out.
    state_.setPendingApproval(std::nullopt);
    state_.setShouldOpenApprovalWindow(false);
    if (services_.presenter) services_.presenter->closeApprovalPanel();
    if (auto* c = controller()) c->respondToApproval(pending->sessionId, allow);
}

}  // namespace kx
