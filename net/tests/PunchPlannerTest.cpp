#include "net/PunchPlanner.hpp"

#include <gtest/gtest.h>

#include "net/PunchCooldownTracker.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {
namespace {

NetInfoBody side(NatMappingKind kind, std::int64_t spread = 0, bool lan = true, bool ipv6 = true,
                 bool primary = true) {
    NetInfoBody info;
    info.attempt = 1;
    if (lan) info.lan = {{"192.168.1.5", 50000}};
    if (ipv6) info.ipv6 = {{"2001:db8::5", 50000}};
    if (primary) info.primary = HostPort{"203.0.113.5", 50000};
    info.mapping.kind = kind;
    info.mapping.portSpread = spread;
    return info;
}

PhaseBPlan none() {
    return PhaseBPlan{PunchStrategy::none, {}, {}, {}, {}, {}, {}};
}
PhaseBPlan punch(PunchStrategy s, DeviceRole hard, std::optional<PunchOrder> order) {
    return PhaseBPlan{s, hard, 256, 4096, order, 777, 8000};
}

struct PhaseBCase {
    const char* name;
    NetInfoBody viewer, host;
    PhaseBPlan expected;
};

class PlannerPhaseB : public ::testing::TestWithParam<PhaseBCase> {};

TEST_P(PlannerPhaseB, Case) {
    const auto& c = GetParam();
    const auto plan = PunchPlanner::plan(3, c.viewer, c.host, RelayUserPolicy::automatic, false,
                                         false, 0, 1'000'000, 777);
    EXPECT_EQ(plan.phaseB, c.expected);
    EXPECT_EQ(plan.cooldownUntil, 0);
    EXPECT_EQ(plan.attempt, 3);
}

using K = NatMappingKind;
INSTANTIATE_TEST_SUITE_P(
    Cases, PlannerPhaseB,
    ::testing::Values(
        PhaseBCase{"HardViewerNarrowSpread", side(K::hard, 4096), side(K::easy),
                   punch(PunchStrategy::birthday, DeviceRole::viewer, PunchOrder::near)},
        PhaseBCase{"HardViewerWideSpread", side(K::hard, 4097), side(K::easy),
                   punch(PunchStrategy::birthday, DeviceRole::viewer, PunchOrder::sweep)},
        PhaseBCase{"HardHostUsesTheHostsSpread", side(K::easy, 9000), side(K::hard, 5000),
                   punch(PunchStrategy::birthday, DeviceRole::host, PunchOrder::sweep)},
        PhaseBCase{"PoolViewer", side(K::pool), side(K::easy),
                   punch(PunchStrategy::pool, DeviceRole::viewer, std::nullopt)},
        PhaseBCase{"PoolHost", side(K::easy), side(K::pool),
                   punch(PunchStrategy::pool, DeviceRole::host, std::nullopt)},
        PhaseBCase{"BothEasy", side(K::easy), side(K::easy), none()},
        PhaseBCase{"BothHard", side(K::hard), side(K::hard), none()},
        PhaseBCase{"HardAgainstPool", side(K::hard), side(K::pool), none()},
        PhaseBCase{"UnknownViewer", side(K::unknown), side(K::hard), none()},
        PhaseBCase{"UnknownHost", side(K::pool), side(K::unknown), none()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PunchPlanner, PhaseANeedsBothSides) {
    const auto both = PunchPlanner::plan(1, side(K::easy), side(K::easy), RelayUserPolicy::ask,
                                         false, false, 0, 0, 0);
    EXPECT_EQ(both.phaseA, (PhaseAPlan{true, true, true, 1500}));
    const auto oneEach = PunchPlanner::plan(1, side(K::easy, 0, true, false, true),
                                            side(K::easy, 0, false, true, false),
                                            RelayUserPolicy::ask, false, false, 0, 0, 0);
    EXPECT_EQ(oneEach.phaseA, (PhaseAPlan{false, false, false, 1500}));
}

TEST(PunchPlanner, RelayModeTable) {
    using P = RelayUserPolicy;
    using R = RelayPlanMode;
    struct Row {
        P policy;
        bool consent, prefer;
        R relay;
    };
    for (const Row& row :
         {Row{P::ask, false, false, R::never}, Row{P::ask, false, true, R::never},
          Row{P::ask, true, false, R::afterFail}, Row{P::ask, true, true, R::now},
          Row{P::directOnly, true, true, R::never}, Row{P::directOnly, false, false, R::never},
          Row{P::automatic, false, false, R::afterFail},
          Row{P::automatic, true, false, R::afterFail}, Row{P::automatic, false, true, R::now}}) {
        const auto plan = PunchPlanner::plan(1, side(K::easy), side(K::easy), row.policy,
                                             row.consent, row.prefer, 0, 0, 0);
        EXPECT_EQ(plan.relay, row.relay)
            << wireString(row.policy) << " consent=" << row.consent << " prefer=" << row.prefer;
    }
}

TEST(PunchPlanner, ARunningCooldownSuspendsPhaseBOnly) {
    const auto during = PunchPlanner::plan(1, side(K::hard), side(K::easy),
                                           RelayUserPolicy::automatic, false, false, 5000, 4999, 9);
    EXPECT_EQ(during.phaseB, none());
    EXPECT_EQ(during.cooldownUntil, 5000);
    EXPECT_EQ(during.phaseA.durationMs, 1500);
    EXPECT_EQ(during.relay, RelayPlanMode::afterFail);

    const auto atEnd = PunchPlanner::plan(1, side(K::hard), side(K::easy),
                                          RelayUserPolicy::automatic, false, false, 5000, 5000, 9);
    EXPECT_EQ(atEnd.phaseB.strategy, PunchStrategy::birthday);
    EXPECT_EQ(atEnd.cooldownUntil, 0);
}

TEST(PunchPlanner, NonePlanEncodesOnlyItsStrategy) {
    const auto plan = PunchPlanner::plan(2, side(K::easy), side(K::easy),
                                         RelayUserPolicy::directOnly, false, false, 0, 0, 0);
    EXPECT_EQ(KXJSONCoding::encode(plan),
              R"({"attempt":2,"cooldownUntil":0,"phaseA":{"classic":true,"durationMs":1500,)"
              R"("ipv6":true,"lan":true},"phaseB":{"strategy":"none"},"relay":"never"})");
}

TEST(RelayUserPolicy, RawTexts) {
    EXPECT_EQ(wireString(RelayUserPolicy::ask), "ask");
    EXPECT_EQ(wireString(RelayUserPolicy::directOnly), "directOnly");
    EXPECT_EQ(wireString(RelayUserPolicy::automatic), "auto");
    EXPECT_EQ(fromWireString<RelayUserPolicy>("auto"), RelayUserPolicy::automatic);
    EXPECT_EQ(fromWireString<RelayUserPolicy>("Auto"), std::nullopt);
}

TEST(PunchCooldownTracker, PairKeyIgnoresWhoAsks) {
    EXPECT_EQ(PunchCooldownTracker::pairKey("b2", "a1"), "a1|b2");
    EXPECT_EQ(PunchCooldownTracker::pairKey("a1", "b2"), "a1|b2");
    EXPECT_EQ(PunchCooldownTracker::pairKey("x", "x"), "x|x");
}

TEST(PunchCooldownTracker, LastsTwoMinutesAndIsForgottenAfter) {
    PunchCooldownTracker tracker;
    EXPECT_EQ(tracker.cooldownUntil("a1", "b2", 0), 0);
    tracker.recordFailure("a1", "b2", 1000);
    EXPECT_EQ(tracker.cooldownUntil("b2", "a1", 1000 + 119999), 121000);
    EXPECT_EQ(tracker.cooldownUntil("a1", "b2", 1000 + 120000), 0);
    EXPECT_EQ(tracker.trackedPairs(), 0u);

    tracker.recordFailure("a1", "b2", 10'000);
    tracker.recordFailure("b2", "a1", 50'000);  // restarts from the later failure
    EXPECT_EQ(tracker.cooldownUntil("a1", "b2", 60'000), 170'000);
    EXPECT_EQ(tracker.cooldownUntil("a1", "c3", 60'000), 0);
    EXPECT_EQ(tracker.trackedPairs(), 1u);
}

}  // namespace
}  // namespace kx
