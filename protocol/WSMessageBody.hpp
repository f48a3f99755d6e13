#pragma once
// WSMessageBody: the typed body of one signaling message. Its case is the message kind; the
// kind's string travels as the envelope's "t". Several kinds share one body type ("pair.linked",
// "link.remove" and "link.removed" all carry a PeerIdBody), so the case, not the C++ type of the
// body, is what tells kinds apart.
//
//   WSMessageBody ping = PingBody{5};                          // a body type of one kind only
//   auto linked = WSMessageBody::make<WSMessageBody::Case::pairLinked>(PeerIdBody{"..."});
//   if (const auto* grant = message.get<WSMessageBody::Case::relayGranted>()) ...
//
// It is a KindFamily (KindFamily.hpp): kind(), kindString(), body(), get, make.

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/JSONCodec.hpp"
#include "protocol/KindFamily.hpp"
#include "protocol/RecordHash.hpp"
#include "protocol/SignalingConnectionBodies.hpp"
#include "protocol/SignalingPairingBodies.hpp"
#include "protocol/SignalingRelayBodies.hpp"

namespace kx {

// Every signaling message kind and its body, in the order of WSMessageBody::Case.
using WSMessageKinds = KindTable<
    KindRow<"error", WSErrorBody>, KindRow<"hello", HelloBody>,
    KindRow<"auth.challenge", AuthChallengeBody>, KindRow<"auth.response", AuthResponseBody>,
    KindRow<"auth.ok", AuthOkBody>, KindRow<"ping", PingBody>, KindRow<"pong", PongBody>,
    KindRow<"presence.update", PresenceUpdateBody>,
    KindRow<"presence.subscribe", PresenceSubscribeBody>,
    KindRow<"presence.state", PresenceStateBody>,
    KindRow<"pair.invite.create", PairInviteCreateBody>,
    KindRow<"pair.invite.ok", PairInviteOkBody>,
    KindRow<"pair.invite.cancel", PairInviteCancelBody>, KindRow<"pair.lookup", PairLookupBody>,
    KindRow<"pair.lookup.ok", PairLookupOkBody>, KindRow<"pair.send", PairSendBody>,
    KindRow<"pair.recv", PairRecvBody>, KindRow<"pair.link", PairLinkBody>,
    KindRow<"pair.linked", PeerIdBody>, KindRow<"link.remove", PeerIdBody>,
    KindRow<"link.removed", PeerIdBody>, KindRow<"peer.send", PeerSendBody>,
    KindRow<"peer.recv", PeerRecvBody>, KindRow<"peer.undeliverable", PeerUndeliverableBody>,
    KindRow<"relay.request", RelayRequestBody>, KindRow<"relay.granted", RelayGrantedBody>,
    KindRow<"relay.denied", RelayDeniedBody>, KindRow<"relay.release", RelayReleaseBody>,
    KindRow<"relay.usage", RelayUsageBody>, KindRow<"session.ended", SessionEndedBody>,
    KindRow<"session.heartbeat", SessionHeartbeatBody>, KindRow<"notice", ServerNoticeBody>>;

// The signaling message kinds, in the order of WSMessageKinds.
enum class WSMessageKind {
    error,
    hello,
    authChallenge,
    authResponse,
    authOk,
    ping,
    pong,
    presenceUpdate,
    presenceSubscribe,
    presenceState,
    pairInviteCreate,
    pairInviteOk,
    pairInviteCancel,
    pairLookup,
    pairLookupOk,
    pairSend,
    pairRecv,
    pairLink,
    pairLinked,
    linkRemove,
    linkRemoved,
    peerSend,
    peerRecv,
    peerUndeliverable,
    relayRequest,
    relayGranted,
    relayDenied,
    relayRelease,
    relayUsage,
    sessionEnded,
    sessionHeartbeat,
    notice,
};

// The envelope carries the kind in its own "t" and the body, nested, in "body": the envelope
// reads the kind and then the body with decodeBody.
class WSMessageBody
    : public KindFamily<WSMessageBody, WSMessageKinds, WSMessageKind, "WSMessageBody.DecodeError"> {
  public:
    using KindFamily::KindFamily;
    // The kinds, as callers name them: WSMessageBody::Case::relayGranted.
    using Case = WSMessageKind;
    static_assert(static_cast<std::size_t>(Case::notice) + 1 == kindCount);

    // The body's own JSON object, and a body of kind `k` read from one.
    json::Node encodeBody(json::CodingPath& path) const;
    static WSMessageBody decodeBody(Case k, const json::Node& body, json::CodingPath& path);

    // The same message with its secrets (pairing codes, relay tokens, pairing payloads)
    // replaced by "<redacted>", for descriptions and logs.
    WSMessageBody redacted() const;
};

// The kind and the redacted body JSON: `relay.granted {"allocationId":1,...,"token":"<redacted>"}`.
std::ostream& operator<<(std::ostream& out, const WSMessageBody& message);

}  // namespace kx

namespace kx {
// The bodies and the value types inside them hash over all their fields.
template <class T>
concept SignalingValue = WSMessageBody::kindsCarrying<T> >
0 || std::is_same_v<T, EndpointDescriptor> || std::is_same_v<T, ServerLimits> ||
    std::is_same_v<T, PresencePermissions> || std::is_same_v<T, RelayEndpoint>;
}  // namespace kx

template <kx::SignalingValue T>
struct std::hash<T> {
    std::size_t operator()(const T& value) const noexcept { return kx::json::hashValue(value); }
};
