/*
 * Wraps one WebSocket client for one server URL and runs its life from construction to shutdown.
 * The URL is turned into text and put into the settings before the client is built. Incoming
 * envelopes then pass through the message handler to the router, and connection states to the
 * caller's handler. Closing detaches both handlers before it disconnects.
 */
#include "KXSession/SignalingClientLink.hpp"

#include <utility>

namespace kx {

namespace {

std::shared_ptr<WebSocketSignalingClient> makeClient(std::shared_ptr<Executor> executor,
                                                     Timers& timers,
                                                     WebSocketSignalingClient::Settings settings,
                                                     const DeviceIdentity& identity,
                                                     const SignalingServerURL& url) {
    settings.serverURL = SignalingClientLink::text(url);
    return std::make_shared<WebSocketSignalingClient>(
        std::move(executor), timers, settings, identity, systemWallClock(), timers.steadyClock());
}

}  // namespace

// The executor is copied into its member first and moved into the client after that; the member
// order in the class makes this work, so it must not be swapped.
SignalingClientLink::SignalingClientLink(std::shared_ptr<Executor> executor, Timers& timers,
                                         WebSocketSignalingClient::Settings settings,
                                         const DeviceIdentity& identity,
                                         const SignalingServerURL& url,
                                         std::string stateHandlerTask)
    : executor_(executor),
      client_(makeClient(std::move(executor), timers, std::move(settings), identity, url)),
      stateHandlerTask_(std::move(stateHandlerTask)) {}

std::string SignalingClientLink::text(const SignalingServerURL& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return std::string(url.secure ? "wss://" : "ws://") + host + ":" + std::to_string(url.port) +
           url.target;
}

Task<> SignalingClientLink::routeTo(const std::shared_ptr<SignalingEnvelopeRouter>& router) {
    return client_->setMessageHandler([weak = std::weak_ptr(router)](const WSEnvelope& e) {
        if (auto held = weak.lock()) held->routeSignalingMessage(e);
    });
}

void SignalingClientLink::setStateHandler(std::function<void(SignalingConnectionState)> handler) {
    // Installing the handler is asynchronous, so it is spawned and this call returns at once. An
    // empty handler is accepted and states are then ignored.
    spawnCatching(*executor_,
                  client_->setStateHandler(
                      [handler = std::move(handler)](const SignalingConnectionState& state) {
                          if (handler) handler(state);
                      }),
                  stateHandlerTask_);
}

Task<> SignalingClientLink::connect() {
    co_await client_->connect();
}

Task<> SignalingClientLink::close() {
    // A local reference keeps the client alive across the three awaits, even if this link is
    // destroyed meanwhile.
    auto client = client_;
    co_await client->setMessageHandler({});
    co_await client->setStateHandler({});
    co_await client->disconnect(false);
}

}  // namespace kx
