#include "Vantorix_Viewer/core/ViewerAutoReconnect.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {
namespace {

using Case = ViewerSessionPhase::Case;

constexpr const char* offlineNotice = "这台 Mac 现在不在线。请确认 Mac 已开机、已联网，稍后重试。";
constexpr const char* unreachableNotice =
    "暂时连不上这台 Mac。请确认 Mac 已开机、已联网，稍后重试。";
constexpr const char* signalingNotice = "网络连接失败，请检查网络后重试。";

}  // namespace

ViewerAutoReconnect::ViewerAutoReconnect(ViewerAppState& state, Executor& main, Timers& timers,
                                         std::shared_ptr<ViewerHostList> hosts,
                                         ViewerAutoReconnectServices services)
    : state_(state),
      main_(main),
      timers_(timers),
      hosts_(std::move(hosts)),
      services_(std::move(services)) {}

void ViewerAutoReconnect::startAutoReconnect(PairedHostRecord host) {
    auto& s = state_;
    cancelTask(s.midSessionOfflineWatchTask);
    cancelTask(s.manualConnectTask);
    s.setIsManualConnectStarting(false);
    cancelTask(s.autoResumeTask);
    s.setIsAutoReconnecting(true);
    s.setAutoReconnectAttemptFailedSignal(false);
    s.setAutoReconnectAttemptSawHostOffline(false);
    s.setAutoReconnectAttemptReachedNegotiating(false);
    s.setSessionErrorText(std::nullopt);
    s.setSessionNoticeBanner(std::nullopt);
    s.setFirstFrameMs(std::nullopt);
    s.setInputReadyMs(std::nullopt);
    s.setSessionPhase(ViewerSessionPhase::of(Case::reconnecting));
    if (services_.resetFrameClock) services_.resetFrameClock();
    s.autoResumeTask.emplace();
    spawnCatching(main_, runAutoReconnect(weak_from_this(), std::move(host), *s.autoResumeTask),
                  "viewer auto reconnect");
}

Task<ViewerAutoReconnect::StoredHost> ViewerAutoReconnect::storedHost(const std::string& hostId) {
    auto store = hosts_ ? hosts_->store() : nullptr;
    if (!store) co_return StoredHost{};
    try {
        auto record = co_await withDeadline(store->host(hostId), timers_, viewerCallTimeoutMs);
        co_return StoredHost{true, std::move(record)};
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer host read failed: ") + error.what());
    }
    co_return StoredHost{};
}

Task<> ViewerAutoReconnect::markOffline(const std::string& hostId) {
    auto store = hosts_ ? hosts_->store() : nullptr;
    if (!store) co_return;
    auto write = [](std::shared_ptr<LocalPairedDeviceStore> store, std::string id) -> Task<> {
        co_await store->updateHost(id, [](PairedHostRecord& r) {
            if (r.lastKnownStatus != PresenceStateStatus::paused)
                r.lastKnownStatus = PresenceStateStatus::offline;
        });
    };
    co_await boundedCall(write(store, hostId), timers_, "viewer host status not stored");
}

Task<> ViewerAutoReconnect::cancelOnController() {
    if (auto controller = state_.sessionController()) {
        co_await boundedCall(controller->cancel(), timers_, "viewer cancel failed");
        // The cancel's own end belongs to the attempt before.
        state_.beginSessionEpoch();
    }
}

void ViewerAutoReconnect::succeeded() {
    state_.setIsAutoReconnecting(false);
    state_.autoResumeTask.reset();
}

