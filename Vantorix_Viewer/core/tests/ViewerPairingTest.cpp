/*
 * Walks ViewerPairing through a pairing attempt against a fake coordinator. An attempt waits
 * twice, first for the start to deliver a security code and then for the confirmation to deliver
 * the paired host, and a test answers or fails each wait by hand. Results are read from the shared
 * state: the busy flag, the pending pairing, the error text and the selected host. The executor
 * must run after each answer before the state shows it.
 */
#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/ViewerPairing.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;

PendingViewerPairingConfirmation pendingFor(std::string hostId) {
    PendingViewerPairingConfirmation pending;
    pending.hostId = std::move(hostId);
    pending.hostName = "Desk";
    pending.sasCode = "1234";
    return pending;
}

class ViewerPairingTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerPairingTest() {
        state.setTransport(connection);
        state.setPairingCoordinator(connection->pairing());
        state.setSignalingConnected(true);
        // Another host is selected from the start, so a successful pairing has to move the
        // selection visibly.
        state.setSelectedHostId("other");
    }
    // Returns with the attempt still open. Unless it was refused, it waits on fake().starts until
    // the test delivers or fails it.
    void start(std::string code = "123456") {
        spawnCatching(executor, pairing->pairWithCode(std::move(code)), "pairing");
        executor.runReady();
    }
    test::FakePairing& fake() { return connection->fakePairing(); }

    std::shared_ptr<test::FakeViewerConnection> connection =
        std::make_shared<test::FakeViewerConnection>(log, "one", [this] { return timers.nowMs(); });
    std::shared_ptr<ViewerPairing> pairing =
        std::make_shared<ViewerPairing>(state, executor, timers, hosts);
};

TEST_F(ViewerPairingTest, ConfirmedPairingIsListedSelectedAndSubscribed) {
    start(" 123 456 ");
    EXPECT_EQ(log->at(0), "startCodePairing  123 456 ");  // handed on unchanged
    EXPECT_TRUE(state.isPairingBusy());
    fake().starts.deliver(pendingFor("h"));
    executor.runReady();
    EXPECT_EQ(state.pendingPairing()->sasCode, "1234");
    // The host has to be in the store before the confirmation arrives, since the list of paired
    // hosts is expected to hold it right afterwards.
    run(store->upsertHost(hostRecord("h", "Desk", 5)));  // the coordinator stores it
    fake().confirmations.deliver(hostRecord("h", "Desk", 5));
    executor.runReady();
    EXPECT_FALSE(state.isPairingBusy());
    EXPECT_EQ(state.pendingPairing(), std::nullopt);
    EXPECT_EQ(state.recentlyPairedHost()->deviceId, "h");
    EXPECT_EQ(state.selectedHostId(), "h");
    ASSERT_EQ(state.pairedHosts().size(), 1u);
    ASSERT_EQ(connection->sent.size(), 1u);
    // The new host's presence is asked for over the connection, naming just that host.
    EXPECT_EQ(connection->sent[0].get<WSMessageBody::Case::presenceSubscribe>()->hostIds,
              (std::vector<std::string>{"h"}));
}

TEST_F(ViewerPairingTest, FailuresBecomeTheirTextsAndEndTheAttempt) {
    // atStart picks the wait that gets the error: true fails the start, false first delivers the
    // code and then fails the confirmation. A transport error keeps its detail in the text even
    // when that detail reads like an expired invite, which has a text of its own.
    const struct {
        PairingError error;
        bool atStart;
        std::string text;
    } cases[] = {
        {PairingError(pairing::Rejected{}), false, "Mac 端拒绝了本次配对。"},
        {PairingError(pairing::InvalidQRCode{}), true,
         "无法识别该二维码，请扫描 Mac 端显示的 Vantorix 配对码。"},
        {PairingError(pairing::CodeNotFound{}), true,
         "配对码不存在或已过期，请在 Mac 上刷新后重试。"},
        {PairingError(pairing::TransportError{"invite_expired: gone"}), false,
         "通信错误：invite_expired: gone"},
        {PairingError(pairing::VerificationFailed{"sas"}), true, "安全核对校验失败：sas"},
        {PairingError(pairing::InviteExpired{}), false, "配对邀请已过期。"},
    };
    for (const auto& c : cases) {
        // The attempts run one after another on the same fixture, so each row also shows that the
        // failure before it left pairing free to start again.
        start();
        if (!c.atStart) {
            fake().starts.deliver(pendingFor("h"));
            executor.runReady();
            ASSERT_TRUE(state.pendingPairing());
            fake().confirmations.fail(c.error);
        } else {
            fake().starts.fail(c.error);
        }
        executor.runReady();
        EXPECT_EQ(state.pairingError(), c.text);
        EXPECT_FALSE(state.isPairingBusy());
        EXPECT_EQ(state.pendingPairing(), std::nullopt);
    }
    // An exception that is not a PairingError is shown with its own message.
    EXPECT_EQ(pairingErrorText(std::runtime_error("plain")), "plain");
}

