#include "Vantorix_Viewer/core/ViewerSignalingLoop.hpp"

#include <algorithm>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerText.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

ViewerSignalingLoop::ViewerSignalingLoop(ViewerAppState& state, Executor& main, Timers& timers,
                                         ViewerSignalingConnectionFactory factory,
                                         std::shared_ptr<ViewerHostList> hosts)
    : state_(state),
      main_(main),
      timers_(timers),
      factory_(std::move(factory)),
      hosts_(std::move(hosts)) {}

void ViewerSignalingLoop::restartSignaling() {
    if (token_) token_->cancel();
    updateSignalingBanner(false);
    auto old = std::exchange(current_, nullptr);
    currentURL_.reset();
    state_.setSessionController(nullptr);
    state_.setTransport(nullptr);
    token_.emplace();
    spawnCatching(main_, runSignalingLoop(weak_from_this(), *token_, std::move(old)),
                  "viewer signaling loop");
}

Task<> ViewerSignalingLoop::stop() {
    auto self = shared_from_this();
    if (token_) token_->cancel();
    token_.reset();
    if (bannerToken_) bannerToken_->cancel();
    bannerToken_.reset();
    state_.setSignalingConnected(false);
    auto old = std::exchange(current_, nullptr);
    currentURL_.reset();
    state_.setSessionController(nullptr);
    state_.setTransport(nullptr);
    if (old) co_await old->tearDown();
}

Task<> ViewerSignalingLoop::appStep(std::weak_ptr<ViewerHostList> hosts, WSEnvelope envelope) {
    if (auto list = hosts.lock()) list->queueSignalingMessage(envelope);
    co_return;
}

Task<> ViewerSignalingLoop::runSignalingLoop(std::weak_ptr<ViewerSignalingLoop> weak,
                                             CancelToken token,
                                             std::shared_ptr<ViewerSignalingConnection> old) {
    // The previous loop's objects end before this loop connects anything.
    if (old) co_await old->tearDown();
    old.reset();
    std::int64_t retrySeconds = firstRetrySeconds;
    std::int64_t lastWait = 0;
    bool first = true;
    for (;;) {
        if (token.isCancelled()) co_return;
        if (!first) retrySeconds = std::min(2 * lastWait, maxRetrySeconds);
        first = false;
        auto self = weak.lock();
        if (!self) co_return;
        ViewerAppState& state = self->state_;

        const std::string url = ViewerText::trimmed(state.serverURLString());
        std::optional<SignalingServerURL> parsed;
        try {
            parsed = SignalingServerURL::parse(url);
        } catch (const std::exception&) {
        }
        if (!parsed) {
            self->updateSignalingBanner(false);
            state.setLastSignalingError(L10n::localized("网络连接失败，请检查网络后重试。"));
            co_return;
        }

        std::shared_ptr<ViewerSignalingConnection> connection = self->current_;
        if (!connection || self->currentURL_ != url) {
            if (auto replaced = std::exchange(self->current_, nullptr)) {
                self->currentURL_.reset();
                co_await replaced->tearDown();
                if (token.isCancelled()) co_return;
            }
            connection = self->factory_(*parsed);
            std::weak_ptr<ViewerHostList> hosts = self->hosts_;
            co_await connection->wire(
                [hosts](WSEnvelope envelope) { return appStep(hosts, std::move(envelope)); });
            if (token.isCancelled()) {
                co_await connection->tearDown();
                co_return;
            }
            self->current_ = connection;
            self->currentURL_ = url;
            state.setTransport(connection);
            state.setPairingCoordinator(connection->pairing());
            state.setSessionController(connection->controller());
        }

        auto signal = std::make_shared<ViewerDisconnectSignal>();
        connection->setStateHandler([weak, wconn = std::weak_ptr(connection), signal,
                                     main = &self->main_](SignalingConnectionState s) {
            main->post([weak, wconn, signal, s] {
                if (auto loop = weak.lock()) {
                    loop->handleSignalingState(wconn, signal, s);
                } else if (!std::holds_alternative<SignalingConnectionState::Authenticated>(
                               s.value) &&
                           !std::holds_alternative<SignalingConnectionState::Connecting>(s.value)) {
                    signal->signal();
                }
            });
        });
        Executor* main = &self->main_;
        Timers* timers = &self->timers_;
        self.reset();

        std::optional<std::string> failure;
        try {
            co_await connection->connect();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            if (auto loop = weak.lock()) {
                loop->updateSignalingBanner(false);
                loop->state_.setLastSignalingError(*failure);
            }
            lastWait = retrySeconds;
            if (token.isCancelled() || weak.expired()) co_return;
            co_await sleepFor(*timers, retrySeconds * 1000, token);
            continue;
        }
        if (auto loop = weak.lock()) co_await loop->afterConnect(connection);
        co_await signal->wait(token, *main);
        lastWait = 2;
        if (token.isCancelled() || weak.expired()) co_return;
        co_await sleepFor(*timers, 2000, token);
    }
}

bool ViewerSignalingLoop::sessionLostWhileSignalingWasDown(const ViewerAppState& state,
                                                           bool controllerHasSession) {
    return !controllerHasSession && state.isShowingSession() && state.activeHost() &&
           state.hasRenderedAnyFrameInSession() && !state.isManualConnectStarting() &&
           !state.autoResumeTask && !state.sessionErrorText() && !state.isHostBusyConflict() &&
           !state.takenOverByPeerName();
}

Task<> ViewerSignalingLoop::afterConnect(std::shared_ptr<ViewerSignalingConnection> connection) {
    auto self = shared_from_this();
    co_await hosts_->subscribePresence();
    if (connection != current_) co_return;
    const bool hasSession = (co_await connection->controller()->activeSessionId()).has_value();
    if (connection != current_) co_return;
    if (sessionLostWhileSignalingWasDown(state_, hasSession) && autoReconnect_)
        autoReconnect_(*state_.activeHost());
}

void ViewerSignalingLoop::handleSignalingState(
    const std::weak_ptr<ViewerSignalingConnection>& connection,
    const std::shared_ptr<ViewerDisconnectSignal>& signal, const SignalingConnectionState& s) {
    auto conn = connection.lock();
    const bool isCurrent = conn && conn == current_;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SignalingConnectionState::Authenticated>) {
                if (!isCurrent) return;
                updateSignalingBanner(true);
                state_.setLastSignalingError(std::nullopt);
                spawnCatching(main_, conn->controller()->handleSignalingReconnected(),
                              "viewer signaling reconnected");
                if (!state_.isShowingSession() && !state_.pairedHosts().empty())
                    prewarmConnection();
            } else if constexpr (std::is_same_v<T, SignalingConnectionState::Disconnected>) {
                if (isCurrent) updateSignalingBanner(false);
                signal->signal();
            } else if constexpr (std::is_same_v<T, SignalingConnectionState::Failed>) {
                if (isCurrent) {
                    updateSignalingBanner(false);
                    state_.setLastSignalingError(value.reason);
                }
                signal->signal();
            }
        },
        s.value);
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
    spawnCatching(main_, bannerDebounce(weak_from_this(), *bannerToken_), "viewer banner");
}

Task<> ViewerSignalingLoop::bannerDebounce(std::weak_ptr<ViewerSignalingLoop> weak,
                                           CancelToken token) {
    Timers* timers = nullptr;
    if (auto self = weak.lock()) timers = &self->timers_;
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
    spawnCatching(main_, controller->preprobeLocalNetwork(), "viewer prewarm");
}

}  // namespace kx
