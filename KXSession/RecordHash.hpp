#pragma once
// hashFields(a, b, ...): one hash over every field of a stored record, so that equal records
// (every field equal) hash alike. Enumerations enter through their wire strings.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "KXSession/Base64Data.hpp"
#include "KXSession/PresencePermissions.hpp"
#include "protocol/WireEnum.hpp"

namespace kx::detail {

inline std::size_t mixHash(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class T>
std::size_t fieldHash(const T& value) {
    if constexpr (WireEnumeration<T>) {
        return std::hash<std::string_view>{}(wireString(value));
    } else if constexpr (std::is_same_v<T, Base64Data>) {
        return std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(value.bytes.data()), value.bytes.size()));
    } else if constexpr (std::is_same_v<T, PresencePermissions>) {
        return mixHash(mixHash(fieldHash(value.screen), fieldHash(value.input)),
                       fieldHash(value.audioDriver));
    } else {
        return std::hash<T>{}(value);
    }
}

template <class T>
std::size_t fieldHash(const std::optional<T>& value) {
    return value ? mixHash(1, fieldHash(*value)) : 0;
}

template <class... Fields>
std::size_t hashFields(const Fields&... fields) {
    std::size_t seed = 0;
    ((seed = mixHash(seed, fieldHash(fields))), ...);
    return seed;
}

}  // namespace kx::detail
