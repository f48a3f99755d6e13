#pragma once
// The look of the virtual cursor the viewer draws over the remote picture; stored as its raw
// text, which matches exactly, case-sensitively.

#include <array>
#include <string_view>

#include "protocol/WireEnum.hpp"

namespace kx {

enum class VirtualCursorStyle { classicMac, largeWhite, largeMac };
template <>
struct WireEnum<VirtualCursorStyle> {
    static constexpr std::string_view name = "VirtualCursorStyle";
    static constexpr auto cases = std::to_array<WireCase<VirtualCursorStyle>>({
        {VirtualCursorStyle::classicMac, "classicMac"},
        {VirtualCursorStyle::largeWhite, "largeWhite"},
        {VirtualCursorStyle::largeMac, "largeMac"},
    });
};

}  // namespace kx