TEST_F(ViewerPairingTest, NoAnswerByTheDeadlineEndsWithTimeout) {
    start();
    fake().starts.deliver(pendingFor("h"));
    executor.runReady();
    // One millisecond short of the limit the attempt still waits. The fake clock has stood still
    // since start(), so the whole limit is left at this point.
    timers.advanceBy(ViewerPairing::waitLimitMs - 1);
    EXPECT_TRUE(state.isPairingBusy());
    timers.advanceBy(1);
    EXPECT_FALSE(state.isPairingBusy());
    EXPECT_EQ(state.pairingError(), "配对等待超时。");
}

TEST_F(ViewerPairingTest, SignalingDownRefusesAtOnceAndLeavesTheRestAlone) {
    state.setSignalingConnected(false);
    // The refusal must come before an attempt clears earlier results, so this host has to survive
    // it.
    state.setRecentlyPairedHost(hostRecord("old", "Old", 1));
    start();
    EXPECT_EQ(state.pairingError(), "网络未连接");
    EXPECT_FALSE(state.isPairingBusy());
    EXPECT_EQ(state.recentlyPairedHost()->deviceId, "old");
    EXPECT_TRUE(log->empty());
}

TEST_F(ViewerPairingTest, ASecondAttemptWhileBusyIsRefused) {
    start("111111");
    // Refused without a call to the coordinator, and the first attempt goes on waiting for its own
    // answer.
    start("222222");
    EXPECT_EQ(*log, (std::vector<std::string>{"startCodePairing 111111"}));
    // Answers the first attempt, which shows that it was still the live one and ends it before the
    // fixture goes.
    fake().starts.fail(pairing::CodeNotFound{});
    executor.runReady();
    EXPECT_FALSE(state.isPairingBusy());
}

TEST_F(ViewerPairingTest, ClosingTheDialogEndsTheAttemptSilently) {
    start();
    fake().starts.deliver(pendingFor("h"));
    executor.runReady();
    pairing->cancelPairing();
    executor.runReady();
    EXPECT_FALSE(state.isPairingBusy());
    // Cancelling is the user's own choice, so unlike a failure or a timeout it leaves no error
    // text.
    EXPECT_EQ(state.pairingError(), std::nullopt);
    EXPECT_EQ(state.pendingPairing(), std::nullopt);
    start("654321");  // a new attempt may start
    EXPECT_TRUE(state.isPairingBusy());
    fake().starts.fail(pairing::CodeNotFound{});
    executor.runReady();
}

TEST_F(ViewerPairingTest, ReplacedSignalingEndsTheWaitWithItsText) {
    start();
    fake().starts.deliver(pendingFor("h"));
    executor.runReady();
    // Tearing down the connection ends the open confirmation wait with an error, so the attempt
    // finishes without the clock having to reach the deadline.
    run(connection->tearDown());
    EXPECT_FALSE(state.isPairingBusy());
    EXPECT_EQ(state.pairingError(), "没有活跃的配对流程。");
}

TEST_F(ViewerPairingTest, AnUnsavedIdentityRefusesPairing) {
    // Signaling is up here, so the refusal comes from the identity error alone. Its text is shown
    // as it stands, and the coordinator is not called.
    state.setIdentityError("identity not saved");
    start();
    EXPECT_EQ(state.pairingError(), "identity not saved");
    EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace kx
