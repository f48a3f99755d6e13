#pragma once
// The one way every wire message declares its JSON fields, for both directions.
//
// A message lists its fields like a field table; the JSON key comes first, the member second:
//
//   struct HelloBody {
//       std::string deviceId;
//       DeviceRole role;
//       std::uint16_t port = 0;
//       std::optional<std::string> appVersion;   // optional: omitted when absent
//
//       static constexpr auto jsonFields() {
//           return std::tuple{
//               json::field("deviceId", &HelloBody::deviceId),
//               json::field("role", &HelloBody::role),
//               json::field("port", &HelloBody::port),
//               json::field("appVersion", &HelloBody::appVersion),
//           };
//       }
//       bool operator==(const HelloBody&) const = default;
//   };
//
// The rules follow from the member types:
// - a plain member is required: missing -> keyNotFound, null -> valueNotFound;
// - a std::optional member is optional: missing or null -> absent; absent is never written;
// - integers accept only JSON numbers whose exact value, judged from their text, is an integer
//   inside the C++ type's range (5, 5.0 and 4e2; never true, 1280.5 or 3478.0000000000001),
//   else typeMismatch; booleans only true/false; strings only strings;
// - enumerations (WireEnum) read exactly their wire strings: another string -> dataCorrupted;
// - doubles must be finite to be written;
// - unknown keys are ignored; one failure fails the whole message.
// A message may add `void validate() const` for rules beyond its field types; it runs after
// the fields are read and before the value is handed out.
//
// Messages that are one of several kinds (a kind string on the wire, one body per kind) are
// KindFamily values; see KindFamily.hpp.
//
// The underlying JSON library appears only in this layer; message code never touches it.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/JSONCodingError.hpp"
#include "protocol/JSONValue.hpp"
#include "protocol/WireEnum.hpp"

