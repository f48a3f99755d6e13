#pragma once
// json::hashValue: a hash over every field of a wire or stored record, following its
// jsonFields() table, so that records hash exactly over what they compare. Nested records,
// lists, maps, optionals, enumerations and scalars are hashed by value; RecordHasher lets a
// type combine several such values (a message kind and its payload).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/JSONCodec.hpp"

namespace kx {

class RecordHasher {
  public:
    std::size_t value() const { return h_; }

    void add(std::size_t v) { h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2); }
    // A byte string of any container: its length, then its bytes as one block.
    template <class Bytes>
    void addBytes(const Bytes& bytes) {
        add(bytes.size());
        add(std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }

    template <class T>
    void addValue(const T& v) {
        if constexpr (json::Record<T>) {
            std::apply([&](const auto&... f) { (addValue(v.*(f.member)), ...); }, T::jsonFields());
        } else if constexpr (std::is_enum_v<T>) {
            add(static_cast<std::size_t>(v));
        } else if constexpr (json::IsOptional<T>::value) {
            add(v.has_value());
            if (v) addValue(*v);
        } else if constexpr (IsSequence<T>::value) {
            add(v.size());
            for (const auto& e : v) addValue(e);
        } else {
            add(std::hash<T>{}(v));
        }
    }

  private:
    template <class T>
    struct IsSequence : std::false_type {};
    template <class E>
    struct IsSequence<std::vector<E>> : std::true_type {};
    template <class K, class V>
    struct IsSequence<std::map<K, V>> : std::true_type {};

    template <class K, class V>
    void addValue(const std::pair<const K, V>& entry) {
        addValue(entry.first);
        addValue(entry.second);
    }

    std::size_t h_ = 0;
};

namespace json {
template <class T>
std::size_t hashValue(const T& value) {
    RecordHasher hasher;
    hasher.addValue(value);
    return hasher.value();
}
}  // namespace json

}  // namespace kx
