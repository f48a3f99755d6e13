#include "Vantorix_Viewer/core/ViewerConnect.hpp"

#include <algorithm>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

ViewerConnect::ViewerConnect(ViewerAppState& state, Executor& main, Timers& timers,
                             std::shared_ptr<ViewerHostList> hosts, ViewerConnectServices services)
    : state_(state),
      main_(main),
      timers_(timers),
      hosts_(std::move(hosts)),
      services_(std::move(services)) {}

void ViewerConnect::connect(PairedHostRecord host, bool forceTakeover) {
    auto& s = state_;
    cancelTask(s.midSessionOfflineWatchTask);
    cancelTask(s.manualConnectTask);
    cancelTask(s.autoResumeTask);
    s.beginSessionEpoch();
    s.setIsAutoReconnecting(false);
    s.setIsManualConnectStarting(true);
    s.setHasRenderedAnyFrameInSession(false);
    if (services_.resetFrameClock) services_.resetFrameClock();
    if ((!s.sessionController() || !s.signalingConnected()) && services_.restartSignaling)
        services_.restartSignaling();
    resetSessionState(host);
    s.setIsShowingSession(true);
    startSessionAudio(s);
    s.manualConnectTask.emplace();
    spawnCatching(
        main_,
        runManualConnect(weak_from_this(), std::move(host), forceTakeover, *s.manualConnectTask),
        "viewer manual connect");
}

void ViewerConnect::resetSessionState(const PairedHostRecord& host) {
    auto& s = state_;
    s.setHomeNoticeBanner(std::nullopt);
    s.setActiveHost(host);
    s.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::requesting));
    s.setPhaseElapsedMs(0);
    s.setFirstFrameMs(std::nullopt);
    s.setInputReadyMs(std::nullopt);
    s.setCurrentPathKind(PathKind::unknown);
    s.setCurrentPathFamily(IPFamily::ipv4);
    s.setCurrentRttMs(0);
    s.setHostState(std::nullopt);
    s.setLatestStats(std::nullopt);
    s.setIsNetworkDegraded(false);
    s.setCooldownUntilMs(0);
    s.setSessionNoticeBanner(std::nullopt);
    s.setSessionErrorText(std::nullopt);
    s.setIsHostBusyConflict(false);
    s.setBusyPeerName(std::nullopt);
    s.setTakenOverByPeerName(std::nullopt);
    s.setSessionConnectedSinceMonoMs(std::nullopt);
    s.setSessionHadRecoveryFailure(false);
    s.setSessionHadError(false);
    // The owner's "view only" stays: resetting it would grant full control unasked.
    s.setInputMode(s.defaultInputMode());
    s.setPointerLocked(false);
    s.setZoomScale(1);
    s.setPanX(0);
    s.setPanY(0);
    s.setIsMicEnabled(false);
    // The owner's "mute when connecting"; an automatic reconnection never comes here.
    s.setDownlinkAudioEnabled(!s.muteOnConnect());
    s.setLastClipboardNote(std::nullopt);
    cancelTask(s.autoUnlockPromptTask);
    cancelTask(s.quickUnlockTimeoutTask);
    s.setIsQuickUnlockInFlight(false);
    s.setQuickUnlockErrorMessage(std::nullopt);
    s.setQuickUnlockNeedsPasswordUpdate(false);
    s.setHasDismissedUnlockSetupBannerInSession(false);
    s.setHasAutoPromptedUnlockInCurrentLockCycle(false);
    // Nothing offered to or asked of the last host carries over.
    if (services_.endTransfers) services_.endTransfers();
}

Task<> ViewerConnect::storeLastUse(const std::string& hostId) {
    auto store = hosts_ ? hosts_->store() : nullptr;
    if (!store) co_return;
    // Only the last use changes, on the stored record: a rename or removal in between stays.
    auto write = [](std::shared_ptr<LocalPairedDeviceStore> store, std::string id, std::int64_t now,
                    std::shared_ptr<ViewerHostList> hosts) -> Task<> {
        co_await store->updateHost(id, [now](PairedHostRecord& r) { r.lastUsedAtMs = now; });
        co_await hosts->reloadHosts();
    };
    co_await boundedCall(write(store, hostId, services_.wallClockMs(), hosts_), timers_,
                         "viewer last use not stored");
}

