#pragma once
// The sealed messages of punch planning: the viewer's plan for one negotiation attempt
// ("punch.plan"), a side's readiness for phase B ("punch.ready") and the viewer's outcome of
// phase B ("punch.result").
//
// The codec checks JSON types and widths only; what an absent optional means is up to the
// readers (an absent hardSide reads as viewer, hardSockets as 256, timeoutMs as a 14000 ms
// window, maxProbes as 4096).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/JSONCodec.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// Phase A: the short probe of the directly known candidates.
struct PhaseAPlan {
    bool lan = false;      // both sides list "lan" candidates
    bool ipv6 = false;     // both sides list "ipv6" candidates
    bool classic = false;  // both sides carry "primary"
    std::int64_t durationMs = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("lan", &PhaseAPlan::lan),
                          json::field("ipv6", &PhaseAPlan::ipv6),
                          json::field("classic", &PhaseAPlan::classic),
                          json::field("durationMs", &PhaseAPlan::durationMs)};
    }
    bool operator==(const PhaseAPlan&) const = default;
};

// Phase B: hole punching across NATs that are not both easy. Only "strategy" is required; the
// planner writes none of the others for "none".
struct PhaseBPlan {
    PunchStrategy strategy{};
    std::optional<DeviceRole> hardSide;
    std::optional<std::int64_t> hardSockets;
    std::optional<std::int64_t> maxProbes;
    std::optional<PunchOrder> order;  // birthday only
    std::optional<std::uint16_t> sweepOffset;
    std::optional<std::int64_t> timeoutMs;

    static constexpr auto jsonFields() {
        using M = PhaseBPlan;
        return std::tuple{
            json::field("strategy", &M::strategy),
            json::field("hardSide", &M::hardSide),
            json::field("hardSockets", &M::hardSockets),
            json::field("maxProbes", &M::maxProbes),
            json::field("order", &M::order),
            json::field("sweepOffset", &M::sweepOffset),
            json::field("timeoutMs", &M::timeoutMs),
        };
    }
    bool operator==(const PhaseBPlan&) const = default;
};

// Body of "punch.plan"; sent by the viewer only.
struct PunchPlanBody {
    std::int64_t attempt = 0;
    PhaseAPlan phaseA;
    PhaseBPlan phaseB;
    RelayPlanMode relay{};
    std::int64_t cooldownUntil = 0;  // Unix ms until which phase B stays suspended; 0 for none

    static constexpr auto jsonFields() {
        using M = PunchPlanBody;
        return std::tuple{json::field("attempt", &M::attempt), json::field("phaseA", &M::phaseA),
                          json::field("phaseB", &M::phaseB), json::field("relay", &M::relay),
                          json::field("cooldownUntil", &M::cooldownUntil)};
    }
    bool operator==(const PunchPlanBody&) const = default;
};

// Body of "punch.ready": the sender has opened its phase-B sockets.
struct PunchReadyBody {
    std::int64_t attempt = 0;
    std::int64_t sockets = 0;
    std::optional<std::vector<StunSample>> beforeSamples;  // pool strategy, the pooled side
    std::optional<std::vector<StunSample>> afterSamples;

    static constexpr auto jsonFields() {
        using M = PunchReadyBody;
        return std::tuple{json::field("attempt", &M::attempt), json::field("sockets", &M::sockets),
                          json::field("beforeSamples", &M::beforeSamples),
                          json::field("afterSamples", &M::afterSamples)};
    }
    bool operator==(const PunchReadyBody&) const = default;
};

// Body of "punch.result"; sent by the viewer when its phase B ends.
struct PunchResultBody {
    std::int64_t attempt = 0;
    std::string phase;  // the attempt's strategy wire string
    bool ok = false;
    std::int64_t probesSent = 0;
    std::int64_t elapsedMs = 0;

    static constexpr auto jsonFields() {
        using M = PunchResultBody;
        return std::tuple{json::field("attempt", &M::attempt), json::field("phase", &M::phase),
                          json::field("ok", &M::ok), json::field("probesSent", &M::probesSent),
                          json::field("elapsedMs", &M::elapsedMs)};
    }
    bool operator==(const PunchResultBody&) const = default;
};

}  // namespace kx
