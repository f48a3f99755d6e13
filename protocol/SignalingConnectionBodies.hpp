#pragma once
// The signaling bodies that open and keep a device's connection to the server (login, keep-alive)
// and carry the hosts' presence, with the value types only they carry. Each travels as the
// "body" of a WSEnvelope. The codec checks types and ranges only: ids, times and Base64URL texts
// are checked, where at all, by the code that reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// "error": the server refuses the login or a request.
struct WSErrorBody {
    ProtocolErrorCode code{};
    std::string message;
    std::optional<std::string> minVersion;  // no client reads it

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("code", &WSErrorBody::code),
            json::field("message", &WSErrorBody::message),
            json::field("minVersion", &WSErrorBody::minVersion),
        };
    }
    bool operator==(const WSErrorBody&) const = default;
};

// "hello": the first message of every connection.
struct HelloBody {
    std::int64_t protocol = 0;
    DeviceRole role{};
    DevicePlatform platform{};
    std::string appVersion;
    std::string build;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("protocol", &HelloBody::protocol),
            json::field("role", &HelloBody::role),
            json::field("platform", &HelloBody::platform),
            json::field("appVersion", &HelloBody::appVersion),
            json::field("build", &HelloBody::build),
        };
    }
    bool operator==(const HelloBody&) const = default;
};

// "auth.challenge": the server's answer to "hello".
struct AuthChallengeBody {
    std::string serverId;
    std::string nonce;  // Base64URL of 32 random bytes

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("serverId", &AuthChallengeBody::serverId),
            json::field("nonce", &AuthChallengeBody::nonce),
        };
    }
    bool operator==(const AuthChallengeBody&) const = default;
};

// "auth.response": the device's signed answer to the challenge.
struct AuthResponseBody {
    std::string deviceId;
    std::string publicKey;  // Base64URL of the 65-byte uncompressed P-256 key
    std::int64_t ts = 0;    // Unix milliseconds, also signed
    std::string sig;        // Base64URL of the raw 64-byte signature

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("deviceId", &AuthResponseBody::deviceId),
            json::field("publicKey", &AuthResponseBody::publicKey),
            json::field("ts", &AuthResponseBody::ts),
            json::field("sig", &AuthResponseBody::sig),
        };
    }
    bool operator==(const AuthResponseBody&) const = default;
};

// One UDP endpoint that answers STUN binding requests.
struct EndpointDescriptor {
    std::string id;
    std::string host;  // a host name, or an IPv4 or IPv6 literal
    std::uint16_t port = 0;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("id", &EndpointDescriptor::id),
            json::field("host", &EndpointDescriptor::host),
            json::field("port", &EndpointDescriptor::port),
        };
    }
    bool operator==(const EndpointDescriptor&) const = default;
};

// The limits the server announces; kept, never acted on.
struct ServerLimits {
    std::int64_t maxMessageBytes = 0;
    std::int64_t pingIntervalMs = 0;
    std::int64_t idleTimeoutMs = 0;
    std::optional<std::int64_t> pairLookupPerMin;
    std::optional<std::int64_t> peerSendPerSec;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("maxMessageBytes", &ServerLimits::maxMessageBytes),
            json::field("pingIntervalMs", &ServerLimits::pingIntervalMs),
            json::field("idleTimeoutMs", &ServerLimits::idleTimeoutMs),
            json::field("pairLookupPerMin", &ServerLimits::pairLookupPerMin),
            json::field("peerSendPerSec", &ServerLimits::peerSendPerSec),
        };
    }
    bool operator==(const ServerLimits&) const = default;
};

// "auth.ok": the server admits the device.
struct AuthOkBody {
    std::string deviceId;
    std::int64_t serverTime = 0;  // Unix milliseconds on the server's clock
    std::vector<EndpointDescriptor> reflectors;
    std::vector<EndpointDescriptor> publicStun;
    ServerLimits limits;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("deviceId", &AuthOkBody::deviceId),
            json::field("serverTime", &AuthOkBody::serverTime),
            json::field("reflectors", &AuthOkBody::reflectors),
            json::field("publicStun", &AuthOkBody::publicStun),
            json::field("limits", &AuthOkBody::limits),
        };
    }
    bool operator==(const AuthOkBody&) const = default;
};

// "ping": the device's keep-alive.
struct PingBody {
    std::int64_t t = 0;  // the device's wall clock, Unix milliseconds

    static constexpr auto jsonFields() { return std::tuple{json::field("t", &PingBody::t)}; }
    bool operator==(const PingBody&) const = default;
};

// "pong": the server's answer to a ping.
struct PongBody {
    std::int64_t t = 0;  // the ping's "t", echoed
    std::int64_t serverTime = 0;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("t", &PongBody::t),
            json::field("serverTime", &PongBody::serverTime),
        };
    }
    bool operator==(const PongBody&) const = default;
};

// What a host can currently do for a viewer; also stored as a paired host's last known state.
struct PresencePermissions {
    bool screen = false;
    bool input = false;
    AudioDriverStatus audioDriver{};

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("screen", &PresencePermissions::screen),
            json::field("input", &PresencePermissions::input),
            json::field("audioDriver", &PresencePermissions::audioDriver),
        };
    }
    bool operator==(const PresencePermissions&) const = default;
};

// "presence.update": a host announces its own state.
struct PresenceUpdateBody {
    HostPresenceStatus status{};
    PresencePermissions permissions;
    std::string appVersion;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("status", &PresenceUpdateBody::status),
            json::field("permissions", &PresenceUpdateBody::permissions),
            json::field("appVersion", &PresenceUpdateBody::appVersion),
        };
    }
    bool operator==(const PresenceUpdateBody&) const = default;
};

// "presence.subscribe": a viewer asks for the presence of its paired hosts.
struct PresenceSubscribeBody {
    std::vector<std::string> hostIds;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("hostIds", &PresenceSubscribeBody::hostIds)};
    }
    bool operator==(const PresenceSubscribeBody&) const = default;
};

// "presence.state": the server reports one host's state to a viewer.
struct PresenceStateBody {
    std::string hostId;
    PresenceStateStatus status{};
    std::optional<PresencePermissions> permissions;
    std::optional<std::int64_t> lastSeen;  // no client reads it

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("hostId", &PresenceStateBody::hostId),
            json::field("status", &PresenceStateBody::status),
            json::field("permissions", &PresenceStateBody::permissions),
            json::field("lastSeen", &PresenceStateBody::lastSeen),
        };
    }
    bool operator==(const PresenceStateBody&) const = default;
};

// "notice": a free-form server message; its code is any text, unlike "error".
struct ServerNoticeBody {
    std::string code;
    std::string message;
    std::optional<std::string> minVersion;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("code", &ServerNoticeBody::code),
            json::field("message", &ServerNoticeBody::message),
            json::field("minVersion", &ServerNoticeBody::minVersion),
        };
    }
    bool operator==(const ServerNoticeBody&) const = default;
};

}  // namespace kx
