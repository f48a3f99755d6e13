#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/ViewerTransfers.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {
namespace {

using Case = ViewerSessionPhase::Case;

bool reachedNegotiating(Case c) {
    return c == Case::negotiating || c == Case::connecting || c == Case::firstFrame ||
           c == Case::inputReady;
}

// Code points that must not reach the screen from a peer: controls, format characters that
// reorder or hide text, and the line and paragraph separators.
bool hiddenCodePoint(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xad || c == 0x061c ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xfeff;
}

}  // namespace

ViewerSessionEvents::ViewerSessionEvents(ViewerAppState& state, Executor& main, Timers& timers,
                                         std::shared_ptr<ViewerHostList> hosts)
    : state_(state), main_(main), timers_(timers), hosts_(std::move(hosts)) {}

ViewerControllerPort::EventHandler ViewerSessionEvents::eventHandler(
    const std::shared_ptr<ViewerControllerPort>& controller) {
    return [weak = weak_from_this(), wc = std::weak_ptr(controller), main = &main_,
            tap = tap_](const ViewerSessionEvent& event) {
        if (tap && *tap) (*tap)(event);
        main->post([weak, wc, event] {
            if (auto self = weak.lock()) self->enqueue(event, wc);
        });
    };
}

void ViewerSessionEvents::enqueue(ViewerSessionEvent event,
                                  std::weak_ptr<ViewerControllerPort> controller) {
    if (!queue_.push({std::move(event), std::move(controller), state_.sessionEpoch})) return;
    spawnCatching(main_,
                  OrderedQueue<Queued>::drain(weak_from_this(), &ViewerSessionEvents::queue_,
                                              &ViewerSessionEvents::applyQueued),
                  "viewer session events");
}

Task<> ViewerSessionEvents::applyQueued(Queued next) {
    auto controller = next.controller.lock();
    // Events of a replaced controller are dropped, an end too.
    if (!controller || controller != state_.sessionController()) co_return;
    try {
        co_await handleSessionEvent(std::move(next.event), next.epoch);
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer session event failed: ") + error.what());
    }
}

Task<> ViewerSessionEvents::refreshGrants() {
    auto controller = state_.sessionController();
    if (!controller) co_return;
    std::optional<SessionGrants> grants;
    try {
        grants = co_await withDeadline(controller->activeGrants(), timers_, callTimeoutMs);
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer grants read failed: ") + error.what());
    }
    if (!grants) co_return;
    state_.setActiveGrants(*grants);
    if (transfers_) transfers_->applyGrants(*grants);
}

