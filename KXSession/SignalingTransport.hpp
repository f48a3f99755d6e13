#pragma once
// SignalingTransport: a signaling connection as the pairing coordinators and session
// controllers see it. Implemented by WebSocketSignalingClient (the server) and
// LoopbackSignalingTransport (an in-process bus). Implementations are actors: the
// asynchronous members run on the implementation's executor.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/SignalingConnectionBodies.hpp"
#include "protocol/WSEnvelope.hpp"
#include "protocol/WSMessageBody.hpp"
#include "runtime/Task.hpp"

namespace kx {

class SignalingTransport {
  public:
    // Receives every incoming envelope, one at a time in arrival order, inside the transport's
    // context (for the loopback transport, the bus's); it must return quickly and must not
    // wait on the transport.
    using MessageHandler = std::function<void(const WSEnvelope&)>;

    virtual ~SignalingTransport() = default;

    // The local device's id.
    virtual const std::string& deviceId() const = 0;
    // The "auth.ok" body of the live connection; none when not authenticated.
    virtual Task<std::optional<AuthOkBody>> authInfo() = 0;
    // The server's current time as estimated locally; none before the first clock sample.
    virtual Task<std::optional<std::int64_t>> estimatedServerTimeMs();
    // Sends one body, answering the envelope with id `re` when given, and returns the id of the
    // envelope it went out in: the server's answers to it carry that id as their `re`.
    virtual Task<std::string> send(WSMessageBody message, std::optional<std::string> re) = 0;
    // Installs, or with an empty function removes, the one message handler.
    virtual Task<> setMessageHandler(MessageHandler handler) = 0;
};

}  // namespace kx
