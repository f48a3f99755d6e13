#include "protocol/JSONValue.hpp"

#include <cmath>
#include <limits>

#include "protocol/KXJSONCoding.hpp"

#include <ostream>

namespace kx::json {

Node toNode(const JSONValue& value, CodingPath& path) {
    return std::visit(
        [&](const auto& v) -> Node {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                return Node(nullptr);
            } else if constexpr (std::is_same_v<V, double>) {
                return JSONCodec<double>::encode(v, path);
            } else if constexpr (std::is_same_v<V, JSONValue::Array>) {
                Node out = Node::array();
                for (std::size_t i = 0; i < v.size(); ++i) {
                    CodingPath::Scope scope(path, i);
                    out.push_back(toNode(v[i], path));
                }
                return out;
            } else if constexpr (std::is_same_v<V, JSONValue::Object>) {
                Node out = Node::object();
                for (const auto& [key, member] : v) {
                    CodingPath::Scope scope(path, key);
                    out[key] = toNode(member, path);
                }
                return out;
            } else {
                return Node(v);
            }
        },
        value.storage());
}

JSONValue fromNode(const Node& node) {
    switch (node.type()) {
        case Node::value_t::null:
            return JSONValue(nullptr);
        case Node::value_t::boolean:
            return JSONValue(node.get<bool>());
        case Node::value_t::number_integer:
            return JSONValue(node.get<std::int64_t>());
        case Node::value_t::number_unsigned: {
            const auto u = node.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return JSONValue(static_cast<std::int64_t>(u));
            return JSONValue(static_cast<double>(u));
        }
        case Node::value_t::number_float:
            // The reader keeps as doubles only fractions and integers beyond 64 bits.
            return JSONValue(node.get<double>());
        case Node::value_t::string:
            return JSONValue(node.get<std::string>());
        case Node::value_t::array: {
            JSONValue::Array out;
            out.reserve(node.size());
            for (const auto& element : node) out.push_back(fromNode(element));
            return JSONValue(std::move(out));
        }
        case Node::value_t::object: {
            JSONValue::Object out;
            for (const auto& [key, member] : node.items()) out.emplace(key, fromNode(member));
            return JSONValue(std::move(out));
        }
        case Node::value_t::binary:
        case Node::value_t::discarded:
            break;
    }
    throw DecodingError(decoding::DataCorrupted{"Unsupported JSON value", ""});
}

}  // namespace kx::json

namespace kx {
std::ostream& operator<<(std::ostream& out, const JSONValue& value) {
    try {
        return out << KXJSONCoding::encode(value);
    } catch (const EncodingError& e) {
        return out << "<" << e.what() << ">";
    }
}
}  // namespace kx

std::size_t std::hash<kx::JSONValue>::operator()(const kx::JSONValue& value) const noexcept {
    const auto& storage = value.storage();
    std::size_t seed = storage.index();
    auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
            } else if constexpr (std::is_same_v<V, double>) {
                mix(std::hash<double>{}(v == 0.0 ? 0.0 : v));  // -0.0 == 0.0
            } else if constexpr (std::is_same_v<V, kx::JSONValue::Array>) {
                for (const auto& element : v) mix((*this)(element));
            } else if constexpr (std::is_same_v<V, kx::JSONValue::Object>) {
                for (const auto& [key, member] : v) {
                    mix(std::hash<std::string>{}(key));
                    mix((*this)(member));
                }
            } else {
                mix(std::hash<V>{}(v));
            }
        },
        storage);
    return seed;
}
