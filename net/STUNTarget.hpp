#pragma once
// One STUN server address to send Binding Requests to. The id names the endpoint it came from
// ("s1"); further addresses of one endpoint carry "#" and their 1-based position ("s1#2").

#include <cstdint>
#include <string>

namespace kx {

struct STUNTarget {
    std::string id;
    std::string ip;  // a colon selects IPv6 when sending
    std::uint16_t port = 0;

    bool operator==(const STUNTarget&) const = default;
};

}  // namespace kx
