#pragma once
// TestRelay: a UDP relay for tests and local end-to-end runs, speaking the relay side of the
// path packets. A client binds its socket to an allocation with relayBind carrying the token
// that the signaling side granted; the relay checks the token with RelayToken::verify under its
// relay key (the key InMemorySignalingBus::configureRelay was given) and answers relayBindOk:
// status 0 with the allocation's remaining quota, or one of the reject statuses below. Each
// allocation has two bindings, the viewer's and the host's (the token's role); relayData from one
// is forwarded unchanged to the other and counted against the allocation's byte limit. Data is
// accepted only from a bound address: a stranger's packets to an allocation are dropped and
// counted, as is everything the relay cannot parse.
//
// It listens on a loopback or NAT-lab address only (never the wildcard or a real interface),
// reads its socket on a thread of its own, and stops when stopped or destroyed. Everything here may
// be called from any thread.
//
//   test::TestRelay relay({.key = relayKey});
//   co_await bus->configureRelay(relay.endpoint(), relayKey, std::nullopt, std::nullopt);

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/UDPPeerAddress.hpp"
#include "protocol/SignalingRelayBodies.hpp"
#include "runtime/Clock.hpp"

namespace kx::test {

class TestRelay {
  public:
    // relayBindOk statuses. The path manager only passes a non-zero status on; these are the
    // relay's own.
    static constexpr std::uint8_t statusBound = 0;
    static constexpr std::uint8_t statusBadToken = 1;  // length, tag, version or role
    static constexpr std::uint8_t statusTokenExpired = 2;
    static constexpr std::uint8_t statusSessionMismatch = 3;  // another session's allocation
    static constexpr std::uint8_t statusQuotaExhausted = 4;

    struct Options {
        std::string bindAddress = "127.0.0.1";  // loopback or a NAT-lab address
        std::uint16_t port = 0;                 // 0: a free port of the system's choosing
        std::vector<std::uint8_t> key;          // the relay key, at least 32 bytes
        // Token expiry is checked against this clock's whole seconds.
        WallClock clock = systemWallClock();
    };

    struct Traffic {
        std::uint64_t packets = 0;
        std::uint64_t bytes = 0;  // whole relayData datagrams
        bool operator==(const Traffic&) const = default;
    };
    struct Allocation {
        std::uint64_t allocationId = 0;
        std::optional<UDPPeerAddress> viewer;  // current bindings
        std::optional<UDPPeerAddress> host;
        std::uint64_t byteLimit = 0;  // of the latest accepted token
        Traffic fromViewer;           // forwarded to the host
        Traffic fromHost;             // forwarded to the viewer
        Traffic strangers;            // relayData from an address bound to neither side
        Traffic undelivered;          // the other side not bound yet, or over the quota
        std::uint64_t remaining() const {
            const std::uint64_t used = fromViewer.bytes + fromHost.bytes;
            return used >= byteLimit ? 0 : byteLimit - used;
        }
    };
    struct Stats {
        int bindsAccepted = 0;
        int bindsRejected = 0;
        std::map<std::uint8_t, int> rejectsByStatus;
        Traffic unknownAllocation;  // relayData naming no allocation the relay knows
        Traffic malformed;          // not a path packet, or no kind a client sends the relay
        std::map<std::uint64_t, Allocation> allocations;
    };

    // Throws std::invalid_argument for a key shorter than 32 bytes or an address that is not a
    // loopback or lab address; UDPSocketError when the socket cannot be bound.
    explicit TestRelay(Options options);
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    UDPPeerAddress address() const;
    // The relay address as a grant names it.
    RelayEndpoint endpoint() const;

    // Handles what is already queued, then stops reading; the stats stay readable. Not to be
    // called from two threads at once.
    void stop();

    // Every later bind is refused with this status (none: binds are checked again).
    void rejectBinds(std::optional<std::uint8_t> status);

    Stats stats() const;
    // Waits until the condition holds for the stats; false after the timeout.
    bool waitFor(const std::function<bool(const Stats&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kx::test
