#pragma once
// KindFamily: the one mechanism behind every message that is one of several kinds, each named
// by a string on the wire and carrying one body (signaling bodies, peer and pairing payloads,
// sealed messages, data-channel messages). A family is
//
// - a kind table: in case order, the kind string and the body type of every kind. Two kinds may
//   share a body type ("sdp.offer" and "sdp.answer" both carry SDPBody); the kind, never the
//   body's C++ type, tells them apart. Tables are written as rows
//       KindTable<KindRow<"relay.granted", RelayGrantedBody>, ...>
//   or rows of records that name their own kind (`static constexpr std::string_view kind`)
//       KindTable<KindOf<ConnectRequestMessage>, ...>
//   or taken from an enumeration whose WireEnum lists the kind strings, with one variant
//   alternative per case
//       EnumKindTable<PointerChannelKind, std::variant<PointerMoveMessage, ...>>;
// - an enumeration of its kinds in the same order (`Kind`);
// - a value type holding one body at its kind's index:
//       class PointerChannelMessage
//           : public KindFamily<PointerChannelMessage, PointerKinds, PointerChannelKind,
//                               "PointerChannelMessage.DecodeError"> { ... };
//   kind(), kindString(), body(), get<Kind::x>(), get<Body>() (for a body only one kind
//   carries), make<Kind::x>(body) and an implicit conversion from such a body;
// - one dispatcher from a kind to the reading of its body (decodeBody) and the JSON layouts
//   built on it: flat {"t": kind, ...the body's own keys} (encodeFlat, decodeFlat, and the
//   codec of families that declare `jsonLayout = KindLayout::flat`) and nested
//   {"<kind key>": kind, "body": {...}} (encodeNested, decodeNested, `KindLayout::nested`).
//   The signaling envelope reads its kind from its own header and its body with decodeBody.
//
// A kind string that is none of the family's throws the family's DecodeError.unknownType with
// the string exactly as received.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/JSONCodec.hpp"
#include "protocol/KindDecodeError.hpp"
#include "protocol/RecordHash.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {

// One row of a kind table: the kind string and the body type it selects.
template <FixedString Type, class Body>
struct KindRow {
    static constexpr std::string_view type = Type.view();
    using BodyType = Body;
};

// A row for a record that names its own kind.
template <class Record>
struct KindOf {
    static constexpr std::string_view type = Record::kind;
    using BodyType = Record;
};

template <class... Rows>
struct KindTable {
    using Storage = std::variant<typename Rows::BodyType...>;
    static constexpr std::array<std::string_view, sizeof...(Rows)> types{Rows::type...};
};

// The kind strings of an enumeration's WireEnum, in case order, with one body per case.
template <WireEnumeration E, class Variant>
struct EnumKindTable {
    using Storage = Variant;
    static constexpr auto types = [] {
        constexpr auto& cases = WireEnum<E>::cases;
        std::array<std::string_view, cases.size()> out{};
        for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].wire;
        return out;
    }();
};

// How a family's kind travels in its own JSON codec.
enum class KindLayout { flat, nested };

template <class Derived, class Table, class KindT, FixedString DecodeErrorArea>
class KindFamily {
  public:
    using Kind = KindT;
    using Storage = typename Table::Storage;
    static constexpr std::size_t kindCount = Table::types.size();
    template <Kind K>
    using BodyOf = std::variant_alternative_t<static_cast<std::size_t>(K), Storage>;
    // unknownType carries the kind string exactly as received.
    using DecodeError = KindDecodeError<DecodeErrorArea>;
    // Marks the family for the generic hash and codecs below.
    using KindFamilyTag = void;

    static_assert(std::variant_size_v<Storage> == kindCount, "one body type per kind");

    // How many kinds carry Body.
    template <class Body>
    static constexpr std::size_t kindsCarrying = [] {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (std::size_t{std::is_same_v<Body, std::variant_alternative_t<I, Storage>>} +
                    ...);
        }(std::make_index_sequence<kindCount>{});
    }();

    // A body that only one kind carries is a message of that kind.
    template <class Body>
        requires(kindsCarrying<std::decay_t<Body>> == 1)
    KindFamily(Body&& body)  // NOLINT(google-explicit-constructor): each body is one kind
        : body_(std::in_place_index<indexOf<std::decay_t<Body>>()>, std::forward<Body>(body)) {}
    // The body's position in Storage is the kind.
    explicit KindFamily(Storage body) : body_(std::move(body)) {}

    template <Kind K>
    static Derived make(BodyOf<K> body) {
        return Derived(Storage(std::in_place_index<static_cast<std::size_t>(K)>, std::move(body)));
    }

    Kind kind() const { return static_cast<Kind>(body_.index()); }
    // The kind string written on the wire.
    std::string_view kindString() const { return Table::types[body_.index()]; }
    const Storage& body() const { return body_; }
    // The body if the message is of kind K, else null.
    template <Kind K>
    const BodyOf<K>* get() const {
        return std::get_if<static_cast<std::size_t>(K)>(&body_);
    }
    // The body if the message is of the one kind that carries Body, else null.
    template <class Body>
        requires(kindsCarrying<Body> == 1)
    const Body* get() const {
        return std::get_if<indexOf<Body>()>(&body_);
    }

    // The first kind, in table order, whose string is exactly `text`.
    static constexpr std::optional<Kind> kindForString(std::string_view text) {
        for (std::size_t i = 0; i < kindCount; ++i)
            if (Table::types[i] == text) return static_cast<Kind>(i);
        return std::nullopt;
    }

    // The dispatcher: the message of kind `k` whose body `read.template operator()<Body>()`
    // reads (Body being the kind's body type).
    template <class Read>
    static Derived decodeBody(Kind k, Read&& read) {
        return decodeAt(static_cast<std::size_t>(k), read, std::make_index_sequence<kindCount>{});
    }

    // Same kind and equal bodies.
    friend bool operator==(const KindFamily&, const KindFamily&) = default;
    // Over the kind, then every field of the body.
    std::size_t hash() const {
        RecordHasher hasher;
        hasher.add(body_.index());
        std::visit([&](const auto& b) { hasher.addValue(b); }, body_);
        return hasher.value();
    }

  private:
    template <class Body>
    static constexpr std::size_t indexOf() {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::size_t index = kindCount;
            ((std::is_same_v<Body, std::variant_alternative_t<I, Storage>> && index == kindCount
                  ? (index = I, 0)
                  : 0),
             ...);
            return index;
        }(std::make_index_sequence<kindCount>{});
    }

    template <class Read, std::size_t... I>
    static Derived decodeAt(std::size_t index, Read& read, std::index_sequence<I...>) {
        using Reader = Storage (*)(Read&);
        static constexpr Reader readers[] = {[](Read& r) {
            using Body = std::variant_alternative_t<I, Storage>;
            return Storage(std::in_place_index<I>, r.template operator()<Body>());
        }...};
        return Derived(readers[index](read));
    }

    Storage body_;
};

