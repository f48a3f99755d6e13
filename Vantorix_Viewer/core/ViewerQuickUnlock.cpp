#include "Vantorix_Viewer/core/ViewerQuickUnlock.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerCalls.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {
namespace {

using Load = MacUnlockCredentialLoadResult;

constexpr std::string_view noPasswordText = "尚未设置这台 Mac 的快捷解锁密码";

}  // namespace

ViewerQuickUnlock::ViewerQuickUnlock(ViewerAppState& state, Executor& main, Timers& timers,
                                     std::shared_ptr<ViewerCredentialStore> credentials)
    : state_(state), main_(main), timers_(timers), credentials_(std::move(credentials)) {}

bool ViewerQuickUnlock::canSendInput() const {
    return state_.activeGrants().access == AccessLevel::control && !state_.localViewOnlyOverride();
}

bool ViewerQuickUnlock::macLocked() const {
    const auto& hostState = state_.hostState();
    return hostState && hostState->screenLocked.value_or(false);
}

bool ViewerQuickUnlock::hostUnchanged(const std::string& hostId) const {
    return state_.activeHost() && state_.activeHost()->deviceId == hostId;
}

void ViewerQuickUnlock::setError(std::string_view key) {
    state_.setQuickUnlockErrorMessage(L10n::localized(key));
}

Task<> ViewerQuickUnlock::requestQuickUnlock(bool automatic) {
    auto self = shared_from_this();
    auto& s = state_;
    if (!s.activeHost() || !s.isShowingSession() || !macLocked() || !canSendInput() ||
        s.isQuickUnlockInFlight() || s.isAuthenticatingQuickUnlock())
        co_return;
    const PairedHostRecord host = *s.activeHost();
    if (!s.savedUnlockHostIds().contains(host.deviceId)) {
        if (!automatic) {
            setError(noPasswordText);
            s.setQuickUnlockNeedsPasswordUpdate(true);
        }
        co_return;
    }
    s.setIsAuthenticatingQuickUnlock(true);
    s.setQuickUnlockErrorMessage(std::nullopt);
    s.setQuickUnlockNeedsPasswordUpdate(false);
    const std::uint64_t epoch = s.sessionEpoch;

    // A sheet or a store that breaks counts as a failed check, never as one still running.
    Load result = Load::of(Load::Case::failed);
    try {
        result = co_await credentials_->loadPrimaryWithSinglePrompt(
            host.deviceId, L10n::format("验证身份以解锁「%@」", {host.name}));
    } catch (const std::exception&) {
        result = Load::of(Load::Case::failed);
    }

    s.setIsAuthenticatingQuickUnlock(false);
    if (!s.isShowingSession() || !hostUnchanged(host.deviceId) || s.sessionEpoch != epoch)
        co_return;
    switch (result.kind()) {
        case Load::Case::notFound: {
            auto saved = s.savedUnlockHostIds();
            saved.erase(host.deviceId);
            s.setSavedUnlockHostIds(std::move(saved));
            if (!automatic) {
                setError(noPasswordText);
                s.setQuickUnlockNeedsPasswordUpdate(true);
            }
            break;
        }
        case Load::Case::cancelled:
            break;
        case Load::Case::failed:
            if (!automatic) setError("身份验证未通过，请重试");
            break;
        case Load::Case::loaded:
            if (macLocked() && canSendInput())
                co_await sendUnlockPassword(Wiped<std::string>(std::string(result.password())));
            break;
    }
}

Task<bool> ViewerQuickUnlock::save(Wiped<std::string> password, std::string hostId) {
    if (password.value.empty()) co_return false;
    if (!co_await credentials_->savePassword(std::move(password), hostId)) co_return false;
    auto saved = state_.savedUnlockHostIds();
    saved.insert(hostId);
    state_.setSavedUnlockHostIds(std::move(saved));
    state_.setQuickUnlockErrorMessage(std::nullopt);
    state_.setQuickUnlockNeedsPasswordUpdate(false);
    co_return true;
}

Task<bool> ViewerQuickUnlock::saveQuickUnlockPassword(std::string password, PairedHostRecord host) {
    auto self = shared_from_this();
    co_return co_await save(Wiped<std::string>(std::move(password)), host.deviceId);
}

Task<> ViewerQuickUnlock::clearQuickUnlockPassword(PairedHostRecord host) {
    auto self = shared_from_this();
    co_await credentials_->deletePassword(host.deviceId);
    auto saved = state_.savedUnlockHostIds();
    saved.erase(host.deviceId);
    state_.setSavedUnlockHostIds(std::move(saved));
    if (hostUnchanged(host.deviceId)) {
        state_.setQuickUnlockErrorMessage(std::nullopt);
        state_.setQuickUnlockNeedsPasswordUpdate(false);
    }
}

Task<bool> ViewerQuickUnlock::saveQuickUnlockPasswordAndUnlock(std::string password) {
    auto self = shared_from_this();
    Wiped<std::string> typed(std::move(password));
    auto& s = state_;
    if (!s.activeHost() || typed.value.empty()) co_return false;
    const std::string hostId = s.activeHost()->deviceId;
    const std::uint64_t epoch = s.sessionEpoch;
    Wiped<std::string> toSend(std::string(typed.value));
    if (!co_await save(std::move(typed), hostId)) {
        setError("保存密码失败，请重试");
        co_return false;
    }
    // The save was awaited: the password goes only to the host it was typed for.
    if (hostUnchanged(hostId) && s.sessionEpoch == epoch && macLocked() && canSendInput()) {
        s.setHasAutoPromptedUnlockInCurrentLockCycle(true);
        co_await sendUnlockPassword(std::move(toSend));
    }
    co_return true;
}

