#pragma once
// WebSocketSignalingClientError (WebSocketSignalingClient::ClientError): what the signaling
// client throws. The first three cases are the protocol's; the last two name a connection that
// could not be made or kept and a server address that is malformed or refused as unsafe.

#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace signalingclient {
// The server refused the login: "<error code>: <message>".
struct AuthenticationFailed {
    static constexpr std::string_view name = "authenticationFailed";
    std::string reason;
    auto fields() const { return errorFields("reason", reason); }
    bool operator==(const AuthenticationFailed&) const = default;
};
// The server or a frame broke the protocol.
struct ProtocolError {
    static constexpr std::string_view name = "protocolError";
    std::string reason;
    auto fields() const { return errorFields("reason", reason); }
    bool operator==(const ProtocolError&) const = default;
};
// No connection to write to or read from.
struct NotConnected {
    static constexpr std::string_view name = "notConnected";
    bool operator==(const NotConnected&) const = default;
};
// The socket, TLS or WebSocket layer failed (name resolution, connect, certificate
// verification, handshake, read, write, closure); the reason is that layer's description.
struct ConnectionFailed {
    static constexpr std::string_view name = "connectionFailed";
    std::string reason;
    auto fields() const { return errorFields("reason", reason); }
    bool operator==(const ConnectionFailed&) const = default;
};
// The server address cannot be used: malformed, another scheme, or "ws://" to a host that is
// not a loopback address.
struct InvalidServerURL {
    static constexpr std::string_view name = "invalidServerURL";
    std::string url;
    std::string reason;
    auto fields() const { return errorFields("url", url, "reason", reason); }
    bool operator==(const InvalidServerURL&) const = default;
};
}  // namespace signalingclient

struct WebSocketSignalingClientError
    : TypedError<WebSocketSignalingClientError, signalingclient::AuthenticationFailed,
                 signalingclient::ProtocolError, signalingclient::NotConnected,
                 signalingclient::ConnectionFailed, signalingclient::InvalidServerURL> {
    static constexpr std::string_view area = "WebSocketSignalingClient.ClientError";
    using TypedError::TypedError;
};

}  // namespace kx
