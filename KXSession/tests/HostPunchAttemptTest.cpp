#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "KXSession/tests/HostControllerFixture.hpp"
#include "net/HolePunchEngine.hpp"

namespace kx::test {
namespace {

using Timing = KXHostSessionController::PunchTiming;

PunchPlanBody plan(std::int64_t attempt, PunchStrategy strategy, DeviceRole hardSide,
                   std::optional<std::int64_t> timeoutMs = 2000) {
    PunchPlanBody body;
    body.attempt = attempt;
    body.phaseA.durationMs = 1500;
    body.phaseB.strategy = strategy;
    body.phaseB.hardSide = hardSide;
    body.phaseB.hardSockets = 4;
    body.phaseB.maxProbes = 200;
    body.phaseB.timeoutMs = timeoutMs;
    return body;
}

TEST(HostPunchTimingTest, WindowsWaitsAndDelaysAreClamped) {
    struct Row {
        std::optional<std::int64_t> timeoutMs;
        std::int64_t durationMs;
        Timing want;
    } rows[] = {
        {std::nullopt, 1500, {14, 14000, 5.5, 1500}},
        {1000, 0, {2, 2000, 1.3, 200}},
        {8000, 200, {8, 8000, 5.2, 200}},
        {2500, 199, {2.5, 2500, 1.625, 200}},
        // Peer-supplied values beyond reason are held to 30 s and 30 000 ms.
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
         {30, 30000, 5.5, 30000}},
        {-5, std::numeric_limits<std::int64_t>::min(), {2, 2000, 1.3, 200}},
    };
    for (const Row& row : rows) {
        PunchPlanBody body = plan(1, PunchStrategy::birthday, DeviceRole::viewer, row.timeoutMs);
        body.phaseA.durationMs = row.durationMs;
        const Timing got = KXHostSessionController::punchTiming(body);
        EXPECT_DOUBLE_EQ(got.windowSeconds, row.want.windowSeconds);
        EXPECT_EQ(got.windowMs, row.want.windowMs);
        EXPECT_DOUBLE_EQ(got.readyWaitSeconds, row.want.readyWaitSeconds);
        EXPECT_EQ(got.delayMs, row.want.delayMs);
    }
}

class HostPunchTest : public HostPathTest {
  public:
    HostPunchTest() { probeEnvironment_.workers = &workers_; }
    ~HostPunchTest() override {
        stopViewer();
        if (host_ && host_->activeSessionId()) stopSession();
        workers_.drain();
    }

    // The viewer's description: a hard NAT whose one sample is the viewer's punch socket.
    NetInfoBody hardViewer(bool withPrimary) const {
        NetInfoBody body;
        body.attempt = 1;
        body.mapping.kind = NatMappingKind::hard;
        body.mapping.samples = {{"s1", "127.0.0.1", punchSocket_->localPort()}};
        body.mapping.egressIps = {"127.0.0.1"};
        if (withPrimary) body.primary = HostPort{"127.0.0.1", punchSocket_->localPort()};
        return body;
    }

