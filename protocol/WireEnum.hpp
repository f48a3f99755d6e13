#pragma once
// WireEnum: the machinery behind the protocol's closed enumerations. Each enumeration lists its
// cases with their one wire string, in declaration order:
//
//   enum class DeviceRole { host, viewer };
//   template <> struct WireEnum<DeviceRole> {
//       static constexpr std::string_view name = "DeviceRole";
//       static constexpr auto cases = std::to_array<WireCase<DeviceRole>>({
//           {DeviceRole::host, "host"},
//           {DeviceRole::viewer, "viewer"},
//       });
//   };
//
// The strings are also a stored format and an input to signatures: never change one.

#include <array>
#include <optional>
#include <ostream>
#include <string_view>

namespace kx {

template <class E>
struct WireCase {
    E value;
    std::string_view wire;
};

template <class E>
struct WireEnum;

template <class E>
concept WireEnumeration = std::is_enum_v<E> && requires {
    { WireEnum<E>::name } -> std::convertible_to<std::string_view>;
    WireEnum<E>::cases;
};

template <WireEnumeration E>
constexpr std::string_view wireString(E value) {
    for (const auto& c : WireEnum<E>::cases)
        if (c.value == value) return c.wire;
    return {};  // unreachable for a declared case
}

// Exact, case-sensitive match; no trimming, folding or aliases.
template <WireEnumeration E>
constexpr std::optional<E> fromWireString(std::string_view text) {
    for (const auto& c : WireEnum<E>::cases)
        if (c.wire == text) return c.value;
    return std::nullopt;
}

// Every case, in declaration order.
template <WireEnumeration E>
constexpr auto allCases() {
    constexpr auto& cases = WireEnum<E>::cases;
    std::array<E, cases.size()> out{};
    for (std::size_t i = 0; i < cases.size(); ++i) out[i] = cases[i].value;
    return out;
}

// Error descriptions and test output show the wire string.
template <WireEnumeration E>
void describeErrorValue(std::ostream& out, E value) {
    out << '"' << wireString(value) << '"';
}
template <WireEnumeration E>
std::ostream& operator<<(std::ostream& out, E value) {
    return out << wireString(value);
}

}  // namespace kx
