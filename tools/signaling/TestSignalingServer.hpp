#pragma once
// TestSignalingServer: a small signaling server for tests and local end-to-end runs. It listens
// on a loopback address (127.0.0.1 unless told) or on an address of the NAT lab's internet
// bridge (198.51.100.0/24, a documentation range that no real interface carries), never on
// another, on the port asked for or one of its own choosing. It speaks TLS with the
// credentials given (or plain WebSocket without them) and serves the path "/v1/ws". It plays the
// server's side of the login (a challenge with a fresh nonce; the answer is checked with
// ServerAuthCrypto, and a failing one is refused with "bad_signature" and the connection closed;
// "auth.ok" with the limits), answers "ping" with "pong" and routes every other message of a
// logged-in device through an InMemorySignalingBus, whose deliveries it writes back to the device.
// A logged-in device is registered on the bus until its connection ends; a "peer.send" to a
// linked device that is not connected is answered with the error "peer_offline".
//
// Tests start it by constructing it and stop it by destroying it; the controls below are
// callable from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXSession/InMemorySignalingBus.hpp"
#include "protocol/SignalingConnectionBodies.hpp"
#include "protocol/WSEnvelope.hpp"
#include "runtime/Clock.hpp"
#include "tools/signaling/TestCertificates.hpp"

namespace kx::test {

class TestSignalingServer {
  public:
    struct Options {
        std::optional<TLSCredentials> tls;  // none: plain WebSocket
        std::uint16_t port = 0;             // 0: a free port of the system's choosing
        // An IPv4 literal in 127.0.0.0/8 or 198.51.100.0/24; any other is refused
        // (std::invalid_argument) before anything is opened.
        std::string address = "127.0.0.1";
        // Handed to every device in "auth.ok": the STUN targets that head its list and the
        // public ones after them (empty: the device falls back to its built-in list).
        std::vector<EndpointDescriptor> reflectors;
        std::vector<EndpointDescriptor> publicStun;
        // The server's clock: "serverTime" of auth.ok and pong, and the login's skew check.
        WallClock serverClock = systemWallClock();
        std::string serverId = "test-signaling-server";
        ServerLimits limits{65536, 25000, 60000, 10, 50};
        // Lets a test damage a device's login answer before it is checked.
        std::function<void(AuthResponseBody&)> alterAuthResponse;
        // False: pings are recorded but not answered (the test sends its own pongs).
        bool answerPings = true;
        // Sent in place of the challenge, to play a server that breaks the login.
        std::optional<WSMessageBody> replaceChallenge;
    };

    // What the server has seen so far.
    struct Received {
        std::string deviceId;
        WSEnvelope envelope;
    };
    struct Stats {
        int connections = 0;             // WebSocket connections accepted
        int authenticated = 0;           // logins admitted
        int refusedLogins = 0;           // answers whose check failed
        int closedConnections = 0;       // connections that ended
        std::vector<Received> received;  // envelopes from logged-in devices, pings included
    };

    TestSignalingServer(std::shared_ptr<InMemorySignalingBus> bus, Options options);
    ~TestSignalingServer();
    TestSignalingServer(const TestSignalingServer&) = delete;
    TestSignalingServer& operator=(const TestSignalingServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "wss://<host>:<port>/v1/ws" ("ws://" without TLS); host: the listening address unless
    // given.
    std::string url(std::string_view host = {}) const;

    // True for the addresses the server may listen on (see Options::address).
    static bool isAllowedListenAddress(std::string_view address);

    // Closes every connection's socket at once, as a failing server would.
    void dropConnections();
    // Writes one raw text frame to the device's current connection; false if it has none.
    bool sendText(const std::string& deviceId, std::string text);

    Stats stats() const;
    // Waits until the condition holds for the stats; false after the timeout.
    bool waitFor(const std::function<bool(const Stats&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace kx::test
