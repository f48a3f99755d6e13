// The host controller where steps of different sources meet: a revocation against the
// viewer's next request, a cancel against its own request, a store that does not answer, and
// one source's slow step against the others.

#include <gtest/gtest.h>

#include <functional>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/tests/HostControllerFixture.hpp"

namespace kx::test {
namespace {

class HostRequestRaceTest : public HostControllerTest {
  public:
    ~HostRequestRaceTest() override {
        if (!host_) return;
        transport_->holdIf = nullptr;
        transport_->releaseHeld(false);
        timers_.advanceBy(100'000);
        pumpAll();
        spawn(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
        pumpAll();
    }

    // The store on an executor of its own: its reads and writes wait until the test runs it.
    void useSlowStore() {
        store_ = std::make_shared<LocalPairedDeviceStore>(storeExecutor_, std::nullopt, 100);
    }
    void pumpAll() {
        while (executor_->runReady() + storeExecutor_->runReady() > 0) {
        }
    }
    void pairBoth(const ScriptedViewer& viewer, bool confirm) {
        spawn(*executor_, store_->upsertViewer(viewer.record(AccessLevel::control, confirm)));
        pumpAll();
    }

    std::shared_ptr<ManualExecutor> storeExecutor_ = std::make_shared<ManualExecutor>();
};

// ------------------------------------------------------------------ revocation

TEST_F(HostRequestRaceTest, ARevokedViewerStaysOutWhileItsSessionEnds) {
    struct Row {
        const char* what;
        std::function<void(HostRequestRaceTest&)> meanwhile;
    } rows[] = {
        {"the viewer asks again", [](auto&) {}},
        // An unpaired viewer's request rebuilds the guard from the store first.
        {"another viewer's request reloads the guard first",
         [](auto& t) { t.connect(t.bob_, sid(2)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        freshHost();
        pair(alice_);
        connect(alice_, sid(1));
        ASSERT_EQ(host_->activeSessionId(), sid(1));
        // The end's report to the server stalls: the store step has not come yet.
        transport_->holdIf = [](const WSMessageBody& m) {
            return m.get<Case::sessionEnded>() != nullptr;
        };
        Running<void> revoke(*executor_, host_->revokeViewer(alice_.id()));
        ASSERT_FALSE(revoke.done());
        row.meanwhile(*this);
        connect(alice_, sid(3));
        EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::revoked});
        transport_->holdIf = nullptr;
        transport_->releaseHeld();
        executor_->runReady();
        timers_.advanceBy(60'000);
        ASSERT_TRUE(revoke.done());
        EXPECT_FALSE(host_->activeSessionId());
        EXPECT_EQ(alice_.acceptCount(*transport_), 1u);
        EXPECT_EQ(engines_->madeCount(), 1u);
        EXPECT_TRUE(runToEnd(*executor_, store_->isRevoked(alice_.id())));
        // Paired again, the viewer gets in again.
        pair(alice_);
        connect(alice_, sid(4));
        EXPECT_EQ(host_->activeSessionId(), sid(4));
        runToEnd(*executor_, host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
        engines_ = std::make_shared<FakeWebRTCEngineFactory>(*executor_, timers_);
    }
}

// ------------------------------------------------------------------ cancel before the answer

TEST_F(HostRequestRaceTest, ACancelBeforeTheAnswerGetsOneDeniedAndNoSession) {
    struct Row {
        const char* what;
        bool confirm;
        std::function<void(HostRequestRaceTest&)> run;
        std::size_t ownerAsked;
    } rows[] = {
        {"request and cancel in one batch", false,
         [](auto& t) {
             t.host_->receiveEnvelope(
                 peerRecv(t.alice_.id(), PeerPayload(t.alice_.request(sid(1), t.now()))));
             t.host_->receiveEnvelope(
                 peerRecv(t.alice_.id(),
                          PeerPayload(ConnectCancelMessage{sid(1), std::nullopt, std::nullopt})));
             t.pumpAll();
         },
         0},
        {"cancel during the store reads before the owner is asked", true,
         [](auto& t) {
             t.connect(t.alice_, sid(1));  // waits in the store
             t.cancel(t.alice_, sid(1));
             t.pumpAll();
         },
         0},
        {"cancel during the store reads after the owner said yes", true,
         [](auto& t) {
             t.connect(t.alice_, sid(1));
             t.pumpAll();
             ASSERT_EQ(t.template eventsOf<hostevent::ApprovalRequested>().size(), 1u);
             t.host_->respondToApproval(sid(1), true);
             t.executor_->runReady();  // the re-check waits in the store
             t.cancel(t.alice_, sid(1));
             t.pumpAll();
         },
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        transport_->sent.clear();
        events_.clear();
        useSlowStore();
        makeHost();
        pairBoth(alice_, row.confirm);
        row.run(*this);
        EXPECT_EQ(alice_.verifiedRejects(*transport_), std::vector{SessionEndReason::denied});
        EXPECT_EQ(alice_.acceptCount(*transport_), 0u);
        EXPECT_FALSE(host_->activeSessionId());
        EXPECT_FALSE(host_->hasSetupReservationForTesting());
        EXPECT_EQ(eventsOf<hostevent::ApprovalRequested>().size(), row.ownerAsked);
    }
}

// ------------------------------------------------------------------ bounded ends

TEST_F(HostRequestRaceTest, AStoreThatDoesNotAnswerDelaysNeitherTheEndNorTheNextSession) {
    useSlowStore();
    makeHost();
    pairBoth(alice_, false);
    pairBoth(bob_, false);
    connect(alice_, sid(1));
    pumpAll();
    ASSERT_EQ(host_->activeSessionId(), sid(1));
    // The negotiation watchdog ends the session; its log entry waits in the store.
    timers_.advanceBy(60'000);
    EXPECT_FALSE(host_->activeSessionId());
    EXPECT_TRUE(eventsOf<hostevent::Ended>().empty());
    timers_.advanceBy(5'000);
    EXPECT_EQ(eventsOf<hostevent::Ended>(),
              std::vector{hostevent::Ended{SessionEndReason::noPath}});
    EXPECT_TRUE(systemLog_.contains("host connection_log_failed"));
    connect(bob_, sid(2));
    pumpAll();
    EXPECT_EQ(host_->activeSessionId(), sid(2));
}

}  // namespace
}  // namespace kx::test
