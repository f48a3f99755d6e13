#include "Vantorix_Viewer/core/ViewerSignalingLoop.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

ViewerSignalingLoop::ViewerSignalingLoop(ViewerAppState& state, Executor& main, Timers& timers,
                                         ViewerSignalingConnectionFactory factory,
                                         std::shared_ptr<ViewerHostList> hosts)
    : SignalingLoop(main, timers, "viewer signaling loop"),
      state_(state),
      factory_(std::move(factory)),
      hosts_(std::move(hosts)) {}

std::weak_ptr<ViewerSignalingLoop> ViewerSignalingLoop::weakSelf() {
    return std::static_pointer_cast<ViewerSignalingLoop>(weak_from_this().lock());
}

std::string ViewerSignalingLoop::serverURLString() const {
    return state_.serverURLString();
}

std::string ViewerSignalingLoop::invalidURLText() const {
    return L10n::localized("网络连接失败，请检查网络后重试。");
}

Task<> ViewerSignalingLoop::appStep(std::weak_ptr<ViewerHostList> hosts, WSEnvelope envelope) {
    if (auto list = hosts.lock()) list->queueSignalingMessage(envelope);
    co_return;
}

Task<std::shared_ptr<SignalingConnection>> ViewerSignalingLoop::makeConnection(
    SignalingServerURL url) {
    std::shared_ptr<ViewerSignalingConnection> connection = factory_(url);
    std::weak_ptr<ViewerHostList> hosts = hosts_;
    co_await connection->wire(
        [hosts](WSEnvelope envelope) { return appStep(hosts, std::move(envelope)); });
    co_return connection;
}

void ViewerSignalingLoop::adopted(const std::shared_ptr<SignalingConnection>& adopted) {
    const auto connection = std::static_pointer_cast<ViewerSignalingConnection>(adopted);
    state_.setTransport(connection);
    state_.setPairingCoordinator(connection->pairing());
    state_.setSessionController(connection->controller());
}

void ViewerSignalingLoop::released() {
    state_.setSessionController(nullptr);
    state_.setTransport(nullptr);
}

void ViewerSignalingLoop::signalingDown(std::optional<std::string> error) {
    updateSignalingBanner(false);
    if (error) state_.setLastSignalingError(*error);
}

void ViewerSignalingLoop::stopped() {
    if (bannerToken_) bannerToken_->cancel();
    bannerToken_.reset();
    state_.setSignalingConnected(false);
}

bool ViewerSignalingLoop::sessionLostWhileSignalingWasDown(const ViewerAppState& state,
                                                           bool controllerHasSession) {
    return !controllerHasSession && state.isShowingSession() && state.activeHost() &&
           state.hasRenderedAnyFrameInSession() && !state.isManualConnectStarting() &&
           !state.autoResumeTask && !state.sessionErrorText() && !state.isHostBusyConflict() &&
           !state.takenOverByPeerName();
}

Task<> ViewerSignalingLoop::afterConnect(std::shared_ptr<SignalingConnection> connected) {
    auto self = shared_from_this();
    const auto connection = std::static_pointer_cast<ViewerSignalingConnection>(connected);
    co_await hosts_->subscribePresence();
    if (connection != current()) co_return;
    const bool hasSession = (co_await connection->controller()->activeSessionId()).has_value();
    if (connection != current()) co_return;
    if (sessionLostWhileSignalingWasDown(state_, hasSession) && autoReconnect_)
        autoReconnect_(*state_.activeHost());
}

void ViewerSignalingLoop::authenticated(const std::shared_ptr<SignalingConnection>& connection) {
    updateSignalingBanner(true);
    state_.setLastSignalingError(std::nullopt);
    spawnCatching(mainExecutor(),
                  std::static_pointer_cast<ViewerSignalingConnection>(connection)
                      ->controller()
                      ->handleSignalingReconnected(),
                  "viewer signaling reconnected");
    if (!state_.isShowingSession() && !state_.pairedHosts().empty()) prewarmConnection();
}

void ViewerSignalingLoop::updateSignalingBanner(bool connected) {
    state_.setSignalingConnected(connected);
    if (connected) {
        if (bannerToken_) bannerToken_->cancel();
        bannerToken_.reset();
        state_.setShowSignalingDisconnectedBanner(false);
        return;
    }
    if (state_.showSignalingDisconnectedBanner() || bannerToken_) return;
    bannerToken_.emplace();
    spawnCatching(mainExecutor(), bannerDebounce(weakSelf(), *bannerToken_), "viewer banner");
}

Task<> ViewerSignalingLoop::bannerDebounce(std::weak_ptr<ViewerSignalingLoop> weak,
                                           CancelToken token) {
    Timers* timers = nullptr;
    if (auto self = weak.lock()) timers = &self->loopTimers();
    if (!timers) co_return;
    co_await sleepFor(*timers, bannerDelayMs, token);
    auto self = weak.lock();
    if (!self || token.isCancelled()) co_return;
    self->bannerToken_.reset();
    if (!self->state_.signalingConnected()) self->state_.setShowSignalingDisconnectedBanner(true);
}

void ViewerSignalingLoop::prewarmConnection() {
    auto controller = state_.sessionController();
    if (!state_.signalingConnected() || state_.isShowingSession() || !controller) return;
    spawnCatching(mainExecutor(), controller->preprobeLocalNetwork(), "viewer prewarm");
}

}  // namespace kx
