#include <gtest/gtest.h>

#include "KXSession/tests/StoreSamples.hpp"
#include "Vantorix_Host/HostPairingHandlers.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

class FakeApproval final : public HostPairingApproval {
  public:
    Task<PairedViewerRecord> approvePending(AccessLevel access, bool confirmEachTime) override {
        calls.emplace_back(access, confirmEachTime);
        if (error) throw std::runtime_error(*error);
        co_return test::sampleViewer("v1", "小王的 iPad");
    }
    std::vector<std::pair<AccessLevel, bool>> calls;
    std::optional<std::string> error;
};

class HostPairingHandlersTest : public ::testing::Test {
  protected:
    ManualExecutor executor;
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"host", "wss://default.test/v1/ws", false}};
    test::CallLog log = std::make_shared<std::vector<std::string>>();
    test::FakeController controller{log, "c"};
    FakeApproval approval;
    int reloads = 0;
    std::shared_ptr<HostPairingHandlers> handlers = std::make_shared<HostPairingHandlers>(
        state, executor,
        [this]() -> Task<> {
            ++reloads;
            co_return;
        },
        [this] { return &controller; }, [this] { return &approval; });

    void run(Task<> task) {
        spawn(executor, std::move(task));
        executor.runReady();
    }
};

TEST_F(HostPairingHandlersTest, PendingPairingWaitsForTheOwnersChoices) {
    PendingHostPairingConfirmation pending;
    pending.viewerName = "小王的 iPad";
    pending.sasCode = "4821";
    handlers->confirmationRequiredHandler()(pending);
    executor.runReady();
    EXPECT_EQ(state.pendingPairing(), pending);
    EXPECT_EQ(state.pairingAccessChoice(), AccessLevel::control);
    EXPECT_FALSE(state.pairingConfirmEachTimeChoice());
    EXPECT_TRUE(approval.calls.empty());

    state.setPairingAccessChoice(AccessLevel::view);
    state.setPairingConfirmEachTimeChoice(true);
    run(handlers->approvePendingPairing());
    EXPECT_EQ(approval.calls,
              (std::vector<std::pair<AccessLevel, bool>>{{AccessLevel::view, true}}));
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(*log, std::vector<std::string>{"c refreshRequestGuard"});
}

TEST_F(HostPairingHandlersTest, ARejectedConfirmationKeepsThePendingPairing) {
    handlers->confirmationRequiredHandler()(PendingHostPairingConfirmation{.sasCode = "1234"});
    executor.runReady();
    approval.error = "invite expired";
    run(handlers->approvePendingPairing());
    EXPECT_EQ(state.pairingErrorMessage(), "配对确认失败：invite expired");
    EXPECT_TRUE(state.pendingPairing());
}

TEST_F(HostPairingHandlersTest, AnUnsavedIdentityRefusesPairing) {
    state.setIdentityError("keyring locked");
    run(handlers->approvePendingPairing());
    EXPECT_TRUE(approval.calls.empty());
    EXPECT_EQ(state.pairingErrorMessage(), "配对确认失败：keyring locked");
}

TEST_F(HostPairingHandlersTest, CompletionShowsTheSuccessPage) {
    bool countdownCancelled = false;
    handlers->cancelInviteCountdown = [&] { countdownCancelled = true; };
    handlers->handlePairingConfirmationRequired(PendingHostPairingConfirmation{.sasCode = "1234"});
    handlers->handlePairingCompleted(test::sampleViewer("v1", "小王的 iPad"));
    executor.runReady();
    EXPECT_FALSE(state.pendingPairing());
    EXPECT_FALSE(state.activeInvite());
    EXPECT_TRUE(countdownCancelled);
    EXPECT_EQ(state.lastCompletedViewer()->name, "小王的 iPad");
    EXPECT_EQ(state.pairingSuccessBanner(), "已与「小王的 iPad」完成配对");
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::success);
    EXPECT_EQ(reloads, 1);
}

}  // namespace
}  // namespace kx
