#pragma once
// hashValue: a hash over every field of a wire record, consistent with its field-by-field
// equality (nested records, optionals, lists, enumerations and JSONValue included).

#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/JSONCodec.hpp"

namespace kx::json {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
std::size_t hashValue(const T& value) {
    if constexpr (Record<T>) {
        std::size_t seed = 0;
        std::apply(
            [&](const auto&... f) { (hashCombine(seed, hashValue(value.*(f.member))), ...); },
            T::jsonFields());
        return seed;
    } else if constexpr (IsOptional<T>::value) {
        return value ? hashValue(*value) + 1 : 0;
    } else if constexpr (IsVector<T>::value) {
        std::size_t seed = value.size();
        for (const auto& element : value) hashCombine(seed, hashValue(element));
        return seed;
    } else if constexpr (std::is_enum_v<T>) {
        return std::hash<std::underlying_type_t<T>>{}(
            static_cast<std::underlying_type_t<T>>(value));
    } else {
        return std::hash<T>{}(value);
    }
}

}  // namespace kx::json
