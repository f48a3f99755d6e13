// A host and a viewer pairing end to end through the in-process signaling bus.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/ViewerPairingCoordinator.hpp"
#include "KXSession/tests/PairingTestSupport.hpp"

namespace kx {
namespace {

using test::Running;

// Hands every envelope of a transport to its coordinator, as the applications do.
template <class Coordinator>
void route(SignalingTransport& transport, ManualExecutor& executor,
           const std::shared_ptr<Coordinator>& coordinator) {
    // The coordinator is itself built with this transport, so a strong pointer in the transport's
    // handler could make the two keep each other alive.
    std::weak_ptr<Coordinator> weak = coordinator;
    test::runToEnd(executor, transport.setMessageHandler([&executor, weak](const WSEnvelope& e) {
        // Starts the coordinator's work as a task of its own, since the handler is a plain
        // function and cannot await it. Envelopes that arrive after the coordinator is gone are
        // dropped.
        if (auto alive = weak.lock()) spawn(executor, alive->handleEnvelope(e));
    }));
}

// Both devices live in one process: they share the executor, the bus and the clock value, but each
// has its own identity, transport and store. The members are initialized from one another, so
// their order counts: bus and identities before transports, transports and stores before
// coordinators.
class PairingOverBusTest : public ::testing::TestWithParam<PairingMode> {
  protected:
    void SetUp() override {
        // Both handlers must be in place before a test starts pairing, because the bus delivers
        // only to transports that have one.
        route(*hostTransport_, *executor_, host_);
        route(*viewerTransport_, *executor_, viewer_);
        // Records what the host's user would be shown, so a test can compare it with the viewer's
        // side.
        host_->setCallbacks(
            [this](const PendingHostPairingConfirmation& p) { hostSees_.push_back(p); }, {});
    }
    // One clock serves as server and wall time, and the steady clock stands at zero, so the two
    // sides never disagree about the time.
    std::shared_ptr<LoopbackSignalingTransport> transport(const DeviceIdentity& who) {
        WallClock clock([this] { return now_; });
        return std::make_shared<LoopbackSignalingTransport>(executor_, who.deviceId(), bus_, clock,
                                                            clock, SteadyClock([] { return 0; }));
    }
    // Without a path the store stays in memory, so these tests leave no files behind.
    std::shared_ptr<LocalPairedDeviceStore> store() {
        return std::make_shared<LocalPairedDeviceStore>(executor_, std::nullopt, 100);
    }

    // Nothing here advances this value, so an invite cannot run out in the middle of a test.
    std::int64_t now_ = 1'700'000'000'000;
    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    std::shared_ptr<InMemorySignalingBus> bus_ =
        std::make_shared<InMemorySignalingBus>(executor_, WallClock([this] { return now_; }));
    // Identities are generated anew for each test, which is why expectations compare against these
    // objects and not against fixed ids or keys.
    DeviceIdentity hostIdentity_ = DeviceIdentity::generateSoftware();
    DeviceIdentity viewerIdentity_ = DeviceIdentity::generateSoftware();
    std::shared_ptr<LoopbackSignalingTransport> hostTransport_ = transport(hostIdentity_);
    std::shared_ptr<LoopbackSignalingTransport> viewerTransport_ = transport(viewerIdentity_);
    std::shared_ptr<LocalPairedDeviceStore> hostStore_ = store();
    std::shared_ptr<LocalPairedDeviceStore> viewerStore_ = store();
    std::shared_ptr<HostPairingCoordinator> host_ = std::make_shared<HostPairingCoordinator>(
        executor_, hostIdentity_, hostTransport_, hostStore_, "127.0.0.1", "Office", "Mac",
        WallClock([this] { return now_; }));
    std::shared_ptr<ViewerPairingCoordinator> viewer_ = std::make_shared<ViewerPairingCoordinator>(
        executor_, viewerIdentity_, viewerTransport_, viewerStore_, "ws://127.0.0.1:8443/ws",
        "Laptop", "MacBook Air", WallClock([this] { return now_; }));
    std::vector<PendingHostPairingConfirmation> hostSees_;
};

TEST_P(PairingOverBusTest, HostAndViewerPairWithEqualSafetyNumbersAndBothStore) {
    // One invite carries both a QR text and a typed code, and the test parameter picks which of
    // them the viewer uses.
    ActivePairingInvite invite = test::runToEnd(*executor_, host_->openInvite(120));
    Running<PendingViewerPairingConfirmation> starting(
        *executor_, GetParam() == PairingMode::qr ? viewer_->startQRPairing(invite.qrURI)
                                                  : viewer_->startCodePairing(invite.code));
    // Fetching the result drives the executor until the viewer has its confirmation. By then the
    // host's callback must have run as well, which the next check confirms.
    PendingViewerPairingConfirmation viewerSees = starting.get();
    ASSERT_EQ(hostSees_.size(), 1u);
    EXPECT_EQ(hostSees_[0].mode, GetParam());
    // Both sides must arrive at the same code, since the two users compare it before the host
    // approves.
    EXPECT_EQ(hostSees_[0].sasCode, viewerSees.sasCode);
    EXPECT_EQ(hostSees_[0].viewerId, viewerIdentity_.deviceId());
    EXPECT_EQ(viewerSees.hostId, hostIdentity_.deviceId());

    // The two tasks have to be in flight together: the viewer waits for the host's approval, and
    // the approval ends only once the viewer has answered. Running either one to its end alone
    // would leave it waiting for a message nobody sends.
    Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::control, false));
    PairedViewerRecord storedViewer = approving.get();
    PairedHostRecord storedHost = finishing.get();

