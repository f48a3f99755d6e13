/*
 * Drives the host's signaling loop on a clock and an executor that the tests move by hand, so
 * waits of many seconds are checked to the millisecond without real time passing. A factory hands
 * the loop fake connections, which write their calls to a shared log and keep their connect times.
 * A typical test sets the URL or the failures, calls restartSignaling, runs the executor, advances
 * the timers, then compares the log, the connect times and the host state. Sockets are dropped
 * through the fake, which starts the reconnect path.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Host/HostSignalingLoop.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

class HostSignalingLoopTest : public ::testing::Test, public test::HostStateBase {
  protected:
    HostSignalingLoopTest() {
        state.setServerURLString("wss://one.test/v1/ws");
        loop = std::make_shared<HostSignalingLoop>(
            state, executor, timers, [this](const SignalingServerURL& url) {
                auto c = std::make_shared<test::FakeConnection>(log, url.host,
                                                                [this] { return timers.nowMs(); });
                // Read once, when the factory makes the connection, so a test has to set
                // failuresOfNext before it starts the loop. Later changes go to the connection's
                // own failures field.
                c->failures = failuresOfNext;
                made.push_back(c);
                return c;
            });
    }
    ~HostSignalingLoopTest() override {
        spawn(executor, loop->stop());  // the waiting loop wakes on the cancel and ends
        executor.runReady();
    }
    // Counts log lines equal to the whole text, host prefix included; a line with other arguments
    // doesn't match.
    std::size_t count(const std::string& line) const {
        return std::count(log->begin(), log->end(), line);
    }

    // One entry per factory call, in order, so its size tells a reused connection from a new one.
    // Holding the pointers also lets a test inspect a connection after the loop has replaced it.
    std::vector<std::shared_ptr<test::FakeConnection>> made;
    int failuresOfNext = 0;
    std::shared_ptr<HostSignalingLoop> loop;
};

TEST_F(HostSignalingLoopTest, FailedConnectsRetryAfter2_4_8_15_15SecondsWithTheSameObjects) {
    failuresOfNext = 100;
    loop->restartSignaling();
    executor.runReady();
    timers.advanceTo(60'000);
    ASSERT_EQ(made.size(), 1u);
    // Each time adds the next wait: 0, +2 = 2, +4 = 6, +8 = 14, then +15 gives 29, 44 and 59 s.
    // The next try would fall at 74 s, past the 60 s the clock reaches.
    EXPECT_EQ(made[0]->connectTimes,
              (std::vector<std::int64_t>{0, 2000, 6000, 14000, 29000, 44000, 59000}));
    EXPECT_EQ(count("one.test wire"), 1u);
    EXPECT_FALSE(state.signalingConnected());
    EXPECT_EQ(state.lastSignalingError(), "connection refused");
}

TEST_F(HostSignalingLoopTest, ARenameReachesTheCurrentConnectionAtOnce) {
    state.setDeviceName("Before the loop");  // no connection yet: nothing to tell
    loop->restartSignaling();
    executor.runReady();
    ASSERT_EQ(made.size(), 1u);
    state.setDeviceName("Studio");
    executor.runReady();
    EXPECT_EQ(count("one.test setHostName Studio"), 1u);
    state.setDeviceName("Studio");  // unchanged: nothing new
    executor.runReady();
    // Matches any name, so this also proves that the name set before the loop started was never
    // sent this way.
    EXPECT_EQ(std::count_if(log->begin(), log->end(),
                            [](const std::string& line) {
                                return line.find("setHostName") != std::string::npos;
                            }),
              1);
}

TEST_F(HostSignalingLoopTest, ADropReconnectsAfter2SecondsThenBacksOffFrom4) {
    loop->restartSignaling();
    executor.runReady();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(state.signalingConnected());
    EXPECT_EQ(count("one.test setPermissions 00"), 1u);
    EXPECT_EQ(count("one.test setDisplays 0 "), 0u);  // no displays known: not pushed
    timers.advanceTo(5000);
    // Set before the drop so that the tries at 7 s and 11 s fail and the one at 19 s succeeds.
    made[0]->failures = 2;
    made[0]->drop();
    executor.runReady();
    EXPECT_FALSE(state.signalingConnected());
    timers.advanceTo(30'000);
    // 5 s + 2 (after the drop), then + 4, + 8 after the failures.
    EXPECT_EQ(made[0]->connectTimes, (std::vector<std::int64_t>{0, 7000, 11000, 19000}));
    EXPECT_EQ(made.size(), 1u);
    // Two of the four tries succeeded, at 0 s and 19 s; the failed ones add no such line.
    EXPECT_EQ(count("one.test signalingDidReconnect"), 2u);
    EXPECT_EQ(count("one.test endSession networkChanged notify"), 0u);
}

TEST_F(HostSignalingLoopTest, AChangedURLEndsTheOldObjectsBeforeTheNewOnesConnect) {
    loop->restartSignaling();
    executor.runReady();
    state.setServerURLString("wss://two.test/v1/ws");
    // Copied while still set, because the tear-down clears the connection's handler and the late
    // report below needs it.
    const auto oldHandler = made[0]->stateHandler;
    made[0]->drop();
    executor.runReady();
    timers.advanceTo(2000);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[0]->socketOpen);
    EXPECT_FALSE(made[0]->stateHandler);
    EXPECT_TRUE(made[1]->socketOpen);
    // Gives the index of the first match, or the log's size if the line is absent, so a missing
    // earlier event fails the comparison.
    const auto at = [this](const std::string& line) {
        return std::find(log->begin(), log->end(), line) - log->begin();
    };
    EXPECT_LT(at("one.test endSession networkChanged notify"), at("one.test disconnect"));
    EXPECT_LT(at("one.test disconnect"), at("two.test connect"));
    EXPECT_EQ(loop->current(), made[1]);
    // A late report of the old client changes nothing of the new connection.
    oldHandler(SignalingConnectionState::failed("late"));
    executor.runReady();
    EXPECT_TRUE(state.signalingConnected());
    EXPECT_EQ(state.lastSignalingError(), std::nullopt);
}

TEST_F(HostSignalingLoopTest, UnparsableURLStopsTheLoopOffline) {
    state.setServerURLString("  \n");
    loop->restartSignaling();
    executor.runReady();
    timers.advanceTo(60'000);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(state.lastSignalingError(), "无法联网");
}

TEST_F(HostSignalingLoopTest, RestartEndsTheWaitAtOnceAndTearsDownBeforeReconnecting) {
    loop->restartSignaling();
    executor.runReady();
    // The clock doesn't move in this test, so the second connection can't come from an elapsed
    // retry delay.
    loop->restartSignaling();
    executor.runReady();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[0]->socketOpen);
    EXPECT_TRUE(made[1]->socketOpen);
    EXPECT_EQ(made[0]->connectTimes.size(), 1u);  // the old loop ended without a retry
}

TEST_F(HostSignalingLoopTest, QuitStopWaitsForAHungTearDownOnlyUpToItsBound) {
    loop->restartSignaling();
    executor.runReady();
    ASSERT_EQ(made.size(), 1u);
    test::HeldCalls hung;
    // Parks the tear-down inside the controller until hung is released, which leaves the stop with
    // only its time bound to end on.
    static_cast<test::FakeController&>(made[0]->controller()).endHold = [&hung]() -> Task<> {
        co_await hung.wait();
    };
    bool stopped = false;
    // The loop and the flag are passed as parameters, not captured: the lambda is a temporary, and
    // captures would be gone when the coroutine resumes.
    spawn(executor, [](std::shared_ptr<HostSignalingLoop> loop, bool& done) -> Task<> {
        co_await loop->stopForQuit();
        done = true;
    }(loop, stopped));
    executor.runReady();
    EXPECT_EQ(hung.parked(), 1u);
    // One millisecond short of the bound the stop must still wait; the next one ends it.
    timers.advanceBy(HostSignalingLoop::quitStopBoundMs - 1);
    executor.runReady();
    EXPECT_FALSE(stopped);
    timers.advanceBy(1);
    executor.runReady();
    EXPECT_TRUE(stopped);
    hung.release(true);  // the late tear-down still completes
    executor.runReady();
    EXPECT_FALSE(made[0]->socketOpen);
}

TEST_F(HostSignalingLoopTest, EveryConnectReadsTheLockStateIntoTheStateAndTheController) {
    bool locked = true;
    int checks = 0;
    // A second loop, since the fixture's has no lock check. Its callbacks refer to locals of this
    // test, and the fixture's destructor stops only its own loop, so this one is stopped at the
    // end of the body.
    auto checked = std::make_shared<HostSignalingLoop>(
        state, executor, timers,
        [this](const SignalingServerURL& url) {
            auto c = std::make_shared<test::FakeConnection>(log, url.host,
                                                            [this] { return timers.nowMs(); });
            made.push_back(c);
            return c;
        },
        [&]() -> Task<bool> {
            ++checks;
            co_return locked;
        });
    checked->restartSignaling();
    executor.runReady();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(state.isMacScreenLocked());
    EXPECT_EQ(count("one.test setScreenLocked"), 1u);
    // Changed before the drop, so the check made by the reconnect at 2 s is what brings the new
    // value into the state.
    locked = false;
    made[0]->drop();
    executor.runReady();
    timers.advanceTo(2000);
    EXPECT_EQ(checks, 2);
    EXPECT_FALSE(state.isMacScreenLocked());
    spawn(executor, checked->stop());
    executor.runReady();
}

// A signal that comes before anyone waits must be remembered, or a drop in that gap would leave
// the waiter hanging.
TEST(DisconnectSignal, FiredBeforeTheWaitReturnsAtOnceAndTwiceResumesOnce) {
    ManualExecutor executor;
    auto signal = std::make_shared<DisconnectSignal>();
    signal->signal();
    signal->signal();
    bool done = false;
    auto waiter = [](std::shared_ptr<DisconnectSignal> s, ManualExecutor* e, bool* out) -> Task<> {
        co_await s->wait(CancelToken(), *e);
        *out = true;
    };
    spawn(executor, waiter(signal, &executor, &done));
    executor.runReady();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace kx
