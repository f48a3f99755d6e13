#pragma once
// SealedMessage: the plaintext of a sealed envelope. Ten kinds, each with one body, written as
// {"type": kind, "body": {...}}; the JSON bytes are sealed and opened by the session's sealed
// channel, which never looks inside. The path-negotiation bodies live in NetInfoBody.hpp and
// PunchPlanBody.hpp; the others are here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "protocol/JSONCodec.hpp"
#include "protocol/KindFamily.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/PunchPlanBody.hpp"
#include "protocol/SharedEnumerations.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {

// Body of "relay.ready".
struct RelayReadyBody {
    std::uint64_t allocationId = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("allocationId", &RelayReadyBody::allocationId)};
    }
    bool operator==(const RelayReadyBody&) const = default;
};

// Body of "path.status": the state of one path. rttMs must be finite to be encoded.
struct PathStatusBody {
    std::string pathId;
    PathKind kind{};
    IPFamily family{};
    double rttMs = 0;

    static constexpr auto jsonFields() {
        using M = PathStatusBody;
        return std::tuple{json::field("pathId", &M::pathId), json::field("kind", &M::kind),
                          json::field("family", &M::family), json::field("rttMs", &M::rttMs)};
    }
    bool operator==(const PathStatusBody&) const = default;
};

// Body of "path.lost": the path manager's loss reason, passed on as text.
struct PathLostBody {
    std::string pathId;
    std::string reason;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("pathId", &PathLostBody::pathId),
                          json::field("reason", &PathLostBody::reason)};
    }
    bool operator==(const PathLostBody&) const = default;
};

// Body of "sdp.offer" and "sdp.answer": the complete session description.
struct SDPBody {
    std::string sdp;

    static constexpr auto jsonFields() { return std::tuple{json::field("sdp", &SDPBody::sdp)}; }
    bool operator==(const SDPBody&) const = default;
};

// Body of "session.end". peerName is set only by the host when another viewer took over.
struct SessionEndBody {
    SessionEndReason reason{};
    std::optional<std::string> peerName;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("reason", &SessionEndBody::reason),
                          json::field("peerName", &SessionEndBody::peerName)};
    }
    bool operator==(const SessionEndBody&) const = default;
};

// The kinds in declaration order; the kind strings are in WireEnum<SealedMessageKind>.
enum class SealedMessageKind {
    netInfo,
    punchPlan,
    punchReady,
    punchResult,
    relayReady,
    pathStatus,
    pathLost,
    sdpOffer,
    sdpAnswer,
    sessionEnd,
};

template <>
struct WireEnum<SealedMessageKind> {
    static constexpr std::string_view name = "SealedMessage.Kind";
    using K = SealedMessageKind;
    static constexpr auto cases = std::to_array<WireCase<K>>({
        {K::netInfo, "net.info"},
        {K::punchPlan, "punch.plan"},
        {K::punchReady, "punch.ready"},
        {K::punchResult, "punch.result"},
        {K::relayReady, "relay.ready"},
        {K::pathStatus, "path.status"},
        {K::pathLost, "path.lost"},
        {K::sdpOffer, "sdp.offer"},
        {K::sdpAnswer, "sdp.answer"},
        {K::sessionEnd, "session.end"},
    });
};

// One body per kind, at the kind's position (offer and answer share SDPBody).
using SealedMessageBody =
    std::variant<NetInfoBody, PunchPlanBody, PunchReadyBody, PunchResultBody, RelayReadyBody,
                 PathStatusBody, PathLostBody, SDPBody, SDPBody, SessionEndBody>;

// {"type": kind, "body": {...}}. Same kind and equal bodies compare equal: an offer never
// equals an answer.
class SealedMessage
    : public KindFamily<SealedMessage, EnumKindTable<SealedMessageKind, SealedMessageBody>,
                        SealedMessageKind, "SealedMessage.DecodeError"> {
  public:
    using KindFamily::KindFamily;
    static constexpr KindLayout jsonLayout = KindLayout::nested;
    static constexpr std::string_view jsonKindKey = "type";

    static SealedMessage netInfo(NetInfoBody b) { return make<Kind::netInfo>(std::move(b)); }
    static SealedMessage punchPlan(PunchPlanBody b) { return make<Kind::punchPlan>(std::move(b)); }
    static SealedMessage punchReady(PunchReadyBody b) {
        return make<Kind::punchReady>(std::move(b));
    }
    static SealedMessage punchResult(PunchResultBody b) {
        return make<Kind::punchResult>(std::move(b));
    }
    static SealedMessage relayReady(RelayReadyBody b) {
        return make<Kind::relayReady>(std::move(b));
    }
    static SealedMessage pathStatus(PathStatusBody b) {
        return make<Kind::pathStatus>(std::move(b));
    }
    static SealedMessage pathLost(PathLostBody b) { return make<Kind::pathLost>(std::move(b)); }
    static SealedMessage sdpOffer(SDPBody b) { return make<Kind::sdpOffer>(std::move(b)); }
    static SealedMessage sdpAnswer(SDPBody b) { return make<Kind::sdpAnswer>(std::move(b)); }
    static SealedMessage sessionEnd(SessionEndBody b) {
        return make<Kind::sessionEnd>(std::move(b));
    }
};

}  // namespace kx
