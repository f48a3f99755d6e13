#include "Vantorix_Host/HostSignalingLoop.hpp"

#include <algorithm>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/WebSocketSignalingClientError.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

// What the owner reads when a connect fails: what went wrong and what to do. The typed error
// goes to the diagnostics log.
std::string failureSentence(const WebSocketSignalingClientError& error) {
    using namespace signalingclient;
    if (const auto* e = error.as<ConnectionFailed>())
        return "cannot reach the signaling server: " + e->reason +
               "; check that it runs and that its address is right (the host tries again)";
    if (const auto* e = error.as<AuthenticationFailed>())
        return "the signaling server refused this host's login (" + e->reason +
               "); check the server's address";
    if (const auto* e = error.as<ProtocolError>())
        return "the signaling server's answer is not understood (" + e->reason +
               "); check that the address leads to a Vantorix signaling server";
    if (const auto* e = error.as<InvalidServerURL>())
        return "the signaling server address " + e->url + " cannot be used (" + e->reason +
               "); give wss://HOST[:PORT][/PATH], or ws:// to a loopback host";
    return "the connection to the signaling server was lost (the host tries again)";
}

}  // namespace
namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

}  // namespace

void DisconnectSignal::signal() {
    bool resume = false;
    {
        std::lock_guard guard(lock_);
        if (signaled_) return;
        signaled_ = true;
        resume = waiting_;
    }
    if (resume) waiter_.resume(true);
}

Task<> DisconnectSignal::wait(CancelToken token, Executor& main) {
    auto self = shared_from_this();
    if (token.isCancelled()) co_return;
    {
        std::lock_guard guard(lock_);
        if (signaled_) co_return;
        waiting_ = true;
    }
    const auto callback = token.onCancel([weak = weak_from_this(), &main] {
        main.post([weak] {
            if (auto signal = weak.lock()) signal->signal();
        });
    });
    co_await waiter_.wait();
    token.removeCallback(callback);
}

HostSignalingLoop::HostSignalingLoop(HostAppState& state, Executor& main, Timers& timers,
                                     HostSignalingConnectionFactory factory,
                                     ScreenLockedCheck screenLocked)
    : state_(state),
      main_(main),
      timers_(timers),
      factory_(std::move(factory)),
      screenLocked_(std::move(screenLocked)) {}

void HostSignalingLoop::restartSignaling() {
    if (token_) token_->cancel();
    state_.setSignalingConnected(false);
    token_.emplace();
    auto old = std::exchange(current_, nullptr);
    currentURL_.reset();
    spawnCatching(main_, runSignalingLoop(weak_from_this(), *token_, std::move(old)),
                  "signaling loop");
}

Task<> HostSignalingLoop::stop() {
    auto self = shared_from_this();
    if (token_) token_->cancel();
    token_.reset();
    state_.setSignalingConnected(false);
    auto old = std::exchange(current_, nullptr);
    currentURL_.reset();
    if (old) co_await old->tearDown();
}

Task<> HostSignalingLoop::runSignalingLoop(std::weak_ptr<HostSignalingLoop> weak, CancelToken token,
                                           std::shared_ptr<HostSignalingConnection> old) {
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
        HostAppState& state = self->state_;

        const std::string url = trimmed(state.serverURLString());
        std::optional<SignalingServerURL> parsed;
        try {
            parsed = SignalingServerURL::parse(url);
        } catch (const std::exception&) {
        }
        if (!parsed) {
            state.setSignalingConnected(false);
            state.setLastSignalingError(L10n::localized("无法联网"));
            co_return;
        }

        std::shared_ptr<HostSignalingConnection> connection = self->current_;
        if (!connection || self->currentURL_ != url) {
            if (auto replaced = std::exchange(self->current_, nullptr)) {
                self->currentURL_.reset();
                co_await replaced->tearDown();
                if (token.isCancelled()) co_return;
            }
            connection = self->factory_(*parsed);
            co_await connection->wire();
            if (token.isCancelled()) {
                co_await connection->tearDown();
                co_return;
            }
            self->current_ = connection;
            self->currentURL_ = url;
        }

        auto signal = std::make_shared<DisconnectSignal>();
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
        } catch (const WebSocketSignalingClientError& error) {
            KXSessionDiagnostics::shared().log(std::string("signaling connect failed: ") +
                                               error.what());
            failure = failureSentence(error);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (failure) {
            if (auto loop = weak.lock()) {
                loop->state_.setSignalingConnected(false);
                loop->state_.setLastSignalingError(*failure);
            }
            lastWait = retrySeconds;
            if (token.isCancelled()) co_return;
            if (weak.expired()) co_return;
            co_await sleepFor(*timers, retrySeconds * 1000, token);
            continue;
        }
        if (auto loop = weak.lock()) co_await loop->pushSituation(connection);
        co_await signal->wait(token, *main);
        lastWait = 2;
        if (token.isCancelled() || weak.expired()) co_return;
        co_await sleepFor(*timers, 2000, token);
    }
}

void HostSignalingLoop::handleSignalingState(
    const std::weak_ptr<HostSignalingConnection>& connection,
    const std::shared_ptr<DisconnectSignal>& signal, const SignalingConnectionState& s) {
    auto conn = connection.lock();
    const bool isCurrent = conn && conn == current_;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SignalingConnectionState::Authenticated>) {
                if (!isCurrent) return;
                state_.setSignalingConnected(true);
                state_.setLastSignalingError(std::nullopt);
                conn->controller().signalingDidReconnect();
            } else if constexpr (std::is_same_v<T, SignalingConnectionState::Disconnected>) {
                if (isCurrent) state_.setSignalingConnected(false);
                signal->signal();
            } else if constexpr (std::is_same_v<T, SignalingConnectionState::Failed>) {
                if (isCurrent) {
                    state_.setSignalingConnected(false);
                    state_.setLastSignalingError(value.reason);
                }
                signal->signal();
            }
        },
        s.value);
}

Task<> HostSignalingLoop::pushSituation(std::shared_ptr<HostSignalingConnection> connection) {
    auto self = shared_from_this();
    auto& controller = connection->controller();
    co_await controller.startPreprobeLoop();
    co_await controller.setPaused(state_.isPaused());
    co_await controller.setMicDriverStatus(state_.audioDriverStatus());
    co_await controller.setPermissions(
        state_.screenPermission() == ScreenCapturePermissionState::authorized,
        state_.accessibilityGranted());
    const bool locked = screenLocked_ ? co_await screenLocked_() : state_.isMacScreenLocked();
    state_.setIsMacScreenLocked(locked);
    co_await controller.setScreenLocked(locked);
    if (!state_.displays().empty())
        co_await controller.setDisplays(state_.displays(), state_.activeDisplayId());
}

}  // namespace kx