Task<> ViewerSessionEvents::handleSessionEvent(ViewerSessionEvent event, std::uint64_t epoch) {
    auto self = shared_from_this();
    // An older epoch's event belongs to a session the core itself already ended or replaced.
    if (epoch != state_.sessionEpoch) co_return;
    auto& s = state_;
    if (auto* e = std::get_if<viewerevent::Phase>(&event)) {
        s.setSessionPhase(e->phase);
        s.setPhaseElapsedMs(std::max<std::int64_t>(0, e->elapsedMs));
        if (reachedNegotiating(e->phase.value)) s.setAutoReconnectAttemptReachedNegotiating(true);
        co_await refreshGrants();
    } else if (auto* e = std::get_if<viewerevent::PathSelected>(&event)) {
        s.setCurrentPathKind(e->kind);
        s.setCurrentPathFamily(e->family);
        s.setCurrentRttMs(e->rttMs);
        s.setIsNetworkDegraded(false);
        if (transfers_) transfers_->applyPathKind(e->kind);
    } else if (std::holds_alternative<viewerevent::RelayDecisionNeeded>(event)) {
        if (auto c = s.sessionController()) c->respondToRelayDecision(true);
    } else if (auto* e = std::get_if<viewerevent::CooldownActive>(&event)) {
        s.setCooldownUntilMs(e->untilMs);
    } else if (auto* e = std::get_if<viewerevent::FirstFrame>(&event)) {
        s.setFirstFrameMs(e->elapsedMs);
        usable();
    } else if (auto* e = std::get_if<viewerevent::InputReady>(&event)) {
        s.setInputReadyMs(e->elapsedMs);
        usable();
    } else if (auto* e = std::get_if<viewerevent::Recovered>(&event)) {
        s.setCurrentPathKind(e->kind);
        s.setCurrentPathFamily(e->family);
        s.setIsAutoReconnecting(false);
        s.setIsNetworkDegraded(false);
        s.setSessionNoticeBanner(std::nullopt);
        if (transfers_) transfers_->applyPathKind(e->kind);
    } else if (auto* e = std::get_if<viewerevent::HostState>(&event)) {
        s.setHostState(e->state);
        s.setActiveGrants(e->state.grants);
        if (quickUnlock_) quickUnlock_->applyHostState(e->state);
        if (transfers_) transfers_->applyGrants(e->state.grants);
    } else if (auto* e = std::get_if<viewerevent::PermissionsChanged>(&event)) {
        s.setActiveGrants(e->change.grants);
        if (transfers_) transfers_->applyGrants(e->change.grants);
        if (!e->change.grants.mic) {
            s.setIsMicEnabled(false);
            stopMicCapture(s);
        }
        if (e->change.grants.access == AccessLevel::control)
            s.setSessionNoticeBanner(std::nullopt);
        else
            s.setSessionNoticeBanner(
                L10n::localized("Mac 辅助功能权限变更，当前已切换为仅查看模式"));
    } else if (auto* e = std::get_if<viewerevent::ScreenUnlockResult>(&event)) {
        if (quickUnlock_)
            quickUnlock_->applyUnlockResult(e->result);
        else
            s.setIsQuickUnlockInFlight(false);
    } else if (auto* e = std::get_if<viewerevent::Notice>(&event)) {
        s.setSessionNoticeBanner(peerText(e->notice.message, maxNoticeChars));
    } else if (auto* e = std::get_if<viewerevent::Stats>(&event)) {
        // The host's own report is not the path's measurement.
        if (!e->fromHost) {
            s.setLatestStats(e->payload);
            if (e->payload.lossPct < 3 && e->payload.rttMs < 160 && !s.isAutoReconnecting() &&
                s.sessionPhase().value != Case::reconnecting)
                s.setIsNetworkDegraded(false);
        }
    } else if (auto* e = std::get_if<viewerevent::HostBusy>(&event)) {
        s.setIsHostBusyConflict(true);
        std::optional<std::string> name;
        if (e->activePeerName) name = peerText(*e->activePeerName, maxPeerNameChars);
        s.setBusyPeerName(name);
    } else if (auto* e = std::get_if<viewerevent::TakenOver>(&event)) {
        std::string name;
        if (e->byPeerName) name = peerText(*e->byPeerName, maxPeerNameChars);
        if (name.empty()) name = L10n::localized("其他已配对设备");
        s.setTakenOverByPeerName(name);
        if (s.midSessionOfflineWatchTask) s.midSessionOfflineWatchTask->cancel();
        s.midSessionOfflineWatchTask.reset();
        if (s.autoResumeTask) s.autoResumeTask->cancel();
        s.autoResumeTask.reset();
        s.setIsAutoReconnecting(false);
    } else if (auto* e = std::get_if<viewerevent::Clipboard>(&event)) {
        if (transfers_) co_await transfers_->handleHostClipboard(e->message);
    } else if (auto* e = std::get_if<viewerevent::FileControl>(&event)) {
        if (transfers_) transfers_->handleFileControl(e->message);
    } else if (auto* e = std::get_if<viewerevent::Ended>(&event)) {
        co_await ended(e->reason);
    } else if (std::holds_alternative<viewerevent::Degraded>(event)) {
        s.setIsNetworkDegraded(true);
        s.setSessionNoticeBanner(L10n::localized("网络不稳定，正在恢复…"));
    } else if (std::holds_alternative<viewerevent::Reconnecting>(event)) {
        s.setIsNetworkDegraded(true);
        s.setIsMicEnabled(false);
        stopMicCapture(s);
        s.setSessionNoticeBanner(L10n::localized("网络不稳定，正在恢复（麦克风已自动关闭）"));
    } else if (std::holds_alternative<viewerevent::HostOffline>(event)) {
        co_await hostOffline();
    }
}

void ViewerSessionEvents::usable() {
    auto& s = state_;
    s.setHasRenderedAnyFrameInSession(true);
    if (!s.sessionConnectedSinceMonoMs()) s.setSessionConnectedSinceMonoMs(timers_.nowMs());
    s.setIsAutoReconnecting(false);
    s.setIsNetworkDegraded(false);
    s.setAutoReconnectAttemptFailedSignal(false);
    s.setSessionErrorText(std::nullopt);
    if (quickUnlock_) quickUnlock_->scheduleAutoUnlockPrompt();
}

