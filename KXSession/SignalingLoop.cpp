#include "KXSession/SignalingLoop.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/SleepFor.hpp"

namespace kx {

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

SignalingLoop::SignalingLoop(Executor& main, Timers& timers, std::string taskName,
                             FailureText failureText)
    : main_(main),
      timers_(timers),
      taskName_(std::move(taskName)),
      failureText_(std::move(failureText)) {}

void SignalingLoop::restartSignaling() {
    if (token_) token_->cancel();
    signalingDown(std::nullopt);
    auto old = std::exchange(current_, nullptr);
    currentURL_.reset();
    released();
    token_.emplace();
    spawnCatching(main_, runSignalingLoop(weak_from_this(), *token_, std::move(old)), taskName_);
}

Task<> SignalingLoop::stop() {
    auto self = shared_from_this();
    if (token_) token_->cancel();
    token_.reset();
    stopped();
    auto old = std::exchange(current_, nullptr);
    currentURL_.reset();
    released();
    if (old) co_await old->tearDown();
}

Task<> SignalingLoop::runSignalingLoop(std::weak_ptr<SignalingLoop> weak, CancelToken token,
                                       std::shared_ptr<SignalingConnection> old) {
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

        const std::string url = trimmed(self->serverURLString());
        std::optional<SignalingServerURL> parsed;
        try {
            parsed = SignalingServerURL::parse(url);
        } catch (const std::exception&) {
        }
        if (!parsed) {
            self->signalingDown(self->invalidURLText());
            co_return;
        }

        std::shared_ptr<SignalingConnection> connection = self->current_;
        if (!connection || self->currentURL_ != url) {
            if (auto replaced = std::exchange(self->current_, nullptr)) {
                self->currentURL_.reset();
                co_await replaced->tearDown();
                if (token.isCancelled()) co_return;
            }
            connection = co_await self->makeConnection(*parsed);
            if (token.isCancelled()) {
                co_await connection->tearDown();
                co_return;
            }
            self->current_ = connection;
            self->currentURL_ = url;
            self->adopted(connection);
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
        const FailureText failureText = self->failureText_;
        self.reset();

        std::optional<std::string> failure;
        try {
            co_await connection->connect();
        } catch (const std::exception& error) {
            failure = failureText ? failureText(error) : std::string(error.what());
        }
        if (failure) {
            if (auto loop = weak.lock()) loop->signalingDown(*failure);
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

void SignalingLoop::handleSignalingState(const std::weak_ptr<SignalingConnection>& connection,
                                         const std::shared_ptr<DisconnectSignal>& signal,
                                         const SignalingConnectionState& s) {
    auto conn = connection.lock();
    const bool isCurrent = conn && conn == current_;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SignalingConnectionState::Authenticated>) {
                if (isCurrent) authenticated(conn);
            } else if constexpr (std::is_same_v<T, SignalingConnectionState::Disconnected>) {
                if (isCurrent) signalingDown(std::nullopt);
                signal->signal();
            } else if constexpr (std::is_same_v<T, SignalingConnectionState::Failed>) {
                if (isCurrent) signalingDown(value.reason);
                signal->signal();
            }
        },
        s.value);
}

}  // namespace kx