namespace kx::json {

using Node = nlohmann::json;

// Where the codec is inside a message, for error texts: "body.items[2].name".
class CodingPath {
public:
    std::string text() const;
    class Scope {
    public:
        Scope(CodingPath& path, std::string_view key) : path_(path) { path_.push(key); }
        Scope(CodingPath& path, std::size_t index) : path_(path) { path_.push(index); }
        ~Scope() { path_.pop(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CodingPath& path_;
    };

private:
    void push(std::string_view key);
    void push(std::size_t index);
    void pop();
    std::vector<std::string> parts_;
};

[[noreturn]] void throwTypeMismatch(std::string_view expected, const CodingPath& path);
[[noreturn]] void throwDataCorrupted(std::string_view description, const CodingPath& path);
[[noreturn]] void throwInvalidValue(std::string_view description, const CodingPath& path);

// JSONCodec<T>: encode(const T&, CodingPath&) -> Node and decode(const Node&, CodingPath&) -> T.
template <class T, class Enable = void>
struct JSONCodec;

template <class T>
concept Codable = requires(const T& value, const Node& node, CodingPath& path) {
    { JSONCodec<T>::encode(value, path) } -> std::same_as<Node>;
    { JSONCodec<T>::decode(node, path) } -> std::same_as<T>;
};

// Codecs that take JSON null as a value of their own (JSONValue) set acceptsNull.
template <class T>
constexpr bool acceptsNull() {
    if constexpr (requires { JSONCodec<T>::acceptsNull; })
        return JSONCodec<T>::acceptsNull;
    else
        return false;
}

// ---- Scalars -------------------------------------------------------------------------------

template <>
struct JSONCodec<bool> {
    static Node encode(bool v, CodingPath&) { return Node(v); }
    static bool decode(const Node& n, CodingPath& path) {
        if (!n.is_boolean()) throwTypeMismatch("Bool", path);
        return n.get<bool>();
    }
};

template <class I>
struct JSONCodec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                     !std::is_same_v<I, char>>> {
    static Node encode(I v, CodingPath&) {
        if constexpr (std::is_signed_v<I>)
            return Node(static_cast<std::int64_t>(v));
        else
            return Node(static_cast<std::uint64_t>(v));
    }
    static I decode(const Node& n, CodingPath& path) {
        constexpr auto lo = std::numeric_limits<I>::min();
        constexpr auto hi = std::numeric_limits<I>::max();
        if (n.is_number_unsigned()) {
            const auto u = n.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(hi)) return static_cast<I>(u);
        } else if (n.is_number_integer()) {
            const auto s = n.get<std::int64_t>();
            if (std::cmp_greater_equal(s, lo) && std::cmp_less_equal(s, hi))
                return static_cast<I>(s);
        }
        // A double node is a fraction or an integer beyond 64 bits: the reader turns every exact
        // integer that fits, however written (5.0, 4e2), into an integer node.
        throwTypeMismatch(integerTypeName(), path);
    }
    static constexpr std::string_view integerTypeName() {
        if constexpr (std::is_signed_v<I>) {
            if constexpr (sizeof(I) == 8) return "Int64";
            if constexpr (sizeof(I) == 4) return "Int32";
            if constexpr (sizeof(I) == 2) return "Int16";
            return "Int8";
        } else {
            if constexpr (sizeof(I) == 8) return "UInt64";
            if constexpr (sizeof(I) == 4) return "UInt32";
            if constexpr (sizeof(I) == 2) return "UInt16";
            return "UInt8";
        }
    }
};

template <>
struct JSONCodec<double> {
    static Node encode(double v, CodingPath& path) {
        if (!std::isfinite(v)) throwInvalidValue("Unable to encode a non-finite number", path);
        return Node(v);
    }
    static double decode(const Node& n, CodingPath& path) {
        if (!n.is_number()) throwTypeMismatch("Double", path);
        return n.get<double>();
    }
};

template <>
struct JSONCodec<std::string> {
    static Node encode(const std::string& v, CodingPath&) { return Node(v); }
    static std::string decode(const Node& n, CodingPath& path) {
        if (!n.is_string()) throwTypeMismatch("String", path);
        return n.get<std::string>();
    }
};

template <WireEnumeration E>
struct JSONCodec<E> {
    static Node encode(E v, CodingPath&) { return Node(std::string(wireString(v))); }
    static E decode(const Node& n, CodingPath& path) {
        if (!n.is_string()) throwTypeMismatch("String", path);
        const auto& text = n.get_ref<const std::string&>();
        if (auto v = fromWireString<E>(text)) return *v;
        throwDataCorrupted(std::string("Cannot initialize ") + std::string(WireEnum<E>::name) +
                               " from invalid String value " + text,
                           path);
    }
};

// Conversions between the library's tree and JSONValue (JSONValue.cpp).
Node toNode(const JSONValue& value, CodingPath& path);
JSONValue fromNode(const Node& node);

template <>
struct JSONCodec<JSONValue> {
    static constexpr bool acceptsNull = true;
    static Node encode(const JSONValue& v, CodingPath& path) { return toNode(v, path); }
    static JSONValue decode(const Node& n, CodingPath&) { return fromNode(n); }
};

// ---- Containers ----------------------------------------------------------------------------

template <class T>
struct JSONCodec<std::vector<T>> {
    static Node encode(const std::vector<T>& v, CodingPath& path) {
        Node out = Node::array();
        for (std::size_t i = 0; i < v.size(); ++i) {
            CodingPath::Scope scope(path, i);
            out.push_back(JSONCodec<T>::encode(v[i], path));
        }
        return out;
    }
    static std::vector<T> decode(const Node& n, CodingPath& path) {
        if (!n.is_array()) throwTypeMismatch("Array", path);
        std::vector<T> out;
        out.reserve(n.size());
        for (std::size_t i = 0; i < n.size(); ++i) {
            CodingPath::Scope scope(path, i);
            if (n[i].is_null() && !acceptsNull<T>())
                throw DecodingError(decoding::ValueNotFound{"element", path.text()});
            out.push_back(JSONCodec<T>::decode(n[i], path));
        }
        return out;
    }
};

template <class T>
struct JSONCodec<std::map<std::string, T>> {
    static Node encode(const std::map<std::string, T>& v, CodingPath& path) {
        Node out = Node::object();
        for (const auto& [key, value] : v) {
            CodingPath::Scope scope(path, key);
            out[key] = JSONCodec<T>::encode(value, path);
        }
        return out;
    }
    static std::map<std::string, T> decode(const Node& n, CodingPath& path) {
        if (!n.is_object()) throwTypeMismatch("Dictionary", path);
        std::map<std::string, T> out;
        for (const auto& [key, value] : n.items()) {
            CodingPath::Scope scope(path, key);
            if (value.is_null() && !acceptsNull<T>())
                throw DecodingError(decoding::ValueNotFound{"value", path.text()});
            out.emplace(key, JSONCodec<T>::decode(value, path));
        }
        return out;
    }
};

// A set travels as an array without duplicates; duplicates in a read array collapse.
template <class T>
struct JSONCodec<std::set<T>> {
    static Node encode(const std::set<T>& v, CodingPath& path) {
        return JSONCodec<std::vector<T>>::encode(std::vector<T>(v.begin(), v.end()), path);
    }
    static std::set<T> decode(const Node& n, CodingPath& path) {
        auto items = JSONCodec<std::vector<T>>::decode(n, path);
        return std::set<T>(std::make_move_iterator(items.begin()),
                           std::make_move_iterator(items.end()));
    }
};

// ---- Records -------------------------------------------------------------------------------

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
};

// One row of a record's field table: the JSON key and the member it fills.
template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return {key, member};
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
concept Validated = requires(const T& value) { value.validate(); };

// Writes a record's fields into `out` (an object); used for nested and flat records alike.
template <Record T>
void encodeFields(const T& value, Node& out, CodingPath& path) {
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 const auto& member = value.*(f.member);
                 using M = std::remove_cvref_t<decltype(member)>;
                 CodingPath::Scope scope(path, f.key);
                 if constexpr (IsOptional<M>::value) {
                     if (member)
                         out[std::string(f.key)] =
                             JSONCodec<typename M::value_type>::encode(*member, path);
                 } else {
                     out[std::string(f.key)] = JSONCodec<M>::encode(member, path);
                 }
             }()),
             ...);
        },
        T::jsonFields());
}

