#pragma once
// PairPayload: the pairing messages that a viewer and a host relay to each other through the
// signaling server (as the "payload" of "pair.send"/"pair.recv"). One flat JSON object whose
// "t" names the kind beside the record's own keys; the two hello forms share "pair.hello" and
// are told apart by "mode".
//
// The records accept any string in every field: keys, nonces, signatures, codes and digests are
// checked by the pairing coordinators through the pairing cryptography.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "protocol/JSONCodec.hpp"
#include "protocol/KindFamily.hpp"
#include "protocol/SharedEnumerations.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {

// Which form of pairing a hello belongs to: read from the pairing link, or typed as a code.
enum class PairingMode { qr, code };
template <>
struct WireEnum<PairingMode> {
    static constexpr std::string_view name = "PairingMode";
    static constexpr auto cases = std::to_array<WireCase<PairingMode>>({
        {PairingMode::qr, "qr"},
        {PairingMode::code, "code"},
    });
};

// The viewer's opening message after it read the pairing link; authenticated with the link's
// invite secret.
struct PairHelloQR {
    static constexpr std::string_view kind = "pair.hello";
    static constexpr PairingMode caseMode = PairingMode::qr;
    std::string inviteId;
    std::string viewerPub;  // 65-byte X9.63 identity key, Base64URL
    std::string viewerName;
    std::string viewerModel;
    std::string nV;               // the viewer's 32-byte nonce, Base64URL
    std::string sigV;             // over invite id, viewerPub, nV, name and model
    std::string macV;             // keyed with the invite secret, over invite id, viewerPub and nV
    PairingMode mode = caseMode;  // last, so that the fields above are given in table order

    static constexpr auto jsonFields() {
        using M = PairHelloQR;
        return std::tuple{
            json::field("mode", &M::mode),
            json::field("inviteId", &M::inviteId),
            json::field("viewerPub", &M::viewerPub),
            json::field("viewerName", &M::viewerName),
            json::field("viewerModel", &M::viewerModel),
            json::field("nV", &M::nV),
            json::field("sigV", &M::sigV),
            json::field("macV", &M::macV),
        };
    }
    bool operator==(const PairHelloQR&) const = default;
};

// The viewer's opening message after a code lookup: it commits to its nonce instead of
// sending it, and reveals it after the host's answer.
struct PairHelloCode {
    static constexpr std::string_view kind = "pair.hello";
    static constexpr PairingMode caseMode = PairingMode::code;
    std::string inviteId;
    std::string viewerPub;
    std::string viewerName;
    std::string viewerModel;
    std::string commitV;  // digest over viewerPub and the unrevealed nonce
    std::string sigV;     // over invite id, viewerPub, commitV, name and model
    PairingMode mode = caseMode;

    static constexpr auto jsonFields() {
        using M = PairHelloCode;
        return std::tuple{
            json::field("mode", &M::mode),
            json::field("inviteId", &M::inviteId),
            json::field("viewerPub", &M::viewerPub),
            json::field("viewerName", &M::viewerName),
            json::field("viewerModel", &M::viewerModel),
            json::field("commitV", &M::commitV),
            json::field("sigV", &M::sigV),
        };
    }
    bool operator==(const PairHelloCode&) const = default;
};

// The host's answer to either hello.
struct PairHostMessage {
    static constexpr std::string_view kind = "pair.host";
    std::string inviteId;
    std::string hostPub;
    std::string hostName;
    std::string hostModel;
    std::string nH;
    std::string sigH;
    std::optional<std::string> macH;  // QR form only

    static constexpr auto jsonFields() {
        using M = PairHostMessage;
        return std::tuple{
            json::field("inviteId", &M::inviteId),
            json::field("hostPub", &M::hostPub),
            json::field("hostName", &M::hostName),
            json::field("hostModel", &M::hostModel),
            json::field("nH", &M::nH),
            json::field("sigH", &M::sigH),
            json::field("macH", &M::macH),
        };
    }
    bool operator==(const PairHostMessage&) const = default;
};

// Code form: the viewer opens its commitment.
struct PairRevealMessage {
    static constexpr std::string_view kind = "pair.reveal";
    std::string nV;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("nV", &PairRevealMessage::nV)};
    }
    bool operator==(const PairRevealMessage&) const = default;
};

// The host's approval after the owner accepted the safety number.
struct PairConfirmMessage {
    static constexpr std::string_view kind = "pair.confirm";
    std::string inviteId;
    AccessLevel access{};
    bool confirmEachTime = false;  // the owner approves every later connection
    std::string sigC;

    static constexpr auto jsonFields() {
        using M = PairConfirmMessage;
        return std::tuple{json::field("inviteId", &M::inviteId), json::field("access", &M::access),
                          json::field("confirmEachTime", &M::confirmEachTime),
                          json::field("sigC", &M::sigC)};
    }
    bool operator==(const PairConfirmMessage&) const = default;
};

// The viewer acknowledges the confirmation.
struct PairAckMessage {
    static constexpr std::string_view kind = "pair.ack";
    std::string sigA;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("sigA", &PairAckMessage::sigA)};
    }
    bool operator==(const PairAckMessage&) const = default;
};

// A side gives up; neither side sends it and both ignore it.
struct PairAbortMessage {
    static constexpr std::string_view kind = "pair.abort";
    std::string reason;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("reason", &PairAbortMessage::reason)};
    }
    bool operator==(const PairAbortMessage&) const = default;
};

enum class PairPayloadKind { helloQR, helloCode, host, reveal, confirm, ack, abort };
// Both hellos have the kind string "pair.hello"; their "mode" tells them apart.
using PairPayloadKinds =
    KindTable<KindOf<PairHelloQR>, KindOf<PairHelloCode>, KindOf<PairHostMessage>,
              KindOf<PairRevealMessage>, KindOf<PairConfirmMessage>, KindOf<PairAckMessage>,
              KindOf<PairAbortMessage>>;

struct PairPayload
    : KindFamily<PairPayload, PairPayloadKinds, PairPayloadKind, "PairPayload.DecodeError"> {
    using KindFamily::KindFamily;
};

namespace json {
template <>
struct JSONCodec<PairPayload> {
    // A hello writes the "mode" of its case, whatever its own mode field holds.
    static Node encode(const PairPayload& value, CodingPath& path);
    static PairPayload decode(const Node& node, CodingPath& path);
};
}  // namespace json

}  // namespace kx
