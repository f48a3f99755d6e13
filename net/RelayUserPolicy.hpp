#pragma once
// The user's setting for the relay fallback, stored and exchanged as its raw text.

#include <array>

#include "protocol/WireEnum.hpp"

namespace kx {

enum class RelayUserPolicy {
    ask,         // a relay only when the user agreed for this connection
    directOnly,  // never plan a relay
    automatic,   // a relay may always be planned ("auto")
};

template <>
struct WireEnum<RelayUserPolicy> {
    static constexpr std::string_view name = "RelayUserPolicy";
    static constexpr auto cases = std::to_array<WireCase<RelayUserPolicy>>({
        {RelayUserPolicy::ask, "ask"},
        {RelayUserPolicy::directOnly, "directOnly"},
        {RelayUserPolicy::automatic, "auto"},
    });
};

}  // namespace kx
