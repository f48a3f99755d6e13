#include "net/PunchAlgorithms.hpp"

#include <vector>

#include "protocol/NetInfoBody.hpp"

namespace kx {

std::int64_t PunchAlgorithms::portSpread(std::span<const std::uint16_t> ports) {
    // One definition with the wire type's, so that both sides of a session agree on spreads.
    std::vector<StunSample> samples;
    samples.reserve(ports.size());
    for (std::uint16_t port : ports) samples.push_back(StunSample{{}, {}, port});
    return NatMappingInfo::portSpreadOf(samples);
}

}  // namespace kx