    // Holds the pool side's name lookups (and so its run) until the returned flag is set, five
    // seconds at most.
    std::shared_ptr<std::atomic<bool>> holdNameLookups() {
        auto release = std::make_shared<std::atomic<bool>>(false);
        probeEnvironment_.lookup = [release](const std::string&,
                                             const std::optional<std::string>&, int) {
            for (int i = 0; i < 5000 && !*release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return DirectDNSResolver::Addresses{};
        };
        return release;
    }
    // Runs the executor's jobs until the condition holds; false after ten seconds.
    bool pumpUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (true) {
            executor_->runReady();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void stopSession() {
        bool done = false;
        spawnCatching(*executor_,
                      [](std::shared_ptr<KXHostSessionController> host, bool* out) -> Task<> {
                          co_await host->stopSession(SessionEndReason::hostQuit, false,
                                                     std::nullopt);
                          *out = true;
                      }(host_, &done),
                      "stop");
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }

    // The viewer answers every verified probe that reaches its socket, and probes the given
    // candidates, until stopped.
    void runViewer(std::vector<HostPort> candidates) {
        viewer_ = std::thread([this, candidates] {
            while (!viewerStop_) {
                auto hit = HolePunchEngine::runSingleSocketPunch(
                    punchSocket_, candidates, 16, keys_, [this] { return viewerStop_.load(); },
                    0.5);
                if (hit) viewerHits_++;
            }
        });
    }
    void stopViewer() {
        viewerStop_ = true;
        if (viewer_.joinable()) viewer_.join();
    }
    std::string primaryPortText() const {
        return std::to_string(host_->activeSessionForTesting()->primarySocket->localPort());
    }
    HostPort hostPrimary() const {
        return {"127.0.0.1", host_->activeSessionForTesting()->primarySocket->localPort()};
    }
    std::optional<PathMetrics> metricsOf(const std::string& id) const {
        for (const auto& m : host_->activeSessionForTesting()->pathManager->metrics())
            if (m.pathId == id) return m;
        return std::nullopt;
    }
    std::vector<PunchReadyBody> readiesSent() {
        std::vector<PunchReadyBody> out;
        for (const auto& [seq, message] : alice_.openSealed(*transport_))
            if (const auto* ready = message.get<SealedMessage::Kind::punchReady>())
                out.push_back(*ready);
        return out;
    }

    BlockingWorkers workers_;
    std::shared_ptr<BoundUDPSocket> punchSocket_ =
        std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0);
    std::thread viewer_;
    std::atomic<bool> viewerStop_{false};
    std::atomic<int> viewerHits_{0};
};

TEST_F(HostPunchTest, EasySideReachesTheViewerAndAddsAVerifiedPunchedPath) {
    start();
    sealed(SealedMessage::netInfo(hardViewer(false)));
    runViewer({hostPrimary()});
    sealed(SealedMessage::punchReady(PunchReadyBody{3, 256, std::nullopt, std::nullopt}));
    // Both NATs known and different: the attempt starts at once, without the phase-A delay.
    sealed(SealedMessage::punchPlan(plan(3, PunchStrategy::birthday, DeviceRole::viewer)));
    EXPECT_TRUE(systemLog_.contains(
        "host phaseB_parallel_start attempt=3 strategy=birthday hardSide=viewer"));
    ASSERT_TRUE(pumpUntil([&] { return metricsOf("punched-3").has_value(); }));
    EXPECT_TRUE(systemLog_.contains("host punch_result attempt=3 strategy=birthday "
                                    "hardSide=viewer ok=true probes="));
    const auto path = *metricsOf("punched-3");
    EXPECT_EQ(path.kind, PathKind::direct);
    EXPECT_EQ(path.family, IPFamily::ipv4);
    EXPECT_TRUE(readiesSent().empty());  // only the hard side tells its readiness
}

TEST_F(HostPunchTest, HardSideOpensItsSocketsTellsTheViewerAndWins) {
    start();
    NetInfoBody viewer = hardViewer(true);
    viewer.mapping.kind = NatMappingKind::easy;
    sealed(SealedMessage::netInfo(viewer));
    runViewer({});
    sealed(SealedMessage::punchPlan(plan(2, PunchStrategy::birthday, DeviceRole::host)));
    // Not parallel (both easy): phase B starts after the plan's phase-A duration.
    executor_->runReady();
    EXPECT_EQ(workers_.running(), 0u);
    timers_.advanceBy(1500);
    ASSERT_TRUE(pumpUntil([&] { return metricsOf("punched-2").has_value(); }));
    EXPECT_TRUE(systemLog_.contains(
        "host punch_ready_sent attempt=2 strategy=birthday openedSockets=4/4"));
    const auto readies = readiesSent();
    ASSERT_EQ(readies.size(), 1u);
    EXPECT_EQ(readies[0], (PunchReadyBody{2, 4, std::nullopt, std::nullopt}));
    EXPECT_TRUE(systemLog_.contains("host punch_result attempt=2 strategy=birthday "
                                    "hardSide=host ok=true"));
    // The winner is one of the hard side's own sockets, not the primary one.
    EXPECT_TRUE(metricsOf("punched-2").has_value());
}

TEST_F(HostPunchTest, AttemptsWithoutATargetFailAtOnceAndNoneIsIgnored) {
    start();
    NetInfoBody viewer;  // no primary, no egress address
    viewer.attempt = 1;
    viewer.mapping.kind = NatMappingKind::hard;
    sealed(SealedMessage::netInfo(viewer));
    // Strategy none touches nothing.
    sealed(SealedMessage::punchPlan(plan(1, PunchStrategy::none, DeviceRole::viewer)));
    EXPECT_FALSE(host_->activeSessionForTesting()->phaseBTask);
    EXPECT_FALSE(host_->activeSessionForTesting()->phaseBCancelFlag);

    // Easy side: the wait for the viewer runs out (1.3 s), then no target: the window's ms.
    sealed(SealedMessage::punchPlan(plan(2, PunchStrategy::birthday, DeviceRole::viewer, 1000)));
    timers_.advanceBy(1299);
    executor_->runReady();
    EXPECT_FALSE(systemLog_.contains("host punch_result attempt=2"));
    timers_.advanceBy(1);
    executor_->runReady();
    EXPECT_TRUE(systemLog_.contains("host punch_result attempt=2 strategy=birthday "
                                    "hardSide=viewer ok=false probes=0 elapsedMs=2000"));
    // Hard side without the viewer's primary address: at once, nothing opened or sent.
    sealed(SealedMessage::punchPlan(plan(4, PunchStrategy::pool, DeviceRole::host, 8000)));
    timers_.advanceBy(1500);
    executor_->runReady();
    EXPECT_TRUE(systemLog_.contains(
        "host punch_result attempt=4 strategy=pool hardSide=host ok=false probes=0 "
        "elapsedMs=8000"));
    EXPECT_EQ(workers_.running(), 0u);
    EXPECT_TRUE(readiesSent().empty());
}

TEST_F(HostPunchTest, ANewerPlanStopsTheOlderOneWhichWritesNoResult) {
    start();
    sealed(SealedMessage::netInfo(hardViewer(false)));
    sealed(SealedMessage::punchReady(PunchReadyBody{1, 1, std::nullopt, std::nullopt}));
    sealed(SealedMessage::punchReady(PunchReadyBody{2, 1, std::nullopt, std::nullopt}));
    // Nobody answers: the first run would go on for its whole window.
    sealed(SealedMessage::punchPlan(plan(1, PunchStrategy::birthday, DeviceRole::viewer, 30000)));
    ASSERT_TRUE(pumpUntil([&] { return workers_.running() == 1; }));
    const auto firstFlag = host_->activeSessionForTesting()->phaseBCancelFlag;
    // The second run borrows the same socket only once the first has left it.
    std::size_t most = 0;
    sealed(SealedMessage::punchPlan(plan(2, PunchStrategy::birthday, DeviceRole::viewer, 2000)));
    EXPECT_TRUE(firstFlag->cancelled());
    ASSERT_TRUE(pumpUntil([&] {
        most = std::max(most, workers_.running());
        return systemLog_.contains("host punch_result attempt=2");
    }));
    EXPECT_EQ(most, 1u);
    EXPECT_TRUE(systemLog_.contains("host punch_result attempt=2 strategy=birthday "
                                    "hardSide=viewer ok=false probes=0 elapsedMs=2000"))
        << ::testing::PrintToString(systemLog_.lines());
    EXPECT_FALSE(systemLog_.contains("host punch_result attempt=1"));
}

TEST_F(HostPunchTest, PathLostStopsTheRunAndAVerifiedDirectPathPreventsOne) {
    start();
    sealed(SealedMessage::netInfo(hardViewer(false)));
    sealed(SealedMessage::punchReady(PunchReadyBody{1, 1, std::nullopt, std::nullopt}));
    sealed(SealedMessage::punchPlan(plan(1, PunchStrategy::birthday, DeviceRole::viewer, 30000)));
    ASSERT_TRUE(pumpUntil([&] { return workers_.running() == 1; }));
    sealed(SealedMessage::pathLost(PathLostBody{"lan-v4-0", "timeout"}));
    EXPECT_TRUE(host_->activeSessionForTesting()->phaseBCancelFlag->cancelled());
    ASSERT_TRUE(pumpUntil([&] {
        return workers_.running() == 0 && host_->activeSessionForTesting()->punchWorkers.empty();
    }));
    EXPECT_FALSE(systemLog_.contains("host punch_result"));

    // With a verified direct path the attempt ends before it waits or probes.
    const auto* session = host_->activeSessionForTesting();
    session->pathManager->addPath("direct-v4", PathKind::direct, IPFamily::ipv4,
                                  session->primarySocket, {"127.0.0.1", 9, false}, false, true);
    sealed(SealedMessage::punchPlan(plan(2, PunchStrategy::birthday, DeviceRole::viewer)));
    executor_->runReady();
    EXPECT_FALSE(session->punchReadyWaiter);
    EXPECT_EQ(workers_.running(), 0u);
    timers_.advanceBy(6000);
    executor_->runReady();
    EXPECT_FALSE(systemLog_.contains("host punch_result"));
}

TEST_F(HostPunchTest, TheSessionEndWaitsForARunningPunchBeforeClosingSockets) {
    const auto release = holdNameLookups();
    start();
    const std::size_t fds = countEntries("/proc/self/fd");
    NetInfoBody viewer = hardViewer(true);
    viewer.mapping.kind = NatMappingKind::easy;
    viewer.mapping.samples.clear();
    sealed(SealedMessage::netInfo(viewer));
    sealed(SealedMessage::punchPlan(plan(1, PunchStrategy::pool, DeviceRole::host, 8000)));
    timers_.advanceBy(1500);
    ASSERT_TRUE(pumpUntil([&] { return workers_.running() == 1; }));
    const auto primary = host_->activeSessionForTesting()->primarySocket;

    bool stopped = false;
    spawnCatching(*executor_,
                  [](std::shared_ptr<KXHostSessionController> host, bool* out) -> Task<> {
                      co_await host->stopSession(SessionEndReason::hostQuit, false, std::nullopt);
                      *out = true;
                  }(host_, &stopped),
                  "stop");
    executor_->runReady();
    // The run is still inside its lookups: nothing is closed and the end is not told yet.
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(primary->isClosed());
    EXPECT_TRUE(eventsOf<hostevent::Ended>().empty());
    *release = true;
    ASSERT_TRUE(pumpUntil([&] { return stopped; }));
    EXPECT_TRUE(primary->isClosed());
    EXPECT_EQ(eventsOf<hostevent::Ended>().size(), 1u);
    EXPECT_FALSE(systemLog_.contains("host punch_result"));
    workers_.drain();
    EXPECT_LE(countEntries("/proc/self/fd"), fds);
}

// Only a run on the primary socket holds a new easy-side run back: a hard side's own sockets
// are no reason to wait.
TEST_F(HostPunchTest, AnEasySideRunDoesNotWaitForAnEarlierHardSideRun) {
    const auto release = holdNameLookups();
    start();
    NetInfoBody viewer = hardViewer(true);
    viewer.mapping.kind = NatMappingKind::easy;
    sealed(SealedMessage::netInfo(viewer));
    sealed(SealedMessage::punchPlan(plan(1, PunchStrategy::pool, DeviceRole::host, 8000)));
    timers_.advanceBy(1500);
    ASSERT_TRUE(pumpUntil([&] { return workers_.running() == 1; }));
    sealed(SealedMessage::punchReady(PunchReadyBody{2, 1, std::nullopt, std::nullopt}));
    sealed(SealedMessage::punchPlan(plan(2, PunchStrategy::birthday, DeviceRole::viewer, 2000)));
    timers_.advanceBy(1500);
    // The pool run is still inside its lookups while the easy side sprays.
    EXPECT_TRUE(pumpUntil([&] { return workers_.running() == 2; }));
    *release = true;
    ASSERT_TRUE(pumpUntil([&] { return systemLog_.contains("host punch_result attempt=2"); }));
    EXPECT_FALSE(systemLog_.contains("host punch_result attempt=1"));
}

// Retirement leaves a socket on loan alone; the run's end closes it.
TEST_F(HostPunchTest, ARetiredSocketOnLoanIsClosedWhenTheRunEnds) {
    KXHostSessionController::Config config;
    config.socketRetireDelaySeconds = 0.01;
    makeHost(config);
    pair(alice_);
    connect(alice_, sid(1));
    keys_ = alice_.takeAccept(*transport_);
    sealed(SealedMessage::netInfo(hardViewer(false)));
    sealed(SealedMessage::punchReady(PunchReadyBody{1, 1, std::nullopt, std::nullopt}));
    sealed(SealedMessage::punchPlan(plan(1, PunchStrategy::birthday, DeviceRole::viewer, 2000)));
    ASSERT_TRUE(pumpUntil([&] { return workers_.running() == 1; }));
    const auto lent = host_->activeSessionForTesting()->primarySocket;
    NetInfoBody next = hardViewer(false);
    next.attempt = 2;
    sealed(SealedMessage::netInfo(next));
    ASSERT_NE(host_->activeSessionForTesting()->primarySocket, lent);
    timers_.advanceBy(10);
    executor_->runReady();
    EXPECT_TRUE(host_->activeSessionForTesting()->retiredSockets.empty());
    EXPECT_FALSE(lent->isClosed());
    ASSERT_TRUE(pumpUntil([&] { return systemLog_.contains("host punch_result attempt=1"); }));
    EXPECT_TRUE(lent->isClosed());
}

// ------------------------------------------------------------------ the punch-ready mailbox

TEST_F(HostPunchTest, PunchReadyWaitsAreOnePerAttemptAndTimersCheckTheirGeneration) {
    start();
    std::vector<std::pair<int, std::optional<PunchReadyBody>>> results;
    auto wait = [&](int tag, std::int64_t attempt) {
        spawnCatching(*executor_,
                      [](KXHostSessionController* host, int tag, std::int64_t attempt,
                         decltype(results)* out) -> Task<> {
                          auto got = co_await host->waitForHostPunchReady(sid(1), attempt, 5.5);
                          out->emplace_back(tag, std::move(got));
                      }(host_.get(), tag, attempt, &results),
                      "wait");
        executor_->runReady();
    };
    const PunchReadyBody early{7, 3, std::nullopt, std::nullopt};
    sealed(SealedMessage::punchReady(early));
    wait(1, 7);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].second, early);

