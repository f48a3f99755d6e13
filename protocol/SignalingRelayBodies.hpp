#pragma once
// The signaling bodies of relay allocation (request, grant, denial, release, usage) and of a
// session's records to the server (ended, heartbeat). Each travels as the "body" of a
// WSEnvelope. The codec checks types and ranges only and supplies no defaults.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// One relay server address inside a grant.
struct RelayEndpoint {
    std::string ip;  // dotted IPv4 or IPv6 text
    std::uint16_t port = 0;
    IPFamily family{};

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("ip", &RelayEndpoint::ip),
            json::field("port", &RelayEndpoint::port),
            json::field("family", &RelayEndpoint::family),
        };
    }
    bool operator==(const RelayEndpoint&) const = default;
};

// "relay.request": the viewer asks for an allocation, or for the renewal of one it holds.
struct RelayRequestBody {
    std::string sessionId;
    std::string hostId;
    std::optional<std::uint64_t> renewAllocationId;  // present only on a renewal

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("sessionId", &RelayRequestBody::sessionId),
            json::field("hostId", &RelayRequestBody::hostId),
            json::field("renewAllocationId", &RelayRequestBody::renewAllocationId),
        };
    }
    bool operator==(const RelayRequestBody&) const = default;
};

// "relay.granted": an allocation (or its renewal) with this device's own relay token. The token
// is a credential: it is never logged.
struct RelayGrantedBody {
    std::string sessionId;
    std::uint64_t allocationId = 0;
    std::vector<RelayEndpoint> endpoints;  // in the server's order of preference
    std::string token;                     // Base64URL, opaque to the device
    std::int64_t expiresAt = 0;            // Unix milliseconds on the server's clock
    std::uint64_t byteLimit = 0;
    std::optional<std::uint64_t> rateLimitBps;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("sessionId", &RelayGrantedBody::sessionId),
            json::field("allocationId", &RelayGrantedBody::allocationId),
            json::field("endpoints", &RelayGrantedBody::endpoints),
            json::field("token", &RelayGrantedBody::token),
            json::field("expiresAt", &RelayGrantedBody::expiresAt),
            json::field("byteLimit", &RelayGrantedBody::byteLimit),
            json::field("rateLimitBps", &RelayGrantedBody::rateLimitBps),
        };
    }
    bool operator==(const RelayGrantedBody&) const = default;
};

// "relay.denied": the server refuses a request.
struct RelayDeniedBody {
    std::string reason;  // snake-case; "relay_no_quota" is the one the viewer tells apart
    std::optional<std::string> sessionId;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("reason", &RelayDeniedBody::reason),
            json::field("sessionId", &RelayDeniedBody::sessionId),
        };
    }
    bool operator==(const RelayDeniedBody&) const = default;
};

// "relay.release": the viewer gives an allocation back.
struct RelayReleaseBody {
    std::uint64_t allocationId = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("allocationId", &RelayReleaseBody::allocationId)};
    }
    bool operator==(const RelayReleaseBody&) const = default;
};

// "relay.usage": an allocation's consumption so far.
struct RelayUsageBody {
    std::uint64_t allocationId = 0;
    std::uint64_t bytesUp = 0;
    std::uint64_t bytesDown = 0;
    std::uint64_t remaining = 0;
    std::optional<std::uint64_t> rateLimitBps;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("allocationId", &RelayUsageBody::allocationId),
            json::field("bytesUp", &RelayUsageBody::bytesUp),
            json::field("bytesDown", &RelayUsageBody::bytesDown),
            json::field("remaining", &RelayUsageBody::remaining),
            json::field("rateLimitBps", &RelayUsageBody::rateLimitBps),
        };
    }
    bool operator==(const RelayUsageBody&) const = default;
};

// "session.ended": a session is over; a late report adds its end time and the deferred flag.
struct SessionEndedBody {
    std::string sessionId;
    std::optional<std::string> reason;  // a SessionEndReason wire string, carried as text
    std::optional<std::int64_t> endedAtMs;
    std::optional<bool> deferredAfterDisconnect;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("sessionId", &SessionEndedBody::sessionId),
            json::field("reason", &SessionEndedBody::reason),
            json::field("endedAtMs", &SessionEndedBody::endedAtMs),
            json::field("deferredAfterDisconnect", &SessionEndedBody::deferredAfterDisconnect),
        };
    }
    bool operator==(const SessionEndedBody&) const = default;
};

// "session.heartbeat": a session is still running.
struct SessionHeartbeatBody {
    std::string sessionId;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("sessionId", &SessionHeartbeatBody::sessionId)};
    }
    bool operator==(const SessionHeartbeatBody&) const = default;
};

}  // namespace kx
