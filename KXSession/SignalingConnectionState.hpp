/*
 * Models the connection state as a variant with exactly one alternative at a time, so a login
 * answer exists only when authenticated and a reason only when failed. The static functions build
 * each state, and readers visit `value` to tell them apart.
 */
#pragma once
// SignalingConnectionState: what a signaling client reports to its state handler.

#include <iosfwd>
#include <string>
#include <utility>
#include <variant>

#include "protocol/SignalingConnectionBodies.hpp"

namespace kx {

struct SignalingConnectionState {
    struct Authenticated {
        AuthOkBody authOk;
        bool operator==(const Authenticated&) const = default;
    };
    struct Failed {
        std::string reason;  // human-readable
        bool operator==(const Failed&) const = default;
    };
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };

    // A default-constructed state would hold the first alternative, Authenticated, so states
    // should come from the functions below.
    std::variant<Authenticated, Failed, Disconnected, Connecting> value;

    static SignalingConnectionState authenticated(AuthOkBody authOk) {
        return {Authenticated{std::move(authOk)}};
    }
    static SignalingConnectionState failed(std::string reason) {
        return {Failed{std::move(reason)}};
    }
    static SignalingConnectionState disconnected() { return {Disconnected{}}; }
    static SignalingConnectionState connecting() { return {Connecting{}}; }

    // Equal means same alternative and same contents: two failures with different reasons differ.
    bool operator==(const SignalingConnectionState&) const = default;
};

// "authenticated(<device id>)", "failed(<reason>)", "disconnected", "connecting".
std::ostream& operator<<(std::ostream& out, const SignalingConnectionState& state);

}  // namespace kx
