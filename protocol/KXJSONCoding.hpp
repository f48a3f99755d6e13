#pragma once
// KXJSONCoding: the one encoder and decoder configuration of all wire JSON.
//
// Writing: compact UTF-8, the keys of every object in ascending byte order at every depth, "/"
// never escaped, absent optionals left out, non-finite numbers refused.
// Reading: one complete JSON text; the rules of JSONCodec.hpp; failures are DecodingError.

#include <string>
#include <string_view>

#include "protocol/JSONCodec.hpp"

namespace kx::KXJSONCoding {

// Deepest nesting of arrays and objects accepted on reading (the protocol needs a handful).
inline constexpr int maxNestingDepth = 128;

// Text of a tree, with the wire settings.
std::string dump(const json::Node& node);
// Tree of one complete JSON text; dataCorrupted for anything else.
json::Node parse(std::string_view text);
// As parse, for texts that carry key material: a tree cut short by an error is overwritten
// before it is freed.
json::Node parseSecret(std::string_view text);
// Overwrites every string value of a tree in place.
void wipeStrings(json::Node& node);

// A tree of key material: its strings are overwritten when it goes.
struct SecretTree {
    json::Node node;
    explicit SecretTree(json::Node n) : node(std::move(n)) {}
    ~SecretTree() { wipeStrings(node); }
    SecretTree(const SecretTree&) = delete;
    SecretTree& operator=(const SecretTree&) = delete;
};

class Encoder {
public:
    template <json::Codable T>
    std::string encode(const T& value) const {
        json::CodingPath path;
        return dump(json::JSONCodec<T>::encode(value, path));
    }
};

class Decoder {
public:
    template <json::Codable T>
    T decode(std::string_view text) const {
        json::CodingPath path;
        return json::JSONCodec<T>::decode(parse(text), path);
    }
};

inline Encoder makeEncoder() { return {}; }
inline Decoder makeDecoder() { return {}; }

template <json::Codable T>
std::string encode(const T& value) {
    return Encoder{}.encode(value);
}
template <json::Codable T>
T decode(std::string_view text) {
    return Decoder{}.decode<T>(text);
}

// encode and decode for values that carry key material: the tree between value and text is
// overwritten before it is freed, also when decoding fails. The value and the text themselves
// are the caller's to wipe.
template <json::Codable T>
std::string encodeSecret(const T& value) {
    json::CodingPath path;
    const SecretTree tree(json::JSONCodec<T>::encode(value, path));
    return dump(tree.node);
}
template <json::Codable T>
T decodeSecret(std::string_view text) {
    const SecretTree tree(parseSecret(text));
    json::CodingPath path;
    return json::JSONCodec<T>::decode(tree.node, path);
}

// The JSONValue of a value's JSON form: the value written as wire text and read back, so that a
// value handed over without its text (the in-process bus) fails exactly where the wire would.
template <json::Codable T>
JSONValue toJSONValue(const T& value) {
    return decode<JSONValue>(encode(value));
}

// A value of type T read from a JSONValue through its wire text, with the same rules.
template <json::Codable T>
T fromJSONValue(const JSONValue& value) {
    return decode<T>(encode(value));
}

}  // namespace kx::KXJSONCoding
