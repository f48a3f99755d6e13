#pragma once
// PointerChannelMessage: the messages of the "pointer" data channel (viewer to host, unordered,
// no retransmission): absolute and relative pointer moves. Both carry one shared sequence
// number; the host drops any move whose "seq" is not above the last one it accepted.

#include <cstdint>
#include <tuple>
#include <variant>

#include "protocol/KindFamily.hpp"
#include "protocol/RequiredGrant.hpp"

namespace kx {

// A point of the remote picture as fractions of its width and height, (0, 0) top-left.
struct PointerMoveMessage {
    double x = 0;
    double y = 0;
    std::uint64_t seq = 0;

    static constexpr auto jsonFields() {
        using M = PointerMoveMessage;
        return std::tuple{json::field("x", &M::x), json::field("y", &M::y),
                          json::field("seq", &M::seq)};
    }
    bool operator==(const PointerMoveMessage&) const = default;
};

// A movement in points of the host display, positive right and down.
struct PointerRelativeMessage {
    double dx = 0;
    double dy = 0;
    std::uint64_t seq = 0;

    static constexpr auto jsonFields() {
        using M = PointerRelativeMessage;
        return std::tuple{json::field("dx", &M::dx), json::field("dy", &M::dy),
                          json::field("seq", &M::seq)};
    }
    bool operator==(const PointerRelativeMessage&) const = default;
};

enum class PointerChannelKind { move, relative };
template <>
struct WireEnum<PointerChannelKind> {
    static constexpr std::string_view name = "PointerChannelMessage.Kind";
    static constexpr auto cases = std::to_array<WireCase<PointerChannelKind>>({
        {PointerChannelKind::move, "pm"},
        {PointerChannelKind::relative, "pr"},
    });
};

class PointerChannelMessage
    : public KindFamily<PointerChannelMessage,
                        EnumKindTable<PointerChannelKind,
                                      std::variant<PointerMoveMessage, PointerRelativeMessage>>,
                        PointerChannelKind, "PointerChannelMessage.DecodeError"> {
  public:
    using KindFamily::KindFamily;
    // {"t": kind, ...the payload's own keys}.
    static constexpr KindLayout jsonLayout = KindLayout::flat;
    static constexpr std::string_view jsonKindKey = "t";
    static PointerChannelMessage move(PointerMoveMessage m) { return make<Kind::move>(m); }
    static PointerChannelMessage relative(PointerRelativeMessage m) {
        return make<Kind::relative>(m);
    }

    // Pointer messages are sent, and read at all, only with access "control".
    static constexpr RequiredGrant grantToRead = RequiredGrant::control;
    static constexpr RequiredGrant grantToSend(Kind) { return RequiredGrant::control; }
};

}  // namespace kx