Task<> ViewerConnect::runManualConnect(std::weak_ptr<ViewerConnect> weak, PairedHostRecord host,
                                       bool forceTakeover, CancelToken token) {
    auto self = weak.lock();
    if (!self) co_return;
    auto& s = self->state_;
    Timers& timers = self->timers_;
    co_await self->storeLastUse(host.deviceId);
    auto ready = [&s] { return s.signalingConnected() && s.sessionController() != nullptr; };
    auto gone = [&] { return token.isCancelled() || !s.isShowingSession(); };
    std::int64_t waitedMs = 0;
    while (!ready()) {
        if (gone()) {
            s.setIsManualConnectStarting(false);
            co_return;
        }
        co_await sleepFor(timers, signalingStepMs, token);
        waitedMs += signalingStepMs;
        if (ready() || waitedMs >= signalingWaitMs) break;
    }
    if (gone()) {
        s.setIsManualConnectStarting(false);
        co_return;
    }
    if (!ready()) {
        s.setSessionErrorText(L10n::localized("网络连接失败，请检查网络后点「重试」。"));
        s.setIsManualConnectStarting(false);
        co_return;
    }
    auto controller = s.sessionController();
    s.setIsManualConnectStarting(false);
    const RelayUserPolicy policy = s.relayPolicy;
    const bool relayFirst = s.preferRelayFirst;
    self.reset();
    co_await controller->connect(std::move(host), ConnectPurpose::session, policy, relayFirst,
                                 forceTakeover, requestTimeoutSeconds);
    if (auto again = weak.lock()) again->state_.setIsManualConnectStarting(false);
}

Task<> ViewerConnect::connectForTest(std::shared_ptr<ViewerControllerPort> controller,
                                     PairedHostRecord host) {
    const RelayUserPolicy policy = state_.relayPolicy;
    co_await controller->connect(std::move(host), ConnectPurpose::test, policy, false, false,
                                 testRequestTimeoutSeconds);
}

Task<> ViewerConnect::disconnect(bool userInitiated) {
    auto self = shared_from_this();
    auto& s = state_;
    const double connectedSeconds =
        s.sessionConnectedSinceMonoMs()
            ? std::max(
                  0.0,
                  static_cast<double>(timers_.nowMs() - *s.sessionConnectedSinceMonoMs()) / 1000.0)
            : 0.0;
    const bool hadRecoveryFailure = s.sessionHadRecoveryFailure() || s.isAutoReconnecting();
    const bool hadSessionError = s.sessionHadError() || s.sessionErrorText() ||
                                 s.isHostBusyConflict() || s.takenOverByPeerName();
    const bool clean = userInitiated && !s.isRunningPreDepartureTest() &&
                       s.hasRenderedAnyFrameInSession() && !s.isAutoReconnecting() &&
                       !s.isHostBusyConflict() && !s.takenOverByPeerName() && !s.sessionErrorText();

    cancelTask(s.midSessionOfflineWatchTask);
    cancelTask(s.manualConnectTask);
    s.setIsManualConnectStarting(false);
    // The reconnection ends before the controller is called.
    cancelTask(s.autoResumeTask);
    s.setIsAutoReconnecting(false);
    s.setHasRenderedAnyFrameInSession(false);
    s.setIsHostBusyConflict(false);
    s.setBusyPeerName(std::nullopt);
    s.setTakenOverByPeerName(std::nullopt);
    s.setSessionConnectedSinceMonoMs(std::nullopt);
    s.setSessionHadRecoveryFailure(false);
    s.setSessionHadError(false);
    s.setActiveFileProgress(std::nullopt);
    if (services_.endTransfers) services_.endTransfers();
    s.setIsMicEnabled(false);
    stopSessionAudio(s);

    if (auto controller = s.sessionController())
        co_await boundedCall(controller->cancel(), timers_, "viewer end call failed");
    // Whatever the end's events still waiting in the queue say, this session is over.
    s.beginSessionEpoch();
    s.setIsShowingSession(false);
    s.setActiveHost(std::nullopt);
    s.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::idle));

    if (clean && services_.noteFinishedSession)
        services_.noteFinishedSession(
            ReviewSessionOutcome{connectedSeconds, true, hadRecoveryFailure, hadSessionError,
                                 s.isShowingSession(), services_.appVersion});
}

}  // namespace kx
