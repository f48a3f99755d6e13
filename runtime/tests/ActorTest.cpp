/*
 * Tests actor coroutines through a small request coordinator and an adder. Most tests drive manual
 * executors and timers by hand, so each suspension point is reached by an explicit step: run the
 * ready jobs, complete a send, advance the clock. Captured records a task's value or error, how
 * often its caller resumed and on which executor. The last test repeats the executor hop on real
 * threads.
 */
#include "runtime/Actor.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/tests/Capture.hpp"

namespace kx {
namespace {

// Sends that stay suspended until the test completes them, in order.
class FakeTransport {
  public:
    // The queue and the suspended frame share the OneShot, so it stays alive for the wait after
    // completeNext has popped it.
    Task<> send(std::string text) {
        sent.push_back(std::move(text));
        auto done = std::make_shared<OneShot<bool>>();
        pending_.push_back(done);
        co_await done->wait();
    }
    // Completes the oldest send, and needs at least one pending, since front() on an empty deque
    // is undefined.
    void completeNext() {
        auto done = pending_.front();
        pending_.pop_front();
        done->resume(true);
    }
    std::vector<std::string> sent;

  private:
    std::deque<std::shared_ptr<OneShot<bool>>> pending_;
};

enum class Outcome { replied, timedOut, ended, superseded };
struct Answer {
    Outcome outcome;
    std::string reply;
    bool operator==(const Answer&) const = default;
};

// A slice of a pairing coordinator: one request at a time, a reply with a 10 s time-out, room
// for one early reply, a heartbeat per session.
class Coordinator final : public Actor {
  public:
    Coordinator(std::shared_ptr<Executor> executor, Timers* timers, FakeTransport* transport)
        : Actor(std::move(executor)), timers_(timers), transport_(transport) {}