Task<> ViewerAutoReconnect::runAutoReconnect(std::weak_ptr<ViewerAutoReconnect> weak,
                                             PairedHostRecord host, CancelToken token) {
    auto self = weak.lock();
    if (!self) co_return;
    auto& s = self->state_;
    Timers& timers = self->timers_;
    auto ready = [&s] { return s.signalingConnected() && s.sessionController() != nullptr; };
    auto stopped = [&] {
        return token.isCancelled() || !s.isShowingSession() || !s.isAutoReconnecting();
    };
    int offlineStreak = 0;
    int stallStreak = 0;
    for (int n = 1;; ++n) {
        if (stopped() || s.isHostBusyConflict() || s.takenOverByPeerName()) co_return;
        s.setAutoReconnectAttemptFailedSignal(false);
        s.setAutoReconnectAttemptSawHostOffline(false);
        s.setAutoReconnectAttemptReachedNegotiating(false);
        s.setSessionErrorText(std::nullopt);
        if (ready()) {
            co_await self->cancelOnController();
            if (n >= 2 && self->hosts_)
                co_await boundedCall(self->hosts_->subscribePresence(), timers,
                                     "viewer presence subscription failed");
        } else if (self->services_.restartSignaling) {
            self->services_.restartSignaling();
        }
        for (std::int64_t waited = 0; !ready() && waited < signalingWaitMs;
             waited += signalingStepMs) {
            if (stopped()) co_return;
            co_await sleepFor(timers, signalingStepMs, token);
        }
        if (stopped()) co_return;
        if (!ready()) {
            co_await sleepFor(timers, earlyBackoffMs(n), token);
            offlineStreak = stallStreak = 0;
        } else {
            StoredHost stored = co_await self->storedHost(host.deviceId);
            if (stopped()) co_return;
            // A host removed in the meantime is not connected again.
            if (stored.known && !stored.record) {
                co_await self->abandonAutoReconnect(host, false, std::nullopt);
                co_return;
            }
            const PairedHostRecord target = stored.record.value_or(host);
            s.setActiveHost(target);
            s.setSessionPhase(ViewerSessionPhase::of(Case::requesting));
            startSessionAudio(s);
            auto controller = s.sessionController();
            co_await boundedCall(
                controller->connect(target, ConnectPurpose::session, s.relayPolicy,
                                    s.preferRelayFirst, false, requestTimeoutSeconds),
                timers, "viewer reconnect call failed",
                static_cast<std::int64_t>(requestTimeoutSeconds * 1000) + viewerCallTimeoutMs);

            const std::int64_t deadline = timers.nowMs() + watchMs;
            while (timers.nowMs() < deadline) {
                if (token.isCancelled() || !s.isShowingSession()) co_return;
                if (s.firstFrameMs()) {
                    self->succeeded();
                    co_return;
                }
                if (s.isHostBusyConflict() || s.takenOverByPeerName() || !s.isAutoReconnecting()) {
                    s.autoResumeTask.reset();
                    co_return;
                }
                if (s.autoReconnectAttemptFailedSignal() || s.autoReconnectAttemptSawHostOffline())
                    break;
                co_await sleepFor(timers, watchStepMs, token);
            }
            if (stopped()) co_return;
            if (s.firstFrameMs()) {
                self->succeeded();
                co_return;
            }

            stored = co_await self->storedHost(host.deviceId);
            if (stopped()) co_return;
            if (stored.known && !stored.record) {
                co_await self->abandonAutoReconnect(host, false, std::nullopt);
                co_return;
            }
            const PairedHostRecord refreshed = stored.record.value_or(target);
            const bool hostOffline = s.signalingConnected() &&
                                     (refreshed.lastKnownStatus == PresenceStateStatus::offline ||
                                      s.autoReconnectAttemptSawHostOffline());
            enum class Outcome { offline, stalled, neutral };
            Outcome outcome = Outcome::neutral;
            if (hostOffline)
                outcome = Outcome::offline;
            else if (s.signalingConnected() && !refreshed.confirmEachTime &&
                     !s.autoReconnectAttemptReachedNegotiating())
                outcome = Outcome::stalled;
            if (outcome == Outcome::offline) {
                ++offlineStreak;
                ++stallStreak;
                if (refreshed.lastKnownStatus != PresenceStateStatus::paused &&
                    refreshed.lastKnownStatus != PresenceStateStatus::offline) {
                    co_await self->markOffline(host.deviceId);
                    if (self->hosts_)
                        co_await boundedCall(self->hosts_->reloadHosts(), timers,
                                             "viewer host reload failed");
                }
                if (offlineStreak >= offlineStreakLimit || stallStreak >= stallStreakLimit) {
                    co_await self->abandonAutoReconnect(refreshed, true, std::nullopt);
                    co_return;
                }
            } else if (outcome == Outcome::stalled) {
                ++stallStreak;
                offlineStreak = 0;
                if (stallStreak >= stallStreakLimit) {
                    co_await self->abandonAutoReconnect(refreshed, true, std::nullopt);
                    co_return;
                }
            } else {
                offlineStreak = stallStreak = 0;
            }
            if (stopped()) co_return;
            s.setSessionPhase(ViewerSessionPhase::of(Case::reconnecting));
            co_await sleepFor(timers, hostOffline ? offlineBackoffMs(offlineStreak) : backoffMs(n),
                              token);
        }
        if (token.isCancelled()) co_return;
        if (n == attempts) break;
    }
    co_await self->finalStep(host);
}

