#pragma once
// ClipChannelMessage: the messages of the "clip" data channel, in both directions: an offer
// announces content under an id, a get asks for it by id and kind, a data message delivers it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/KindFamily.hpp"
#include "protocol/RequiredGrant.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct ClipOfferMessage {
    std::string id;                              // "clip-<n>" from the viewer's coordinator
    std::vector<ClipboardKind> kinds;            // in the offerer's order
    std::map<std::string, std::uint64_t> sizes;  // bytes per kind string; keys are not checked

    static constexpr auto jsonFields() {
        using M = ClipOfferMessage;
        return std::tuple{json::field("id", &M::id), json::field("kinds", &M::kinds),
                          json::field("sizes", &M::sizes)};
    }
    bool operator==(const ClipOfferMessage&) const = default;
};

struct ClipGetMessage {
    std::string id;  // an offer id, or "pull-<unix seconds>"
    ClipboardKind kind{};

    static constexpr auto jsonFields() {
        using M = ClipGetMessage;
        return std::tuple{json::field("id", &M::id), json::field("kind", &M::kind)};
    }
    bool operator==(const ClipGetMessage&) const = default;
};

struct ClipDataMessage {
    std::string id;  // the id of the get answered
    ClipboardKind kind{};
    std::optional<std::string> text;  // the content when the kind is text
    std::optional<std::string> tid;   // carried, never set or read

    static constexpr auto jsonFields() {
        using M = ClipDataMessage;
        return std::tuple{json::field("id", &M::id), json::field("kind", &M::kind),
                          json::field("text", &M::text), json::field("tid", &M::tid)};
    }
    bool operator==(const ClipDataMessage&) const = default;
};

enum class ClipChannelKind { offer, get, data };
template <>
struct WireEnum<ClipChannelKind> {
    static constexpr std::string_view name = "ClipChannelMessage.Kind";
    static constexpr auto cases = std::to_array<WireCase<ClipChannelKind>>({
        {ClipChannelKind::offer, "offer"},
        {ClipChannelKind::get, "get"},
        {ClipChannelKind::data, "data"},
    });
};

class ClipChannelMessage
    : public KindFamily<
          ClipChannelMessage,
          EnumKindTable<ClipChannelKind,
                        std::variant<ClipOfferMessage, ClipGetMessage, ClipDataMessage>>,
          ClipChannelKind, "ClipChannelMessage.DecodeError"> {
  public:
    using KindFamily::KindFamily;
    // {"t": kind, ...the payload's own keys}.
    static constexpr KindLayout jsonLayout = KindLayout::flat;
    static constexpr std::string_view jsonKindKey = "t";
    using KindFamily::get;  // get<Kind>() beside the get-message maker
    static ClipChannelMessage offer(ClipOfferMessage m) { return make<Kind::offer>(std::move(m)); }
    static ClipChannelMessage get(ClipGetMessage m) { return make<Kind::get>(std::move(m)); }
    static ClipChannelMessage data(ClipDataMessage m) { return make<Kind::data>(std::move(m)); }

    // Clipboard messages are sent, and read at all, only with the clipboard grant.
    static constexpr RequiredGrant grantToRead = RequiredGrant::clipboard;
    static constexpr RequiredGrant grantToSend(Kind) { return RequiredGrant::clipboard; }
};

}  // namespace kx