Task<> ViewerQuickUnlock::sendUnlockPassword(Wiped<std::string> password) {
    auto self = shared_from_this();
    auto& s = state_;
    auto controller = s.sessionController();
    if (!controller || !macLocked() || !canSendInput()) co_return;
    s.setIsQuickUnlockInFlight(true);
    s.setQuickUnlockErrorMessage(std::nullopt);
    s.setQuickUnlockNeedsPasswordUpdate(false);
    const std::uint64_t epoch = s.sessionEpoch;
    bool sent = false;
    try {
        sent = co_await withDeadline(controller->sendUnlockScreen(std::move(password)), timers_,
                                     viewerCallTimeoutMs);
    } catch (const std::exception&) {
        sent = false;
    }
    // The session ended meanwhile: its end already cleared the attempt.
    if (s.sessionEpoch != epoch || controller != s.sessionController()) co_return;
    if (sent) {
        cancelTask(s.quickUnlockTimeoutTask);
        CancelToken token;
        s.quickUnlockTimeoutTask = token;
        spawnCatching(main_, resultTimeout(weak_from_this(), &timers_, token),
                      "viewer quick unlock timeout");
    } else {
        s.setIsQuickUnlockInFlight(false);
        setError("当前无法发送解锁请求，请稍后再试");
    }
}

Task<> ViewerQuickUnlock::resultTimeout(std::weak_ptr<ViewerQuickUnlock> weak, Timers* timers,
                                        CancelToken token) {
    co_await sleepFor(*timers, resultTimeoutMs, token);
    if (token.isCancelled()) co_return;
    auto self = weak.lock();
    if (!self || !self->state_.isQuickUnlockInFlight()) co_return;
    self->state_.setIsQuickUnlockInFlight(false);
    self->setError("解锁超时，请确认 Mac 端为最新版本或手动输入密码");
}

void ViewerQuickUnlock::scheduleAutoUnlockPrompt() {
    auto& s = state_;
    if (!s.isShowingSession() || !macLocked() || !canSendInput() || !s.autoPromptQuickUnlock() ||
        !(s.firstFrameMs() || s.inputReadyMs()) || s.isAppLocked() || s.isQuickUnlockInFlight() ||
        s.isAuthenticatingQuickUnlock() || s.hasAutoPromptedUnlockInCurrentLockCycle() ||
        !s.activeHost() || !s.savedUnlockHostIds().contains(s.activeHost()->deviceId))
        return;
    s.setHasAutoPromptedUnlockInCurrentLockCycle(true);
    cancelTask(s.autoUnlockPromptTask);
    CancelToken token;
    s.autoUnlockPromptTask = token;
    spawnCatching(main_, autoPrompt(weak_from_this(), s.activeHost()->deviceId, &timers_, token),
                  "viewer quick unlock prompt");
}

Task<> ViewerQuickUnlock::autoPrompt(std::weak_ptr<ViewerQuickUnlock> weak, std::string hostId,
                                     Timers* timers, CancelToken token) {
    co_await sleepFor(*timers, autoPromptDelayMs, token);
    if (token.isCancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    const auto& s = self->state_;
    if (!s.isShowingSession() || !self->hostUnchanged(hostId) || !self->macLocked() ||
        !self->canSendInput() || s.isAppLocked())
        co_return;
    co_await self->requestQuickUnlock(true);
}

void ViewerQuickUnlock::applyHostState(const ControlHostState& hostState) {
    if (!hostState.screenLocked) return;
    if (*hostState.screenLocked) {
        scheduleAutoUnlockPrompt();
        return;
    }
    auto& s = state_;
    cancelTask(s.autoUnlockPromptTask);
    cancelTask(s.quickUnlockTimeoutTask);
    s.setIsQuickUnlockInFlight(false);
    s.setQuickUnlockErrorMessage(std::nullopt);
    s.setQuickUnlockNeedsPasswordUpdate(false);
    s.setHasAutoPromptedUnlockInCurrentLockCycle(false);
}

ViewerQuickUnlock::ResultText ViewerQuickUnlock::failureText(
    const std::optional<std::string>& reason) {
    if (reason == "view_only") return {L10n::localized("当前为仅查看模式，无法解锁 Mac"), false};
    if (reason == "accessibility_missing")
        return {L10n::localized("Mac 尚未开启辅助功能权限，无法自动解锁"), false};
    if (reason == "busy" || reason == "cooldown")
        return {L10n::localized("正在处理解锁，请稍候再试"), false};
    return {L10n::localized("解锁未成功，请确认 Mac 登录密码是否正确"), true};
}

void ViewerQuickUnlock::applyUnlockResult(const ControlUnlockScreenResult& result) {
    auto& s = state_;
    cancelTask(s.quickUnlockTimeoutTask);
    s.setIsQuickUnlockInFlight(false);
    if (result.ok) {
        s.setQuickUnlockErrorMessage(std::nullopt);
        s.setQuickUnlockNeedsPasswordUpdate(false);
        return;
    }
    auto failure = failureText(result.reason);
    s.setQuickUnlockErrorMessage(std::move(failure.text));
    s.setQuickUnlockNeedsPasswordUpdate(failure.needsPasswordUpdate);
}

void ViewerQuickUnlock::sessionEnded() {
    auto& s = state_;
    cancelTask(s.autoUnlockPromptTask);
    cancelTask(s.quickUnlockTimeoutTask);
    s.setIsQuickUnlockInFlight(false);
}

}  // namespace kx
