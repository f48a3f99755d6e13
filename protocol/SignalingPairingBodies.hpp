#pragma once
// The signaling bodies of the pairing relay, link removal and peer forwarding. Each travels as
// the "body" of a WSEnvelope. Payloads are opaque here: the pairing or peer payload rides as a
// JSONValue that its sender and receiver convert. The codec checks types only; ids, codes and
// times are judged by their readers.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/JSONCodec.hpp"
#include "protocol/JSONValue.hpp"

namespace kx {

// "pair.invite.create": the host registers an invite under a six-digit code (a secret until the
// invite expires: never logged).
struct PairInviteCreateBody {
    std::string inviteId;
    std::string code;
    std::int64_t expiresAt = 0;  // Unix milliseconds

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("inviteId", &PairInviteCreateBody::inviteId),
            json::field("code", &PairInviteCreateBody::code),
            json::field("expiresAt", &PairInviteCreateBody::expiresAt),
        };
    }
    bool operator==(const PairInviteCreateBody&) const = default;
};

// "pair.invite.ok": the server accepted the invite.
struct PairInviteOkBody {
    std::optional<std::string> inviteId;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("inviteId", &PairInviteOkBody::inviteId)};
    }
    bool operator==(const PairInviteOkBody&) const = default;
};

// "pair.invite.cancel": the host withdraws its invite.
struct PairInviteCancelBody {
    std::string inviteId;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("inviteId", &PairInviteCancelBody::inviteId)};
    }
    bool operator==(const PairInviteCancelBody&) const = default;
};

// "pair.lookup": a viewer asks which invite a typed code names (the code is a secret).
struct PairLookupBody {
    std::string code;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("code", &PairLookupBody::code)};
    }
    bool operator==(const PairLookupBody&) const = default;
};

// "pair.lookup.ok": the invite registered under the code and the host that opened it.
struct PairLookupOkBody {
    std::string inviteId;
    std::string hostId;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("inviteId", &PairLookupOkBody::inviteId),
            json::field("hostId", &PairLookupOkBody::hostId),
        };
    }
    bool operator==(const PairLookupOkBody&) const = default;
};

// "pair.send": a pairing payload for the other party of an invite.
struct PairSendBody {
    std::string inviteId;
    JSONValue payload;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("inviteId", &PairSendBody::inviteId),
            json::field("payload", &PairSendBody::payload),
        };
    }
    bool operator==(const PairSendBody&) const = default;
};

// "pair.recv": a relayed pairing payload, exactly as sent.
struct PairRecvBody {
    std::string inviteId;
    std::string from;
    JSONValue payload;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("inviteId", &PairRecvBody::inviteId),
            json::field("from", &PairRecvBody::from),
            json::field("payload", &PairRecvBody::payload),
        };
    }
    bool operator==(const PairRecvBody&) const = default;
};

// "pair.link": record the link with the other party of a completed pairing.
struct PairLinkBody {
    std::string inviteId;
    std::string peerId;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("inviteId", &PairLinkBody::inviteId),
            json::field("peerId", &PairLinkBody::peerId),
        };
    }
    bool operator==(const PairLinkBody&) const = default;
};

// The device at the other end of a link: the body of "pair.linked", "link.remove" and
// "link.removed", which only the envelope's kind tells apart.
struct PeerIdBody {
    std::string peerId;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("peerId", &PeerIdBody::peerId)};
    }
    bool operator==(const PeerIdBody&) const = default;
};

// "peer.send": a peer payload for a linked device.
struct PeerSendBody {
    std::string to;
    JSONValue payload;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("to", &PeerSendBody::to),
            json::field("payload", &PeerSendBody::payload),
        };
    }
    bool operator==(const PeerSendBody&) const = default;
};

// "peer.recv": a delivered peer payload, exactly as sent.
struct PeerRecvBody {
    std::string from;
    JSONValue payload;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("from", &PeerRecvBody::from),
            json::field("payload", &PeerRecvBody::payload),
        };
    }
    bool operator==(const PeerRecvBody&) const = default;
};

// "peer.undeliverable": a "peer.send" that could not be handed on.
struct PeerUndeliverableBody {
    std::string to;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("to", &PeerUndeliverableBody::to)};
    }
    bool operator==(const PeerUndeliverableBody&) const = default;
};

}  // namespace kx
