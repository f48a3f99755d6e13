#pragma once
// FlatKindFamily: the shape shared by the data-channel message families (control, pointer,
// input, clip). Each message is one flat JSON object: "t" holds the kind string and the kind's
// payload record stands beside it with its own keys, exactly as it reads when encoded alone.
//
// A family lists its kinds once, as an enumeration whose WireEnum gives the kind strings in
// table order, and its payloads as a variant with one alternative per kind at the kind's
// position (two kinds may share a payload type):
//
//   enum class PointerChannelKind { move, relative };
//   template <> struct WireEnum<PointerChannelKind> { ... {move, "pm"}, {relative, "pr"} };
//   class PointerChannelMessage
//       : public FlatKindFamily<PointerChannelMessage, PointerChannelKind,
//                               std::variant<PointerMoveMessage, PointerRelativeMessage>,
//                               "PointerChannelMessage.DecodeError"> { ... };
//
// Decoding reads "t" (required string), matches it exactly against the kind strings in table
// order, then decodes that kind's payload from the same object (unknown keys, "t" among them,
// are ignored). A kind string that matches nothing throws DecodeError.unknownType with it.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "protocol/JSONCodec.hpp"
#include "protocol/KindDecodeError.hpp"
#include "protocol/RecordHash.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {

template <class Derived, WireEnumeration KindT, class PayloadT, FixedString DecodeErrorArea>
class FlatKindFamily {
  public:
    using Kind = KindT;
    using Payload = PayloadT;
    template <Kind K>
    using PayloadOf = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;
    // unknownType carries the "t" string exactly as received.
    using DecodeError = KindDecodeError<DecodeErrorArea>;
    // Marks the family for its JSON codec below.
    using FlatKindFamilyTag = void;

    static_assert(std::variant_size_v<Payload> == WireEnum<Kind>::cases.size(),
                  "one payload alternative per kind");

    // The payload's position in Payload is the kind.
    explicit FlatKindFamily(Payload payload) : payload_(std::move(payload)) {}
    template <Kind K>
    static Derived make(PayloadOf<K> payload) {
        return Derived(
            Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload)));
    }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    // The value written under "t".
    std::string_view kindString() const { return wireString(kind()); }
    const Payload& payload() const { return payload_; }
    // The payload if the message is of kind K, else null.
    template <Kind K>
    const PayloadOf<K>* get() const {
        return std::get_if<static_cast<std::size_t>(K)>(&payload_);
    }

    // Same kind and equal payloads.
    friend bool operator==(const FlatKindFamily&, const FlatKindFamily&) = default;
    // Over the kind, then the payload.
    std::size_t hash() const {
        RecordHasher hasher;
        hasher.add(payload_.index());
        std::visit([&](const auto& p) { hasher.addValue(p); }, payload_);
        return hasher.value();
    }

  private:
    Payload payload_;
};

namespace json {

namespace flatkind {
// "t" read with the record rules: missing -> keyNotFound, null -> valueNotFound, not a string
// -> typeMismatch.
struct KindKey {
    std::string t;
    static constexpr auto jsonFields() { return std::tuple{field("t", &KindKey::t)}; }
};

template <class Message, std::size_t... I>
Message decodePayload(std::size_t index, const Node& object, CodingPath& path,
                      std::index_sequence<I...>) {
    using Payload = typename Message::Payload;
    using Decoder = Payload (*)(const Node&, CodingPath&);
    static constexpr Decoder decoders[] = {[](const Node& o, CodingPath& p) {
        return Payload(std::in_place_index<I>,
                       decodeFields<std::variant_alternative_t<I, Payload>>(o, p));
    }...};
    return Message(decoders[index](object, path));
}
}  // namespace flatkind

template <class Message>
requires requires {
    typename Message::FlatKindFamilyTag;
}
struct JSONCodec<Message> {
    static Node encode(const Message& value, CodingPath& path) {
        Node out = Node::object();
        std::visit([&](const auto& payload) { encodeFields(payload, out, path); }, value.payload());
        out["t"] = std::string(value.kindString());
        return out;
    }
    static Message decode(const Node& node, CodingPath& path) {
        const std::string kind = decodeFields<flatkind::KindKey>(node, path).t;
        const auto k = fromWireString<typename Message::Kind>(kind);
        if (!k) throw typename Message::DecodeError(kind);
        return flatkind::decodePayload<Message>(
            static_cast<std::size_t>(*k), node, path,
            std::make_index_sequence<std::variant_size_v<typename Message::Payload>>{});
    }
};

}  // namespace json
}  // namespace kx

template <class Message>
requires requires {
    typename Message::FlatKindFamilyTag;
}
struct std::hash<Message> {
    std::size_t operator()(const Message& message) const { return message.hash(); }
};