Task<> ViewerSessionEvents::ended(SessionEndReason reason) {
    auto& s = state_;
    const bool ownClose = reason == SessionEndReason::viewerClosed;
    if (!ownClose) {
        s.setSessionHadError(true);
        if (s.isAutoReconnecting()) s.setSessionHadRecoveryFailure(true);
    }
    cancelTask(s.autoUnlockPromptTask);
    cancelTask(s.quickUnlockTimeoutTask);
    s.setIsQuickUnlockInFlight(false);
    s.setIsMicEnabled(false);
    if (transfers_) transfers_->endSession();
    stopSessionAudio(s);
    bool showText = true;
    if (reason == SessionEndReason::busy) {
        s.setIsAutoReconnecting(false);
        s.setIsHostBusyConflict(true);
        const auto& name = s.busyPeerName();
        if (name && !name->empty())
            s.setSessionErrorText(L10n::format(
                "「%@」正在连接这台 Mac。同一时间仅支持一台设备控制，是否断开对方并立即接管？",
                {*name}));
        else
            s.setSessionErrorText(
                L10n::localized("另一台已配对设备正在连接这台 "
                                "Mac。同一时间仅支持一台设备控制，是否断开对方并立即接管？"));
        co_return;
    }
    if (reason == SessionEndReason::takenOver) {
        s.setIsAutoReconnecting(false);
        std::string name = s.takenOverByPeerName().value_or("");
        if (name.empty()) {
            name = L10n::localized("其他已配对设备");
            s.setTakenOverByPeerName(name);
        }
        s.setSessionErrorText(L10n::format(
            "「%@」已接管这台 Mac 的远程连接，当前会话已安全断开（按键已释放，麦克风已关闭）。",
            {name}));
        co_return;
    }
    if (s.isAutoReconnecting()) {
        // The viewer's own close never stops or flags a running reconnection.
        if (ownClose) co_return;
        if (reason == SessionEndReason::timeout || reason == SessionEndReason::noPath ||
            reason == SessionEndReason::internal) {
            s.setAutoReconnectAttemptFailedSignal(true);
            co_return;
        }
        // Any other end, the host owner's stop among them, ends the reconnection with its text.
        s.setIsAutoReconnecting(false);
    } else if (s.isShowingSession() && s.hasRenderedAnyFrameInSession() &&
               reason == SessionEndReason::noPath && s.activeHost() && !s.isHostBusyConflict() &&
               !s.takenOverByPeerName()) {
        // Only a lost path is reconnected: a host that quit keeps its owner's stop.
        showText = false;
        if (startAutoReconnect_) startAutoReconnect_(*s.activeHost());
    }
    if (showText && !ownClose) s.setSessionErrorText(endReasonText(reason));
}

Task<> ViewerSessionEvents::hostOffline() {
    auto& s = state_;
    s.setAutoReconnectAttemptSawHostOffline(true);
    if (!s.activeHost()) co_return;
    const std::string hostId = s.activeHost()->deviceId;
    if (auto store = hosts_ ? hosts_->store() : nullptr) {
        // Only the status changes, on the store's current record: a rename or removal made in
        // between stays.
        auto mark = [](std::shared_ptr<LocalPairedDeviceStore> store, std::string id,
                       std::shared_ptr<ViewerHostList> hosts) -> Task<> {
            const bool changed = co_await store->updateHost(id, [](PairedHostRecord& r) {
                if (r.lastKnownStatus != PresenceStateStatus::paused)
                    r.lastKnownStatus = PresenceStateStatus::offline;
            });
            if (changed) co_await hosts->reloadHosts();
        };
        co_await boundedCall(mark(store, hostId, hosts_), timers_,
                             "viewer host offline store failed");
    }
    // Signaling that blinks reports the host offline while pictures still arrive.
    const double frameAge = co_await frameAge_.seconds();
    if (!s.isAutoReconnecting() && s.hasRenderedAnyFrameInSession() && s.isShowingSession() &&
        !s.isHostBusyConflict() && !s.takenOverByPeerName() && s.activeHost() &&
        s.activeHost()->deviceId == hostId && frameAge > offlineFrameGapSeconds) {
        if (startAutoReconnect_) startAutoReconnect_(*s.activeHost());
    }
}

