#pragma once
// WSMessageBody: the typed body of one signaling message. Its case is the message kind; the
// kind's string travels as the envelope's "t". Several kinds share one body type ("pair.linked",
// "link.remove" and "link.removed" all carry a PeerIdBody), so the case, not the C++ type of the
// body, is what tells kinds apart.
//
//   WSMessageBody ping = PingBody{5};                          // a body type of one kind only
//   auto linked = WSMessageBody::make<WSMessageBody::Case::pairLinked>(PeerIdBody{"..."});
//   if (const auto* grant = message.get<WSMessageBody::Case::relayGranted>()) ...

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
#include "protocol/KindDecodeError.hpp"
#include "protocol/SignalingConnectionBodies.hpp"
#include "protocol/SignalingPairingBodies.hpp"
#include "protocol/SignalingRelayBodies.hpp"

namespace kx {

namespace wsmessage {
// One row of the kind table: the "t" string and the body type it selects.
template <FixedString Type, class Body>
struct Kind {
    static constexpr std::string_view type = Type.view();
    using BodyType = Body;
};

template <class... Kinds>
struct KindTable {
    using Storage = std::variant<typename Kinds::BodyType...>;
    static constexpr std::array<std::string_view, sizeof...(Kinds)> types{Kinds::type...};
    // How many kinds carry Body.
    template <class Body>
    static constexpr std::size_t kindsCarrying =
        (std::size_t{std::is_same_v<Body, typename Kinds::BodyType>} + ...);
    // The index of the one kind that carries Body.
    template <class Body>
    static constexpr std::size_t indexOf() {
        constexpr bool matches[] = {std::is_same_v<Body, typename Kinds::BodyType>...};
        for (std::size_t i = 0; i < sizeof...(Kinds); ++i)
            if (matches[i]) return i;
        return sizeof...(Kinds);
    }
};
}  // namespace wsmessage

// Every signaling message kind and its body, in the order of WSMessageBody::Case.
using WSMessageKinds = wsmessage::KindTable<
    wsmessage::Kind<"error", WSErrorBody>, wsmessage::Kind<"hello", HelloBody>,
    wsmessage::Kind<"auth.challenge", AuthChallengeBody>,
    wsmessage::Kind<"auth.response", AuthResponseBody>, wsmessage::Kind<"auth.ok", AuthOkBody>,
    wsmessage::Kind<"ping", PingBody>, wsmessage::Kind<"pong", PongBody>,
    wsmessage::Kind<"presence.update", PresenceUpdateBody>,
    wsmessage::Kind<"presence.subscribe", PresenceSubscribeBody>,
    wsmessage::Kind<"presence.state", PresenceStateBody>,
    wsmessage::Kind<"pair.invite.create", PairInviteCreateBody>,
    wsmessage::Kind<"pair.invite.ok", PairInviteOkBody>,
    wsmessage::Kind<"pair.invite.cancel", PairInviteCancelBody>,
    wsmessage::Kind<"pair.lookup", PairLookupBody>,
    wsmessage::Kind<"pair.lookup.ok", PairLookupOkBody>, wsmessage::Kind<"pair.send", PairSendBody>,
    wsmessage::Kind<"pair.recv", PairRecvBody>, wsmessage::Kind<"pair.link", PairLinkBody>,
    wsmessage::Kind<"pair.linked", PeerIdBody>, wsmessage::Kind<"link.remove", PeerIdBody>,
    wsmessage::Kind<"link.removed", PeerIdBody>, wsmessage::Kind<"peer.send", PeerSendBody>,
    wsmessage::Kind<"peer.recv", PeerRecvBody>,
    wsmessage::Kind<"peer.undeliverable", PeerUndeliverableBody>,
    wsmessage::Kind<"relay.request", RelayRequestBody>,
    wsmessage::Kind<"relay.granted", RelayGrantedBody>,
    wsmessage::Kind<"relay.denied", RelayDeniedBody>,
    wsmessage::Kind<"relay.release", RelayReleaseBody>,
    wsmessage::Kind<"relay.usage", RelayUsageBody>,
    wsmessage::Kind<"session.ended", SessionEndedBody>,
    wsmessage::Kind<"session.heartbeat", SessionHeartbeatBody>,
    wsmessage::Kind<"notice", ServerNoticeBody>>;

class WSMessageBody {
  public:
    enum class Case {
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
    static constexpr std::size_t caseCount = WSMessageKinds::types.size();
    static_assert(static_cast<std::size_t>(Case::notice) + 1 == caseCount);

    // One alternative per case, at the case's index (PeerIdBody three times).
    using Storage = WSMessageKinds::Storage;
    template <Case C>
    using BodyOf = std::variant_alternative_t<static_cast<std::size_t>(C), Storage>;

    // The body of the one kind that carries this body type.
    template <class Body>
    requires(WSMessageKinds::kindsCarrying<Body> == 1)
        WSMessageBody(Body body)  // NOLINT(google-explicit-constructor): a body is its message
        : storage_(std::in_place_index<WSMessageKinds::indexOf<Body>()>, std::move(body)) {}

    template <Case C>
    static WSMessageBody make(BodyOf<C> body) {
        return WSMessageBody(std::in_place_index<static_cast<std::size_t>(C)>, std::move(body));
    }

    Case bodyCase() const { return static_cast<Case>(storage_.index()); }
    // The kind string of the body's case ("t" of the envelope).
    std::string_view type() const { return WSMessageKinds::types[storage_.index()]; }
    // The case whose kind string is exactly `type`, if any.
    static std::optional<Case> caseForType(std::string_view type);

    // The body if the message is of case C, else null.
    template <Case C>
    const BodyOf<C>* get() const {
        return std::get_if<static_cast<std::size_t>(C)>(&storage_);
    }
    const Storage& storage() const { return storage_; }

    // The body's own JSON object, and a body of case `c` read from one.
    json::Node encodeBody(json::CodingPath& path) const;
    static WSMessageBody decodeBody(Case c, const json::Node& body, json::CodingPath& path);

    // The same message with its secrets (pairing codes, relay tokens, pairing payloads)
    // replaced by "<redacted>", for descriptions and logs.
    WSMessageBody redacted() const;

    friend bool operator==(const WSMessageBody&, const WSMessageBody&) = default;

  private:
    template <std::size_t I, class Body>
    WSMessageBody(std::in_place_index_t<I> index, Body&& body)
        : storage_(index, std::forward<Body>(body)) {}

    Storage storage_;
};

// The kind and the redacted body JSON: `relay.granted {"allocationId":1,...,"token":"<redacted>"}`.
std::ostream& operator<<(std::ostream& out, const WSMessageBody& message);

}  // namespace kx

template <>
struct std::hash<kx::WSMessageBody> {
    std::size_t operator()(const kx::WSMessageBody& message) const noexcept;
};
