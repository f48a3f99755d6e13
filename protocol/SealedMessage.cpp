/*
 * Turns a sealed message into its two-key JSON object and back. Encoding visits the body that is
 * held; decoding reads the kind text first, then uses the enumerator's number to pick a decoder
 * from a table built at compile time. Kinds and variant alternatives must therefore keep the same
 * order.
 */
#include "protocol/SealedMessage.hpp"

#include <array>

namespace kx {

std::string_view SealedMessage::kindString() const {
    return wireString(kind());
}

namespace json {
namespace {

// The two keys of the nested form, each read with the record rules (missing -> keyNotFound,
// null -> valueNotFound, wrong type -> typeMismatch).
struct TypeKey {
    std::string type;
    static constexpr auto jsonFields() { return std::tuple{field("type", &TypeKey::type)}; }
};
template <class B>
struct BodyKey {
    B body;
    static constexpr auto jsonFields() { return std::tuple{field("body", &BodyKey::body)}; }
};

using Body = SealedMessage::Body;
using BodyDecoder = Body (*)(const Node&, CodingPath&);

template <std::size_t... I>
constexpr auto makeBodyDecoders(std::index_sequence<I...>) {
    return std::array<BodyDecoder, sizeof...(I)>{[](const Node& object, CodingPath& path) {
        using B = std::variant_alternative_t<I, Body>;
        // Built by index because SDPBody occurs twice in the variant: index 7 makes an offer and 8
        // an answer, while construction by type would not compile.
        return Body(std::in_place_index<I>, decodeFields<BodyKey<B>>(object, path).body);
    }...};
}
constexpr auto kBodyDecoders =
    makeBodyDecoders(std::make_index_sequence<std::variant_size_v<Body>>{});

}  // namespace

Node JSONCodec<SealedMessage>::encode(const SealedMessage& value, CodingPath& path) {
    Node out = Node::object();
    out["type"] = std::string(value.kindString());
    CodingPath::Scope scope(path, "body");
    out["body"] = std::visit(
        [&](const auto& body) {
            return JSONCodec<std::decay_t<decltype(body)>>::encode(body, path);
        },
        value.body());
    return out;
}

SealedMessage JSONCodec<SealedMessage>::decode(const Node& node, CodingPath& path) {
    const std::string type = decodeFields<TypeKey>(node, path).type;
    const auto kind = fromWireString<SealedMessage::Kind>(type);
    // An unlisted kind throws before the body is looked at, so a missing or malformed body is not
    // what gets reported.
    if (!kind) throw SealedMessage::DecodeError(type);
    return SealedMessage(kBodyDecoders[static_cast<std::size_t>(*kind)](node, path));
}

}  // namespace json
}  // namespace kx
