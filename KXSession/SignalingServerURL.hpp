#pragma once
// SignalingServerURL: a signaling server address, checked for safety before anything connects.
// "wss://" is always accepted (the connection verifies the certificate and the host name);
// "ws://" only when the host is a loopback address (127.0.0.0/8, ::1 or "localhost", whose
// resolved addresses the connection also requires to be loopback). Anything else, user
// information, fragments and malformed hosts or ports are refused with invalidServerURL.
//
//   auto url = SignalingServerURL::parse("wss://signal.example.net/v1/ws");

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

struct SignalingServerURL {
    bool secure = true;  // wss
    std::string host;    // lower case; an IPv6 literal without its brackets
    std::uint16_t port = 0;
    std::string target;  // path and query, at least "/"

    // Throws WebSocketSignalingClientError::invalidServerURL.
    static SignalingServerURL parse(std::string_view text);

    // True for an IPv4 literal in 127.0.0.0/8, the IPv6 literal ::1 and the name "localhost".
    static bool isLoopbackHost(std::string_view host);
    // True when `host` is an IPv4 or IPv6 literal.
    static bool isAddressLiteral(std::string_view host);

    bool operator==(const SignalingServerURL&) const = default;
};

}  // namespace kx