    // A reply can come during the send or after it. The session check therefore runs first, then
    // the buffer is looked at, and the timed wait starts when neither has settled the answer.
    Task<Answer> request(std::string text) {
        // Ids only grow, so a request that resumes late can tell its own session from a newer one.
        std::uint64_t id = ++lastSession_;
        session_ = Session{id, CancelToken()};
        spawn(actorExecutor(), heartbeat(weakSelf(this), id, session_->cancel, timers_));
        co_await transport_->send(std::move(text));
        // The session may have been ended or replaced while the send was suspended. Checking this
        // before the buffer keeps an old request from taking a reply meant for the new one.
        if (!isActive(id)) co_return Answer{Outcome::superseded, ""};
        // The exchange empties the buffer, so the next request cannot read this reply again.
        // Nothing suspends between this check and parking the wait below, so on the actor's
        // executor no reply can slip in between.
        if (buffered_) co_return Answer{Outcome::replied, *std::exchange(buffered_, {})};
        auto outcome = co_await reply_.waitFor(*timers_, 10'000);
        if (std::holds_alternative<TimedOut>(outcome)) co_return Answer{Outcome::timedOut, ""};
        // The wait carries an optional of its own: a string is a reply, while the nullopt sent by
        // end() means the session is over.
        std::optional<std::string> reply = std::get<0>(std::move(outcome));
        if (!reply) co_return Answer{Outcome::ended, ""};
        co_return Answer{Outcome::replied, std::move(*reply)};
    }

    void receiveReply(std::string reply) {
        // resume answers false when nobody is waiting. It is given a copy, so the string is still
        // intact for the buffer, where a later reply replaces an earlier one.
        if (!reply_.resume(reply)) buffered_ = std::move(reply);
    }

    // Cancelling wakes the heartbeat's sleep, and clearing the buffer keeps an early reply from
    // leaking into the next session. A request waiting for its reply gets nullopt; one still
    // sending finds its session gone when it resumes.
    void end() {
        if (session_) session_->cancel.cancel();
        session_.reset();
        buffered_.reset();
        reply_.resume(std::nullopt);
    }

    bool isWaiting() const { return reply_.isWaiting(); }
    int beats = 0;

  private:
    struct Session {
        std::uint64_t id;
        CancelToken cancel;
    };

    // Static on purpose: a member coroutine's promise would hold a strong reference to the actor
    // for as long as the loop runs. Here the frame has just the weak pointer.
    static Task<> heartbeat(std::weak_ptr<Coordinator> weak, std::uint64_t id, CancelToken cancel,
                            Timers* timers) {
        while (co_await sleepFor(*timers, 1'000, cancel)) {
            // The strong reference lasts for one pass of the loop and is released before the next
            // sleep. The id check ends a heartbeat whose session has been replaced.
            auto self = weak.lock();
            if (!self || !self->isActive(id)) co_return;
            ++self->beats;
        }
    }

    bool isActive(std::uint64_t id) const { return session_ && session_->id == id; }

    Timers* timers_;
    FakeTransport* transport_;
    std::uint64_t lastSession_ = 0;
    std::optional<Session> session_;
    OneShot<std::optional<std::string>> reply_;
    std::optional<std::string> buffered_;
};

struct CoordinatorTest : ::testing::Test {
    ManualExecutor executor;
    ManualTimers timers{executor};
    FakeTransport transport;
    // Aliases an empty shared_ptr: it points at the executor member but owns nothing, so releasing
    // it deletes nothing. The member is declared before the coordinator and therefore outlives the
    // fixture's reference to it.
    std::shared_ptr<ManualExecutor> actorExecutor{std::shared_ptr<ManualExecutor>(), &executor};
    std::shared_ptr<Coordinator> coordinator =
        std::make_shared<Coordinator>(actorExecutor, &timers, &transport);
    test::Captured<Answer> answer;

    // Starts a request and lets its send complete: it then waits for the reply at time 0.
    void startWaiting() {
        // The first run stops inside the send; completing that send and running again takes the
        // request to its wait.
        test::capture(executor, coordinator->request("ping"), answer);
        executor.runReady();
        transport.completeNext();
        executor.runReady();
        ASSERT_TRUE(coordinator->isWaiting());
    }
};

TEST_F(CoordinatorTest, UsesTheLatestReplyThatArrivedBeforeTheWait) {
    test::capture(executor, coordinator->request("ping"), answer);
    executor.runReady();
    // Both replies come while the send is suspended, so they go to the buffer and the second
    // overwrites the first.
    coordinator->receiveReply("first");
    coordinator->receiveReply("second");
    transport.completeNext();
    executor.runReady();
    EXPECT_EQ(answer.value, (Answer{Outcome::replied, "second"}));
    EXPECT_EQ(transport.sent, std::vector<std::string>{"ping"});
}

struct ReplyTiming {
    std::optional<std::int64_t> replyAtMs;
    std::int64_t checkAtMs;
    std::optional<Answer> expected;  // none: still waiting at checkAtMs
};

TEST_F(CoordinatorTest, WaitsTenSecondsForTheReply) {
    // The cases sit on both sides of the limit: a reply at 9'999 ms still counts, silence at 9'999
    // ms is still waiting, and silence at 10'000 ms has timed out.
    const ReplyTiming cases[] = {
        {0, 0, Answer{Outcome::replied, "pong"}},
        {9'999, 9'999, Answer{Outcome::replied, "pong"}},
        {std::nullopt, 9'999, std::nullopt},
        {std::nullopt, 10'000, Answer{Outcome::timedOut, ""}},
    };
    for (const ReplyTiming& timing : cases) {
        SCOPED_TRACE(timing.checkAtMs);
        // These locals hide the fixture's members, so every case starts with a fresh clock; the
        // transport is shared, and each case completes its own send.
        ManualExecutor executor;
        ManualTimers timers{executor};
        auto coordinator = std::make_shared<Coordinator>(
            std::shared_ptr<Executor>(std::shared_ptr<void>(), &executor), &timers, &transport);
        test::Captured<Answer> answer;
        test::capture(executor, coordinator->request("ping"), answer);
        executor.runReady();
        transport.completeNext();
        if (timing.replyAtMs) {
            timers.advanceTo(*timing.replyAtMs);
            coordinator->receiveReply("pong");
        }
        timers.advanceTo(timing.checkAtMs);
        EXPECT_EQ(answer.value, timing.expected);
        // Ends the case that is still waiting, so that it too resumes exactly once; in the others
        // the answer is already there and this stops the heartbeat.
        coordinator->end();
        executor.runReady();
        EXPECT_EQ(answer.resumptions, 1);
    }
}

TEST_F(CoordinatorTest, AReplyAndTheDeadlineInOneInstantResumeOnce) {
    for (bool replyTimerFirst : {true, false}) {
        SCOPED_TRACE(replyTimerFirst);
        ManualExecutor executor;
        ManualTimers timers{executor};
        auto coordinator = std::make_shared<Coordinator>(
            std::shared_ptr<Executor>(std::shared_ptr<void>(), &executor), &timers, &transport);
        auto replyAtTheDeadline = [&] {
            // Timers with equal deadlines are sorted by id, so the one scheduled first is taken
            // first. Calling this before the request puts the reply ahead of the time-out, and
            // calling it once the wait is parked puts it behind.
            timers.schedule(executor, 10'000, [&] { coordinator->receiveReply("pong"); });
        };
        if (replyTimerFirst) replyAtTheDeadline();
        test::Captured<Answer> answer;
        test::capture(executor, coordinator->request("ping"), answer);
        executor.runReady();
        transport.completeNext();
        executor.runReady();
        if (!replyTimerFirst) replyAtTheDeadline();
        timers.advanceTo(10'000);
        // Goes well past the deadline to show that the losing event does not resume the caller a
        // second time.
        timers.advanceTo(20'000);
        EXPECT_EQ(answer.resumptions, 1);
        ASSERT_TRUE(answer.value);
        EXPECT_EQ(answer.value->outcome, replyTimerFirst ? Outcome::replied : Outcome::timedOut);
        coordinator->end();
        executor.runReady();
    }
}

TEST_F(CoordinatorTest, EndingWhileWaitingGivesTheNeutralAnswerAndNothingFiresLater) {
    startWaiting();
    timers.advanceTo(2'500);
    // Beats fall at 1'000 and 2'000 ms; the next would be at 3'000.
    EXPECT_EQ(coordinator->beats, 2);
    coordinator->end();
    executor.runReady();
    EXPECT_EQ(answer.value, (Answer{Outcome::ended, ""}));
    EXPECT_EQ(timers.pendingTimers(), 0u);  // reply deadline and heartbeat both gone
    timers.advanceTo(60'000);
    EXPECT_EQ(answer.resumptions, 1);
    EXPECT_EQ(coordinator->beats, 2);
}

TEST_F(CoordinatorTest, AnOperationSupersededDuringItsSendLeavesTheNewOneAlone) {
    test::Captured<Answer> old;
    test::capture(executor, coordinator->request("old"), old);
    executor.runReady();
    // The first request, session 1, is still sending, so nobody waits for the nullopt. The next
    // request becomes session 2, and its send queues behind the old one.
    coordinator->end();
    test::capture(executor, coordinator->request("new"), answer);
    executor.runReady();
    coordinator->receiveReply("for new");  // buffered: the new request is still sending

    transport.completeNext();  // the old send returns
    executor.runReady();
    EXPECT_EQ(old.value, (Answer{Outcome::superseded, ""}));
    EXPECT_FALSE(answer.value);
    transport.completeNext();
    executor.runReady();
    EXPECT_EQ(answer.value, (Answer{Outcome::replied, "for new"}));
}

TEST_F(CoordinatorTest, TheHeartbeatHoldsItsOwnerWeakly) {
    startWaiting();
    coordinator->receiveReply("pong");
    timers.advanceTo(1'000);
    ASSERT_EQ(answer.value, (Answer{Outcome::replied, "pong"}));
    EXPECT_EQ(coordinator->beats, 1);

    std::weak_ptr<Coordinator> weak = coordinator;
    coordinator.reset();  // the session was never ended; only its heartbeat is left
    // The answered request has let go of the actor, so the test held the last strong reference.
    EXPECT_TRUE(weak.expired());
    timers.advanceTo(2'000);  // the heartbeat wakes, finds its owner gone and ends
    EXPECT_EQ(timers.pendingTimers(), 0u);
    EXPECT_EQ(executor.pendingJobs(), 0u);
}

TEST_F(CoordinatorTest, ASuspendedOperationKeepsItsActorAliveUntilEnded) {
    startWaiting();
    std::weak_ptr<Coordinator> weak = coordinator;
    coordinator.reset();
    // Stays below the 10 s time-out, so the request is still suspended and its promise is what
    // keeps the actor alive.
    timers.advanceTo(5'000);
    ASSERT_FALSE(weak.expired());
    // The temporary from lock() holds the actor through end(); the resumed request then finishes
    // and gives up its reference.
    weak.lock()->end();
    executor.runReady();
    EXPECT_EQ(answer.value, (Answer{Outcome::ended, ""}));
    EXPECT_TRUE(weak.expired());
}

// An actor that reports where its operation ran.
class Adder final : public Actor {
  public:
    using Actor::Actor;
    Task<int> add(int a, int b) {
        ranOn = Executor::current();
        // The throw is stored in the promise and rethrown where the caller awaits, after the hop
        // back to the caller's executor.
        if (a < 0) throw std::invalid_argument("negative");
        co_return a + b;
    }
    Executor* ranOn = nullptr;
};

TEST(ActorTest, ACallerOnAnotherExecutorResumesOnItsOwnExecutor) {
    ManualExecutor callerExecutor;
    auto actorExecutor = std::make_shared<ManualExecutor>();
    auto adder = std::make_shared<Adder>(actorExecutor);
    test::Captured<int> sum, failure;
    test::capture(callerExecutor, adder->add(2, 3), sum);
    test::capture(callerExecutor, adder->add(-1, 3), failure);

    callerExecutor.runReady();  // both callers start and hop onto the actor
    // Awaiting from another executor just posts the start to the actor's executor, so the body has
    // not run yet.
    EXPECT_EQ(adder->ranOn, nullptr);
    actorExecutor->runReady();
    EXPECT_EQ(adder->ranOn, actorExecutor.get());
    EXPECT_EQ(sum.resumptions, 0);  // handed back to the caller's executor, not resumed here
    callerExecutor.runReady();
    EXPECT_EQ(sum.value, 5);
    EXPECT_EQ(sum.resumedOn, &callerExecutor);
    EXPECT_TRUE(failure.error);
    EXPECT_EQ(failure.resumedOn, &callerExecutor);
}

// Takes the shared_ptr by value, so the frame keeps the adder alive after the test has moved its
// own reference away.
Task<> addAndReport(std::shared_ptr<Adder> adder, std::promise<std::pair<int, Executor*>>* out) {
    int sum = co_await adder->add(20, 22);
    out->set_value({sum, Executor::current()});
}

TEST(ActorTest, HopsBetweenRealThreadsAndIsReleasedOnItsOwnThread) {
    SerialExecutor callerExecutor;
    auto adder = std::make_shared<Adder>(std::make_shared<SerialExecutor>("kx.adder"));
    std::weak_ptr<Adder> weak = adder;
    std::promise<std::pair<int, Executor*>> result;
    spawn(callerExecutor, addAndReport(std::move(adder), &result));
    auto [sum, resumedOn] = result.get_future().get();
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(resumedOn, &callerExecutor);
    // The result is set while addAndReport still holds the adder. A job posted behind it on the
    // same executor runs after that coroutine has finished, so the last reference is gone before
    // the check.
    std::promise<void> drained;
    callerExecutor.post([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace kx