template <class T>
concept KindFamilyMessage = requires { typename T::KindFamilyTag; };

namespace json {

namespace kindfamily {
// The kind key read with the record rules: missing -> keyNotFound, null -> valueNotFound, not a
// string -> typeMismatch.
inline std::string readKind(const Node& object, std::string_view key, CodingPath& path) {
    if (!object.is_object()) throwTypeMismatch("Dictionary", path);
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(decoding::KeyNotFound{std::string(key), path.text()});
    CodingPath::Scope scope(path, key);
    if (it->is_null()) throw DecodingError(decoding::ValueNotFound{std::string(key), path.text()});
    return JSONCodec<std::string>::decode(*it, path);
}
// The nested body, read with the record rules.
template <class Body>
struct BodyKey {
    Body body;
    static constexpr auto jsonFields() { return std::tuple{field("body", &BodyKey::body)}; }
};
template <KindFamilyMessage M>
typename M::Kind kindOf(const std::string& text) {
    if (const auto k = M::kindForString(text)) return *k;
    throw typename M::DecodeError(text);
}
}  // namespace kindfamily

// {"<kindKey>": kind, ...the body's own keys}.
template <KindFamilyMessage M>
Node encodeFlat(const M& message, std::string_view kindKey, CodingPath& path) {
    Node out = Node::object();
    std::visit([&](const auto& body) { encodeFields(body, out, path); }, message.body());
    out[std::string(kindKey)] = std::string(message.kindString());
    return out;
}
// The kind under kindKey (a required string), then that kind's body from the same object
// (unknown keys, the kind key among them, are ignored).
template <KindFamilyMessage M>
M decodeFlat(const Node& object, std::string_view kindKey, CodingPath& path) {
    const auto kind = kindfamily::kindOf<M>(kindfamily::readKind(object, kindKey, path));
    return M::decodeBody(kind, [&]<class Body>() { return decodeFields<Body>(object, path); });
}

// {"<kindKey>": kind, "body": the body's JSON}.
template <KindFamilyMessage M>
Node encodeNested(const M& message, std::string_view kindKey, CodingPath& path) {
    Node out = Node::object();
    out[std::string(kindKey)] = std::string(message.kindString());
    CodingPath::Scope scope(path, "body");
    out["body"] = std::visit(
        [&](const auto& body) {
            return JSONCodec<std::decay_t<decltype(body)>>::encode(body, path);
        },
        message.body());
    return out;
}
// The kind under kindKey, then "body" read with the record rules as that kind's body.
template <KindFamilyMessage M>
M decodeNested(const Node& object, std::string_view kindKey, CodingPath& path) {
    const auto kind = kindfamily::kindOf<M>(kindfamily::readKind(object, kindKey, path));
    return M::decodeBody(kind, [&]<class Body>() {
        return decodeFields<kindfamily::BodyKey<Body>>(object, path).body;
    });
}

// The codec of a family that declares its layout and kind key:
//   static constexpr KindLayout jsonLayout = KindLayout::flat;
//   static constexpr std::string_view jsonKindKey = "t";
template <KindFamilyMessage M>
    requires requires {
        { M::jsonLayout } -> std::convertible_to<KindLayout>;
        { M::jsonKindKey } -> std::convertible_to<std::string_view>;
    }
struct JSONCodec<M> {
    static Node encode(const M& value, CodingPath& path) {
        if constexpr (M::jsonLayout == KindLayout::flat)
            return encodeFlat(value, M::jsonKindKey, path);
        else
            return encodeNested(value, M::jsonKindKey, path);
    }
    static M decode(const Node& node, CodingPath& path) {
        if constexpr (M::jsonLayout == KindLayout::flat)
            return decodeFlat<M>(node, M::jsonKindKey, path);
        else
            return decodeNested<M>(node, M::jsonKindKey, path);
    }
};

}  // namespace json
}  // namespace kx

template <kx::KindFamilyMessage M>
struct std::hash<M> {
    std::size_t operator()(const M& message) const noexcept { return message.hash(); }
};