    // A second wait ends the first with nothing.
    wait(2, 8);
    wait(3, 9);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], (std::pair<int, std::optional<PunchReadyBody>>{2, std::nullopt}));
    // A newer wait for the same attempt: the older wait's timer leaves it alone.
    timers_.advanceBy(3000);
    executor_->runReady();
    wait(4, 9);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].first, 3);
    timers_.advanceBy(2500);  // the timer of wait 3 fires
    executor_->runReady();
    EXPECT_EQ(results.size(), 3u);
    const PunchReadyBody late{9, 5, std::nullopt, std::nullopt};
    sealed(SealedMessage::punchReady(late));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[3], (std::pair<int, std::optional<PunchReadyBody>>{4, late}));

    // The expiry of one attempt leaves a wait for another alone.
    wait(5, 11);
    host_->expirePunchReadyWait(sid(1), 10);
    host_->expirePunchReadyWait(sid(2), 11);
    executor_->runReady();
    EXPECT_EQ(results.size(), 4u);
    host_->expirePunchReadyWait(sid(1), 11);
    executor_->runReady();
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[4], (std::pair<int, std::optional<PunchReadyBody>>{5, std::nullopt}));
    EXPECT_FALSE(host_->activeSessionForTesting()->punchReadyWaiter);
}

TEST_F(HostPunchTest, TheSessionEndResumesAPendingWaitWithNothing) {
    start();
    std::optional<std::optional<PunchReadyBody>> got;
    spawnCatching(*executor_,
                  [](KXHostSessionController* host, decltype(got)* out) -> Task<> {
                      out->emplace(co_await host->waitForHostPunchReady(sid(1), 1, 5.5));
                  }(host_.get(), &got),
                  "wait");
    executor_->runReady();
    EXPECT_FALSE(got);
    stopSession();
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace kx::test