Task<> ViewerAutoReconnect::finalStep(PairedHostRecord host) {
    auto& s = state_;
    if (!s.isShowingSession()) co_return;
    if (s.firstFrameMs() || !s.isAutoReconnecting()) {
        s.autoResumeTask.reset();
        co_return;
    }
    StoredHost stored = co_await storedHost(host.deviceId);
    if (stored.known && !stored.record) {
        co_await abandonAutoReconnect(host, false, std::nullopt);
        co_return;
    }
    const PairedHostRecord refreshed = stored.record.value_or(host);
    if (!s.signalingConnected()) {
        co_await abandonAutoReconnect(refreshed, false, L10n::localized(signalingNotice));
    } else if (s.autoReconnectAttemptSawHostOffline() ||
               refreshed.lastKnownStatus == PresenceStateStatus::offline ||
               (!refreshed.confirmEachTime && !s.autoReconnectAttemptReachedNegotiating())) {
        co_await abandonAutoReconnect(refreshed, true, L10n::localized(offlineNotice));
    } else {
        co_await abandonAutoReconnect(refreshed, false, L10n::localized(unreachableNotice));
    }
}

Task<> ViewerAutoReconnect::abandonAutoReconnect(PairedHostRecord host, bool hostOffline,
                                                 std::optional<std::string> notice) {
    auto self = shared_from_this();
    auto& s = state_;
    cancelTask(s.midSessionOfflineWatchTask);
    cancelTask(s.manualConnectTask);
    s.setIsManualConnectStarting(false);
    s.autoResumeTask.reset();  // the caller itself: not cancelled
    s.setIsAutoReconnecting(false);
    s.setHasRenderedAnyFrameInSession(false);
    s.setIsHostBusyConflict(false);
    s.setBusyPeerName(std::nullopt);
    s.setTakenOverByPeerName(std::nullopt);
    s.setSessionErrorText(std::nullopt);
    s.setActiveFileProgress(std::nullopt);
    if (services_.endTransfers) services_.endTransfers();
    s.setIsMicEnabled(false);
    stopSessionAudio(s);
    co_await cancelOnController();
    if (hostOffline) co_await markOffline(host.deviceId);
    if (hosts_) co_await boundedCall(hosts_->reloadHosts(), timers_, "viewer host reload failed");
    s.setSelectedHostId(host.deviceId);
    s.setHomeNoticeBanner(std::move(notice));
    s.setIsShowingSession(false);
    s.setActiveHost(std::nullopt);
    s.setSessionPhase(ViewerSessionPhase::of(Case::idle));
    s.setSessionConnectedSinceMonoMs(std::nullopt);
    s.setSessionHadRecoveryFailure(true);
}

}  // namespace kx