// Reads a record's fields out of an object node; the record must be default-constructible.
template <Record T>
T decodeFields(const Node& object, CodingPath& path) {
    if (!object.is_object()) throwTypeMismatch("Dictionary", path);
    T value{};
    std::apply(
        [&](const auto&... f) {
            (([&] {
                 auto& member = value.*(f.member);
                 using M = std::remove_cvref_t<decltype(member)>;
                 const auto it = object.find(f.key);
                 if constexpr (IsOptional<M>::value) {
                     using V = typename M::value_type;
                     if (it == object.end() || it->is_null()) {
                         member.reset();
                         return;
                     }
                     CodingPath::Scope scope(path, f.key);
                     member = JSONCodec<V>::decode(*it, path);
                 } else {
                     if (it == object.end())
                         throw DecodingError(decoding::KeyNotFound{std::string(f.key), path.text()});
                     CodingPath::Scope scope(path, f.key);
                     if (it->is_null() && !acceptsNull<M>())
                         throw DecodingError(
                             decoding::ValueNotFound{std::string(f.key), path.text()});
                     member = JSONCodec<M>::decode(*it, path);
                 }
             }()),
             ...);
        },
        T::jsonFields());
    if constexpr (Validated<T>) value.validate();
    return value;
}

template <Record T>
struct JSONCodec<T> {
    static Node encode(const T& v, CodingPath& path) {
        Node out = Node::object();
        encodeFields(v, out, path);
        return out;
    }
    static T decode(const Node& n, CodingPath& path) { return decodeFields<T>(n, path); }
};

}  // namespace kx::json
