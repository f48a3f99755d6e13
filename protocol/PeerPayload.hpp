#pragma once
// PeerPayload: what a viewer and a host say to each other through the signaling server (as the
// "payload" of "peer.send"/"peer.recv"): the connect request, the host's accept or reject, the
// viewer's cancel, and, once session keys exist, sealed envelopes. One flat JSON object whose
// "t" names the kind, beside the record's own keys.
//
// The codec checks JSON types only; the forms of ids, keys, signatures and timestamps are
// checked where the messages are verified or opened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/JSONCodec.hpp"
#include "protocol/KindFamily.hpp"
#include "protocol/SessionGrants.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// Sent by the viewer to open a session.
struct ConnectRequestMessage {
    static constexpr std::string_view kind = "connect.request";
    std::string sessionId;  // 32 lower-case hex characters, fresh for every attempt
    std::string viewerId;   // the sender's device id
    std::string hostId;     // the device id of the host being asked
    std::string ePubV;      // the viewer's ephemeral X25519 key, Base64URL
    std::int64_t ts = 0;    // sender's wall clock, Unix milliseconds
    ConnectPurpose purpose{};
    std::string sigR;                   // identity signature over the request
    std::optional<bool> forceTakeover;  // true when taking over another viewer's session

    static constexpr auto jsonFields() {
        using M = ConnectRequestMessage;
        return std::tuple{
            json::field("sessionId", &M::sessionId),
            json::field("viewerId", &M::viewerId),
            json::field("hostId", &M::hostId),
            json::field("ePubV", &M::ePubV),
            json::field("ts", &M::ts),
            json::field("purpose", &M::purpose),
            json::field("sigR", &M::sigR),
            json::field("forceTakeover", &M::forceTakeover),
        };
    }
    bool operator==(const ConnectRequestMessage&) const = default;
};

// Sent by the host when it lets the session start.
struct ConnectAcceptMessage {
    static constexpr std::string_view kind = "connect.accept";
    std::string sessionId;
    std::string ePubH;  // the host's ephemeral X25519 key, Base64URL
    SessionGrants grants;
    std::int64_t ts = 0;
    std::string sigA;

    static constexpr auto jsonFields() {
        using M = ConnectAcceptMessage;
        return std::tuple{
            json::field("sessionId", &M::sessionId), json::field("ePubH", &M::ePubH),
            json::field("grants", &M::grants),       json::field("ts", &M::ts),
            json::field("sigA", &M::sigA),
        };
    }
    bool operator==(const ConnectAcceptMessage&) const = default;
};

// Sent by the host when it refuses the session.
struct ConnectRejectMessage {
    static constexpr std::string_view kind = "connect.reject";
    std::string sessionId;
    SessionEndReason reason{};
    std::int64_t ts = 0;
    std::string sigJ;
    std::optional<std::string> activePeerName;  // with "busy" only; not signed

    static constexpr auto jsonFields() {
        using M = ConnectRejectMessage;
        return std::tuple{
            json::field("sessionId", &M::sessionId),
            json::field("reason", &M::reason),
            json::field("ts", &M::ts),
            json::field("sigJ", &M::sigJ),
            json::field("activePeerName", &M::activePeerName),
        };
    }
    bool operator==(const ConnectRejectMessage&) const = default;
};

// Sent by the viewer when the user gives up on a pending request. Unsigned: ts and sigC are
// carried when present but neither written by the viewer nor read by the host.
struct ConnectCancelMessage {
    static constexpr std::string_view kind = "connect.cancel";
    std::string sessionId;
    std::optional<std::int64_t> ts;
    std::optional<std::string> sigC;

    static constexpr auto jsonFields() {
        using M = ConnectCancelMessage;
        return std::tuple{
            json::field("sessionId", &M::sessionId),
            json::field("ts", &M::ts),
            json::field("sigC", &M::sigC),
        };
    }
    bool operator==(const ConnectCancelMessage&) const = default;
};

// One sealed message of a session: "ct" is the ciphertext of a SealedMessage's JSON followed
// by its 16-byte tag, Base64URL. "seq" starts at 1 in each direction.
struct SealedEnvelope {
    static constexpr std::string_view kind = "sealed";
    std::string sessionId;
    std::uint64_t seq = 0;
    std::string ct;

    static constexpr auto jsonFields() {
        using M = SealedEnvelope;
        return std::tuple{
            json::field("sessionId", &M::sessionId),
            json::field("seq", &M::seq),
            json::field("ct", &M::ct),
        };
    }
    bool operator==(const SealedEnvelope&) const = default;
};

enum class PeerPayloadKind { connectRequest, connectAccept, connectReject, connectCancel, sealed };
using PeerPayloadKinds =
    KindTable<KindOf<ConnectRequestMessage>, KindOf<ConnectAcceptMessage>,
              KindOf<ConnectRejectMessage>, KindOf<ConnectCancelMessage>, KindOf<SealedEnvelope>>;

struct PeerPayload
    : KindFamily<PeerPayload, PeerPayloadKinds, PeerPayloadKind, "PeerPayload.DecodeError"> {
    using KindFamily::KindFamily;
    // {"t": kind, ...the record's own keys}.
    static constexpr KindLayout jsonLayout = KindLayout::flat;
    static constexpr std::string_view jsonKindKey = "t";
};

}  // namespace kx
