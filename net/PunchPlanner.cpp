#include "net/PunchPlanner.hpp"

namespace kx {
namespace {

// Birthday or pool punch with the hard (or pooled) side given.
PhaseBPlan punch(PunchStrategy strategy, DeviceRole hardSide, std::optional<PunchOrder> order,
                 std::uint16_t sweepOffset) {
    PhaseBPlan b;
    b.strategy = strategy;
    b.hardSide = hardSide;
    b.hardSockets = PunchPlanner::hardSockets;
    b.maxProbes = PunchPlanner::maxProbes;
    b.order = order;
    b.sweepOffset = sweepOffset;
    b.timeoutMs = PunchPlanner::phaseBTimeoutMs;
    return b;
}

PunchOrder orderFor(const NatMappingInfo& hard) {
    return hard.portSpread > PunchPlanner::sweepAboveSpread ? PunchOrder::sweep : PunchOrder::near;
}

PhaseBPlan phaseB(const NatMappingInfo& viewer, const NatMappingInfo& host,
                  std::uint16_t sweepOffset) {
    using K = NatMappingKind;
    if (viewer.kind == K::hard && host.kind == K::easy)
        return punch(PunchStrategy::birthday, DeviceRole::viewer, orderFor(viewer), sweepOffset);
    if (viewer.kind == K::easy && host.kind == K::hard)
        return punch(PunchStrategy::birthday, DeviceRole::host, orderFor(host), sweepOffset);
    if (viewer.kind == K::pool && host.kind == K::easy)
        return punch(PunchStrategy::pool, DeviceRole::viewer, std::nullopt, sweepOffset);
    if (viewer.kind == K::easy && host.kind == K::pool)
        return punch(PunchStrategy::pool, DeviceRole::host, std::nullopt, sweepOffset);
    return PhaseBPlan{PunchStrategy::none, {}, {}, {}, {}, {}, {}};
}

}  // namespace

RelayPlanMode PunchPlanner::relayMode(RelayUserPolicy relayPolicy, bool relayConsent,
                                      bool preferRelay) {
    switch (relayPolicy) {
        case RelayUserPolicy::ask:
            if (!relayConsent) return RelayPlanMode::never;
            return preferRelay ? RelayPlanMode::now : RelayPlanMode::afterFail;
        case RelayUserPolicy::directOnly:
            return RelayPlanMode::never;
        case RelayUserPolicy::automatic:
            return preferRelay ? RelayPlanMode::now : RelayPlanMode::afterFail;
    }
    return RelayPlanMode::never;
}

PunchPlanBody PunchPlanner::plan(std::int64_t attempt, const NetInfoBody& viewerInfo,
                                 const NetInfoBody& hostInfo, RelayUserPolicy relayPolicy,
                                 bool relayConsent, bool preferRelay, std::int64_t cooldownUntilMs,
                                 std::int64_t nowMs, std::uint16_t sweepOffset) {
    PunchPlanBody body;
    body.attempt = attempt;
    body.phaseA.lan = !viewerInfo.lan.empty() && !hostInfo.lan.empty();
    body.phaseA.ipv6 = !viewerInfo.ipv6.empty() && !hostInfo.ipv6.empty();
    body.phaseA.classic = viewerInfo.primary.has_value() && hostInfo.primary.has_value();
    body.phaseA.durationMs = phaseADurationMs;
    body.relay = relayMode(relayPolicy, relayConsent, preferRelay);
    if (nowMs < cooldownUntilMs) {
        body.phaseB = PhaseBPlan{PunchStrategy::none, {}, {}, {}, {}, {}, {}};
        body.cooldownUntil = cooldownUntilMs;
        return body;
    }
    body.cooldownUntil = 0;
    body.phaseB = phaseB(viewerInfo.mapping, hostInfo.mapping, sweepOffset);
    return body;
}

}  // namespace kx