Task<> ViewerSessionEvents::runMidSessionOfflineWatch(std::weak_ptr<ViewerSessionEvents> weak,
                                                      std::string hostId, CancelToken token) {
    Timers* timers = nullptr;
    if (auto self = weak.lock()) timers = &self->timers_;
    if (!timers) co_return;
    co_await sleepFor(*timers, offlineWatchDelayMs, token);
    // Every condition again after each wait: the session may have moved on meanwhile.
    auto watching = [&](const std::shared_ptr<ViewerSessionEvents>& self) {
        const auto& s = self->state_;
        return !token.isCancelled() && s.isShowingSession() && s.activeHost() &&
               s.activeHost()->deviceId == hostId && !s.isAutoReconnecting() &&
               !s.isHostBusyConflict() && !s.takenOverByPeerName();
    };
    std::shared_ptr<LocalPairedDeviceStore> store;
    if (auto self = weak.lock(); self && watching(self) && self->hosts_)
        store = self->hosts_->store();
    if (!store) co_return;
    std::optional<PairedHostRecord> stored;
    try {
        stored = co_await withDeadline(store->host(hostId), *timers, callTimeoutMs);
    } catch (const std::exception& error) {
        runtimeLog(std::string("viewer offline watch store read failed: ") + error.what());
        co_return;
    }
    if (!stored || stored->lastKnownStatus != PresenceStateStatus::offline) co_return;
    double frameAge = 0;
    if (auto self = weak.lock()) frameAge = co_await self->frameAge_.seconds();
    auto self = weak.lock();
    if (!self || !watching(self) || frameAge <= offlineFrameGapSeconds) co_return;
    if (self->startAutoReconnect_) self->startAutoReconnect_(*stored);
}

std::string ViewerSessionEvents::endReasonText(SessionEndReason reason) {
    using R = SessionEndReason;
    const char* key = "";
    switch (reason) {
        case R::notPaired:
            key = "尚未与该 Mac 完成配对，请重新扫码配对。";
            break;
        case R::revoked:
            key = "这台设备已在 Mac 端被移除，如需使用请重新配对。";
            break;
        case R::paused:
            key = "Mac 当前已暂停接受远程连接。";
            break;
        case R::busy:
            key = "Mac 正与其他主控设备连接中，请稍后再试。";
            break;
        case R::denied:
            key = "Mac 端拒绝了本次连接请求。";
            break;
        case R::timeout:
            key = "连接等待超时，Mac 可能已离线或未响应确认弹窗。";
            break;
        case R::versionUnsupported:
            key = "应用版本过旧，请升级 Vantorix 后重试。";
            break;
        case R::permissionScreen:
            key = "Mac 端尚未开启「屏幕录制」权限，暂时无法共享画面。";
            break;
        case R::permissionInput:
            key = "Mac 端辅助功能权限不可用。";
            break;
        case R::noPath:
            key = "暂时连不上这台 Mac。请确认 Mac 已开机、已联网，稍后重试。";
            break;
        case R::relayDeclined:
            key = "连接已取消。";
            break;
        case R::relayNoQuota:
            key = "暂时连不上这台 Mac，请稍后重试。";
            break;
        case R::networkChanged:
            key = "网络发生切换导致连接中断，请点击重试。";
            break;
        case R::hostQuit:
            key = "Mac 端主动结束了本次远程会话。";
            break;
        case R::viewerClosed:
            key = "会话已断开。";
            break;
        case R::takenOver:
            key = "其他已配对设备已接管这台 Mac 的远程连接，当前会话已安全断开。";
            break;
        case R::internal:
            key = "建立会话时发生内部错误，请重试。";
            break;
    }
    return L10n::localized(key);
}

std::string ViewerSessionEvents::peerText(const std::string& text, std::size_t maxChars,
                                          std::string_view replacement) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size() && chars < maxChars) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xe  ? 3
                          : (b >> 3) == 0x1e ? 4
                                             : 0;
        if (len == 0 || i + len > text.size()) {
            ++i;
            continue;
        }
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        bool valid = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont >> 6) != 0x2) valid = false;
            c = (c << 6) | (cont & 0x3f);
        }
        static constexpr char32_t minOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || c < minOfLength[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
            ++i;
            continue;
        }
        if (!hiddenCodePoint(c)) {
            out.append(text, i, len);
            ++chars;
        } else if (!replacement.empty()) {
            out.append(replacement);
            ++chars;
        }
        i += len;
    }
    return out;
}

}  // namespace kx
