#include "Vantorix_Viewer/core/ViewerPairing.hpp"

#include "KXSession/PairingError.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

std::string pairingErrorText(const std::exception& error) {
    const auto* pairingError = dynamic_cast<const PairingError*>(&error);
    if (!pairingError) return error.what();
    if (const auto* e = pairingError->as<pairing::VerificationFailed>())
        return L10n::format("安全核对校验失败：%@", {e->text});
    if (const auto* e = pairingError->as<pairing::TransportError>())
        return L10n::format("通信错误：%@", {e->text});
    if (pairingError->is<pairing::InvalidQRCode>())
        return L10n::localized("无法识别该二维码，请扫描 Mac 端显示的 Vantorix 配对码。");
    if (pairingError->is<pairing::InviteExpired>()) return L10n::localized("配对邀请已过期。");
    if (pairingError->is<pairing::CodeNotFound>())
        return L10n::localized("配对码不存在或已过期，请在 Mac 上刷新后重试。");
    if (pairingError->is<pairing::NoActiveInvite>()) return L10n::localized("没有活跃的配对流程。");
    if (pairingError->is<pairing::Rejected>()) return L10n::localized("Mac 端拒绝了本次配对。");
    if (pairingError->is<pairing::Timeout>()) return L10n::localized("配对等待超时。");
    return error.what();
}

ViewerPairing::ViewerPairing(ViewerAppState& state, Executor& main, Timers& timers,
                             std::shared_ptr<ViewerHostList> hosts)
    : state_(state), main_(main), timers_(timers), hosts_(std::move(hosts)) {}

Task<> ViewerPairing::pairWithLink(std::string uri) {
    return pair(Mode::link, std::move(uri));
}

Task<> ViewerPairing::pairWithCode(std::string code) {
    return pair(Mode::code, std::move(code));
}

void ViewerPairing::cancelPairing() {
    if (!attempt_) return;
    attempt_->cancel();
    *silenced_ = true;
    spawnCatching(main_, endAttempt(attemptPort_), "viewer pairing cancel");
}

Task<> ViewerPairing::endAttempt(std::shared_ptr<ViewerPairingPort> port) {
    if (port) co_await port->cancel();
}

Task<> ViewerPairing::deadline(std::weak_ptr<ViewerPairing> weak,
                               std::shared_ptr<ViewerPairingPort> port,
                               std::shared_ptr<bool> timedOut, Timers* timers, CancelToken token) {
    if (!co_await sleepFor(*timers, waitLimitMs, token)) co_return;
    if (weak.expired()) co_return;
    *timedOut = true;
    co_await port->cancel();
}

Task<> ViewerPairing::pair(Mode mode, std::string input) {
    auto self = shared_from_this();
    auto port = state_.pairingCoordinator();
    if (!port || !state_.signalingConnected()) {
        state_.setPairingError(L10n::localized("网络未连接"));
        co_return;
    }
    if (state_.isPairingBusy()) co_return;  // one attempt at a time
    if (state_.identityError()) {
        state_.setPairingError(*state_.identityError());
        co_return;
    }
    state_.setIsPairingBusy(true);
    state_.setPairingError(std::nullopt);
    state_.setRecentlyPairedHost(std::nullopt);

    CancelToken token;
    attempt_ = token;
    attemptPort_ = port;
    auto silenced = std::make_shared<bool>(false);
    silenced_ = silenced;
    auto timedOut = std::make_shared<bool>(false);
    spawnCatching(main_, deadline(weak_from_this(), port, timedOut, &timers_, token),
                  "viewer pairing deadline");

    std::optional<PairedHostRecord> paired;
    std::optional<std::string> failure;
    try {
        PendingViewerPairingConfirmation pending =
            mode == Mode::link ? co_await port->startQRPairing(std::move(input))
                               : co_await port->startCodePairing(std::move(input));
        if (!token.isCancelled()) state_.setPendingPairing(std::move(pending));
        paired = co_await port->awaitHostConfirmAndFinish();
    } catch (const std::exception& error) {
        failure = *timedOut ? pairingErrorText(PairingError(pairing::Timeout{}))
                            : pairingErrorText(error);
    }
    token.cancel();  // ends the deadline
    const bool current = attempt_ && !*silenced;
    if (attempt_ && silenced_ == silenced) {
        attempt_.reset();
        attemptPort_.reset();
    }
    state_.setPendingPairing(std::nullopt);
    if (paired && current) {
        state_.setRecentlyPairedHost(*paired);
        state_.setSelectedHostId(paired->deviceId);
        co_await hosts_->reloadHosts();
        co_await hosts_->subscribePresence();
    } else if (paired) {
        co_await hosts_->reloadHosts();  // stored before the dialog closed: listed all the same
    } else if (failure && current) {
        state_.setPairingError(*failure);
    }
    state_.setIsPairingBusy(false);
}

}  // namespace kx
