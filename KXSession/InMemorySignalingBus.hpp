#pragma once
// InMemorySignalingBus: the signaling server's routing inside one process, for tests and local
// runs. Devices register a handler; route() handles one message as the server would: pairing
// invites and code lookups, the pairing relay, links between devices, peer forwarding, relay
// grants with tokens it mints itself, the presence of hosts, and the records of heartbeats,
// session ends and relay releases that its owner inspects. Invites and codes never expire here.
//
// Presence: each host's last "presence.update" is kept; a "presence.subscribe" is answered with
// one "presence.state" per host id linked with the viewer (ids not linked get nothing), and the
// viewer then hears every update of those hosts, and "offline" when a host's entry goes.
//
// It is an actor. Handlers run inside its context, synchronously and in delivery order; they
// must not wait on the bus (one that needs the bus again starts its own task).
//
//   auto bus = std::make_shared<InMemorySignalingBus>(executor);
//   co_await bus->registerDevice(hostId, onHostMessage);
//   co_await bus->route(viewerId, PairLookupBody{"123456"}, "c-1");

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/WSEnvelope.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Task.hpp"

namespace kx {

class InMemorySignalingBus final : public Actor {
  public:
    using Handler = std::function<void(const WSEnvelope&)>;
    // Consulted for every relay request; false swallows it.
    using RelayRequestInterceptor =
        std::function<bool(const std::string& senderId, const RelayRequestBody& request)>;
    using RelayReleaseHandler =
        std::function<void(const std::string& senderId, std::uint64_t allocationId)>;

    static constexpr std::uint64_t firstAllocationIdBase = 100;  // the first grant gets 101
    static constexpr std::uint32_t defaultRelayTokenTTLSeconds = 3600;
    static constexpr std::uint32_t minimumRelayTokenTTLSeconds = 2;
    static constexpr std::uint64_t relayByteLimit = 104'857'600;  // 100 MiB

    struct SessionHeartbeat {
        std::string senderId;
        std::string sessionId;
        bool operator==(const SessionHeartbeat&) const = default;
    };
    struct SessionEnded {
        std::string senderId;
        SessionEndedBody body;
        bool operator==(const SessionEnded&) const = default;
    };

    // What the owner can read.
    struct Records {
        std::optional<RelayEndpoint> relayEndpoint;
        std::uint32_t relayTokenTTLSeconds = 0;
        std::optional<std::uint64_t> relayRateLimitBps;
        int relayRequestCount = 0;
        int freshRelayAllocationCount = 0;
        int relayRenewalCount = 0;
        std::vector<std::uint64_t> releasedRelayAllocationIds;
        std::vector<SessionHeartbeat> sessionHeartbeatsReceived;
        std::vector<SessionEnded> sessionEndedReceived;
        std::optional<std::uint64_t> lastRequestedRenewAllocationId;
        bool emitPeerOfflineWhenUnregistered = false;
    };

    // systemNowMs stamps envelopes and relay expiries (the system clock in the application).
    explicit InMemorySignalingBus(std::shared_ptr<Executor> executor,
                                  WallClock systemNowMs = systemWallClock());

    // Stores the handler for the device; an empty one removes the entry.
    Task<> registerDevice(std::string deviceId, Handler handler);
    // The order of the two ids does not matter.
    Task<> link(std::string a, std::string b);
    Task<> unlink(std::string a, std::string b);
    // Handles one message from `from` as the server. `envelopeId` is the id of the envelope
    // the message came in (none: unknown); the replies to the sender carry it as their `re`,
    // so that the sender can tell which of its requests an answer or an error belongs to.
    Task<> route(std::string from, WSMessageBody message, std::optional<std::string> envelopeId);
    // "relay.usage" to the viewer, then to the host.
    Task<> pushRelayUsage(std::string viewerId, std::string hostId, RelayUsageBody usage);

    // endpoint replaces the relay address (none: no relay); a given key replaces the token key,
    // a given TTL is stored as at least 2 s; the rate limit is replaced (none clears it).
    Task<> configureRelay(std::optional<RelayEndpoint> endpoint,
                          std::optional<std::vector<std::uint8_t>> key,
                          std::optional<std::uint32_t> tokenTTLSeconds,
                          std::optional<std::uint64_t> rateLimitBps);
    // Stores at least 2 s.
    Task<> setRelayTokenTTLSeconds(std::uint32_t seconds);
    // Direct writes, stored as given.
    Task<> setRelayEndpoint(std::optional<RelayEndpoint> endpoint);
    Task<> storeRelayTokenTTLSeconds(std::uint32_t seconds);
    Task<> setRelayRateLimitBps(std::optional<std::uint64_t> rateLimitBps);
    Task<> setRelayRequestInterceptor(RelayRequestInterceptor interceptor);
    Task<> setRelayReleaseHandler(RelayReleaseHandler handler);
    Task<> setEmitPeerOfflineWhenUnregistered(bool emit);

    Task<Records> records();

    // The link key of two devices: the ids in ascending order joined by "|".
    static std::string pairKey(const std::string& a, const std::string& b);

    // The same operations for code already running in the bus's context (its handlers).
    void registerNow(const std::string& deviceId, Handler handler);
    void routeNow(const std::string& from, const WSMessageBody& message,
                  const std::optional<std::string>& re);

  private:
    void deliver(const std::string& deviceId, WSMessageBody body, std::optional<std::string> re);
    PresenceStateBody presenceOf(const std::string& hostId) const;
    void pushPresence(const std::string& hostId);
    void grantRelay(const std::string& from, const RelayRequestBody& request,
                    const std::optional<std::string>& re);

    WallClock systemNowMs_;
    std::map<std::string, Handler> handlers_;
    std::set<std::string> links_;
    std::map<std::string, std::string> inviteHostById_;
    std::map<std::string, std::string> inviteIdByCode_;
    std::map<std::string, std::string> inviteViewerById_;
    std::map<std::string, PresenceUpdateBody> presence_;                // by host id
    std::map<std::string, std::set<std::string>> presenceSubscribers_;  // host id → viewer ids
    std::vector<std::uint8_t> relayKey_;
    std::uint64_t nextAllocId_ = firstAllocationIdBase;
    Records records_;
    RelayRequestInterceptor relayRequestInterceptor_;
    RelayReleaseHandler relayReleaseHandler_;
};

}  // namespace kx