    EXPECT_EQ(storedViewer.platform, DevicePlatform::macos);
    // The keys cross over: the host's record holds the viewer's public key and the viewer's record
    // holds the host's.
    EXPECT_EQ(storedViewer.publicKeyX963.bytes, viewerIdentity_.publicKeyX963());
    EXPECT_EQ(storedHost.publicKeyX963.bytes, hostIdentity_.publicKeyX963());
    // The access level and the confirmation flag given to approvePending travel to the viewer and
    // end up in its record of the host.
    EXPECT_EQ(storedHost.access, AccessLevel::control);
    EXPECT_FALSE(storedHost.confirmEachTime);
    // What the tasks returned must equal what the stores hold, with a single entry on each side.
    EXPECT_EQ(test::runToEnd(*executor_, hostStore_->allViewers()), std::vector{storedViewer});
    EXPECT_EQ(test::runToEnd(*executor_, viewerStore_->allHosts()), std::vector{storedHost});
    auto logs = test::runToEnd(*executor_, hostStore_->recentLogs());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].summary, "paired");
    EXPECT_EQ(logs[0].deviceId, viewerIdentity_.deviceId());
}

using PairingErrorsOverBusTest = PairingOverBusTest;

// The bus answers a lookup of an unknown code with an error naming the lookup's envelope, as a
// server does; that error, and no other, ends the viewer's start.
TEST_F(PairingErrorsOverBusTest, ALookupOfAnUnknownCodeEndsWithCodeNotFound) {
    // An open invite makes sure the lookup fails because of the wrong code, not because there is
    // nothing to find.
    ActivePairingInvite invite = test::runToEnd(*executor_, host_->openInvite(120));
    // The invite's code could happen to be 000000, so the guess switches to 111111 in that case
    // and never matches.
    const std::string unknown = invite.code == "000000" ? "111111" : "000000";
    Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                       viewer_->startCodePairing(unknown));
    EXPECT_EQ(starting.error<PairingError>(), PairingError(pairing::CodeNotFound{}));
    EXPECT_EQ(test::runToEnd(*executor_, viewerStore_->allHosts()).size(), 0u);
}

// A viewer that cannot store the host tells the host instead of acknowledging: the host's
// approval ends with rejected, and neither side keeps the pairing.
TEST_F(PairingErrorsOverBusTest, AViewerThatCannotStoreTheHostLeavesTheHostWithoutTheViewer) {
    // This test needs a store with a real path, as a store in memory has no save that could fail.
    test::ScratchHome home;
    const std::filesystem::path folder = home.data();
    // A folder where the store's temporary file must go makes every save fail, even for root.
    std::filesystem::create_directories(folder / ".viewer.json.tmp");
    auto failingStore =
        std::make_shared<LocalPairedDeviceStore>(executor_, folder / "viewer.json", 100);
    auto viewer = std::make_shared<ViewerPairingCoordinator>(
        executor_, viewerIdentity_, viewerTransport_, failingStore, "ws://127.0.0.1:8443/ws",
        "Laptop", "MacBook Air", WallClock([this] { return now_; }));
    // Takes the transport's handler over from the fixture's own viewer, so that only this
    // coordinator reacts to the envelopes.
    route(*viewerTransport_, *executor_, viewer);

    ActivePairingInvite invite = test::runToEnd(*executor_, host_->openInvite(120));
    // Starting still succeeds with the blocked store; the failing save comes when the pairing is
    // finished.
    test::runToEnd(*executor_, viewer->startQRPairing(invite.qrURI));
    Running<PairedHostRecord> finishing(*executor_, viewer->awaitHostConfirmAndFinish());
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::control, false));
    // Each side ends with a different error: the viewer sees its own store failure, while the host
    // only learns that the pairing was rejected.
    EXPECT_TRUE(finishing.error<LocalPairedDeviceStoreError>().is<pairedstore::SaveFailed>());
    EXPECT_EQ(approving.error<PairingError>(), PairingError(pairing::Rejected{}));
    EXPECT_TRUE(test::runToEnd(*executor_, hostStore_->allViewers()).empty());
    EXPECT_TRUE(test::runToEnd(*executor_, hostStore_->recentLogs()).empty());
    // A failed save can leave its change in memory, so the list is checked as well as the error.
    EXPECT_TRUE(test::runToEnd(*executor_, failingStore->allHosts()).empty());
}

// Runs the TEST_P body once for each mode. The TEST_F cases are registered under the alias name
// and are not repeated, so they have no parameter and must not call GetParam.
INSTANTIATE_TEST_SUITE_P(BothModes, PairingOverBusTest,
                         ::testing::Values(PairingMode::qr, PairingMode::code),
                         [](const auto& info) {
                             // The text becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return std::string(info.param == PairingMode::qr ? "QR" : "Code");
                         });

}  // namespace
}  // namespace kx
