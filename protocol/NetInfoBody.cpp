/*
 * Measures how widely a NAT scatters mapped ports, treating the port range as a ring.
 */
#include "protocol/NetInfoBody.hpp"

#include <algorithm>

namespace kx {

std::int64_t NatMappingInfo::portSpreadOf(const std::vector<StunSample>& samples) {
    constexpr std::int64_t lowest = 1024;
    constexpr std::int64_t circle = 65536 - lowest;  // 64512 ports
    std::vector<std::int64_t> ports;
    for (const auto& s : samples)
        if (s.port >= lowest) ports.push_back(s.port);
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    if (ports.size() < 2) return 0;
    // With ports 1024 and 65535 this gap is 1024 + 64512 - 65535 = 1 and the other is 64511, so
    // the spread is 1.
    std::int64_t largestGap = ports.front() + circle - ports.back();  // the wrap-around gap
    for (std::size_t i = 1; i < ports.size(); ++i)
        largestGap = std::max(largestGap, ports[i] - ports[i - 1]);
    return circle - largestGap;
}

}  // namespace kx
