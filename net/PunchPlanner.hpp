#pragma once
// The viewer's decision how both sides of a session try to reach each other: phase A (direct
// attempts on LAN, IPv6 and the primary addresses), phase B (a birthday punch against a hard
// NAT, a pool punch against a pool NAT, or none) and the relay mode. Pure.

#include <cstdint>

#include "net/RelayUserPolicy.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/PunchPlanBody.hpp"

namespace kx {

class PunchPlanner {
  public:
    PunchPlanner() = delete;

    static constexpr std::int64_t phaseADurationMs = 1500;
    static constexpr std::int64_t hardSockets = 256;
    static constexpr std::int64_t maxProbes = 4096;
    static constexpr std::int64_t phaseBTimeoutMs = 8000;
    static constexpr std::int64_t sweepAboveSpread = 4096;

    // While nowMs < cooldownUntilMs phase B is "none" and the plan carries the cooldown's end.
    static PunchPlanBody plan(std::int64_t attempt, const NetInfoBody& viewerInfo,
                              const NetInfoBody& hostInfo, RelayUserPolicy relayPolicy,
                              bool relayConsent, bool preferRelay, std::int64_t cooldownUntilMs,
                              std::int64_t nowMs, std::uint16_t sweepOffset);

    static RelayPlanMode relayMode(RelayUserPolicy relayPolicy, bool relayConsent,
                                   bool preferRelay);
};

}  // namespace kx
