#pragma once
// SignalingClientLink: the WebSocket client of one server URL with what both applications'
// connection objects set up alike around it: the client built for the URL, the envelope router
// behind its message handler, the loop's state handler, the connect and the final disconnect.
// The router's steps to a pairing coordinator and to a session controller's inbox are here too.

#include <functional>
#include <memory>
#include <string>

#include "KXSession/SignalingConnectionState.hpp"
#include "KXSession/SignalingEnvelopeRouter.hpp"
#include "KXSession/SignalingServerURL.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class SignalingClientLink {
  public:
    // `settings` without the URL, which comes from `url`; `timers` runs on the continuous
    // clock. `stateHandlerTask` names the installing of the state handler in the log of
    // dropped errors.
    SignalingClientLink(std::shared_ptr<Executor> executor, Timers& timers,
                        WebSocketSignalingClient::Settings settings, const DeviceIdentity& identity,
                        const SignalingServerURL& url, std::string stateHandlerTask);

    const std::shared_ptr<WebSocketSignalingClient>& client() const { return client_; }

    // "wss://host:port/target" of a parsed URL (IPv6 literals in brackets).
    static std::string text(const SignalingServerURL& url);

    // Every incoming envelope goes to `router`, which the client's handler holds weakly.
    Task<> routeTo(const std::shared_ptr<SignalingEnvelopeRouter>& router);
    // Replaces the client's state handler. Posted to the client's executor ahead of any later
    // connect, which hops there after it.
    void setStateHandler(std::function<void(SignalingConnectionState)> handler);
    Task<> connect();
    // Clears both of the client's handlers and disconnects without telling the state handler.
    Task<> close();

  private:
    std::shared_ptr<Executor> executor_;
    std::shared_ptr<WebSocketSignalingClient> client_;
    std::string stateHandlerTask_;
};

namespace signalingrouting {

template <class Coordinator>
Task<> toPairing(std::weak_ptr<Coordinator> weak, WSEnvelope envelope) {
    if (auto coordinator = weak.lock()) co_await coordinator->handleEnvelope(std::move(envelope));
}

// The controller only queues the envelope in its inbox: nothing long holds the router.
template <class Controller>
Task<> toController(std::weak_ptr<Controller> weak, WSEnvelope envelope) {
    if (auto controller = weak.lock()) controller->receiveEnvelope(std::move(envelope));
    co_return;
}

}  // namespace signalingrouting

// The router's step into a pairing coordinator, held weakly.
template <class Coordinator>
SignalingEnvelopeRouter::Handler pairingStep(const std::shared_ptr<Coordinator>& coordinator) {
    return [weak = std::weak_ptr(coordinator)](WSEnvelope e) {
        return signalingrouting::toPairing(weak, std::move(e));
    };
}

// The router's step into a session controller's inbox, held weakly.
template <class Controller>
SignalingEnvelopeRouter::Handler controllerInboxStep(
    const std::shared_ptr<Controller>& controller) {
    return [weak = std::weak_ptr(controller)](WSEnvelope e) {
        return signalingrouting::toController(weak, std::move(e));
    };
}

}  // namespace kx
