#include "KXSession/HostPairingCoordinator.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KXSession/tests/PairingTestSupport.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/PairingQRPayload.hpp"

namespace kx {
namespace {

using test::fromServer;
using test::pairRecv;
using test::Running;
using test::serverError;
using Case = WSMessageBody::Case;

std::vector<std::uint8_t> filled(std::uint8_t byte) {
    return std::vector<std::uint8_t>(32, byte);
}

class HostPairingCoordinatorTest : public ::testing::Test, protected test::PairingFixture {
  protected:
    void SetUp() override {
        host_->setCallbacks(
            [this](const PendingHostPairingConfirmation& p) { confirmations_.push_back(p); },
            [this](const PairedViewerRecord& r) { completed_.push_back(r); });
    }
    // Ends every call still waiting, so that none outlives the test.
    void TearDown() override { run(host_->cancelInvite()); }

    void deliver(WSEnvelope envelope) { run(host_->handleEnvelope(std::move(envelope))); }
    void fromViewer(const PairPayload& payload, const DeviceIdentity& sender) {
        deliver(pairRecv(invite_.inviteId, sender.deviceId(), payload));
    }

    ActivePairingInvite open() {
        Running<ActivePairingInvite> opening(*executor_, host_->openInvite(120));
        deliver(fromServer(PairInviteOkBody{std::nullopt}));
        invite_ = opening.get();
        transport_->sent.clear();
        return invite_;
    }
    PairHelloQR helloQR(const DeviceIdentity& who) {
        return PairingCrypto::makeHelloQR(who, invite_.secretS, invite_.inviteId, "Tablet", model_,
                                          nV_);
    }
    PairHelloCode helloCode(const DeviceIdentity& who) {
        return PairingCrypto::makeHelloCode(who, invite_.inviteId, "Tablet", model_, nV_);
    }
    // The host's reply as the viewer checks it (QR mode).
    PairingVerifiedHost hostReplyQR() {
        auto reply = transport_->lastPayload<PairHostMessage>();
        EXPECT_TRUE(reply);
        return PairingCrypto::verifyHostQR(*reply, invite_.inviteId, hostIdentity_.deviceId(),
                                           invite_.secretS, viewer_.publicKeyX963(), nV_);
    }
    PairAckMessage ack(const std::vector<std::uint8_t>& nH) {
        return PairingCrypto::makeAck(viewer_, invite_.inviteId, hostIdentity_.deviceId(), nV_, nH);
    }
    bool cancelled() const { return !transport_->sentOf<Case::pairInviteCancel>().empty(); }
    // Opens an invite, answers it from the viewer in QR mode and approves.
    PairedViewerRecord pairByQR(AccessLevel access) {
        open();
        fromViewer(helloQR(viewer_), viewer_);
        PairingVerifiedHost reply = hostReplyQR();
        Running<PairedViewerRecord> approving(*executor_, host_->approvePending(access, false));
        fromViewer(ack(reply.nH), viewer_);
        deliver(fromServer(WSMessageBody::make<Case::pairLinked>(PeerIdBody{viewer_.deviceId()})));
        return approving.get();
    }

    const DeviceIdentity& hostIdentity_ = self_;
    DeviceIdentity viewer_ = DeviceIdentity::generateSoftware();
    std::shared_ptr<HostPairingCoordinator> host_ =
        std::make_shared<HostPairingCoordinator>(executor_, hostIdentity_, transport_, store_,
                                                 "signal.example.net", "Office", "Mac", clock());
    ActivePairingInvite invite_;
    std::vector<std::uint8_t> nV_ = filled(0x11);
    std::string model_ = "iPad Pro";
    std::vector<PendingHostPairingConfirmation> confirmations_;
    std::vector<PairedViewerRecord> completed_;
};

TEST_F(HostPairingCoordinatorTest, OpenInviteRegistersAndReturnsTheInvite) {
    Running<ActivePairingInvite> opening(*executor_, host_->openInvite(120));
    auto created = transport_->sentOf<Case::pairInviteCreate>();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_FALSE(opening.done());
    deliver(fromServer(PairInviteOkBody{std::string("any")}));
    ActivePairingInvite invite = opening.get();

    EXPECT_EQ(invite.expiresAtMs, now_ + 120'000);
    EXPECT_EQ(invite.inviteId.size(), 32u);
    EXPECT_EQ(invite.inviteId.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(invite.code.size(), 6u);
    EXPECT_EQ(invite.code.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(invite.secretS.size(), 32u);
    EXPECT_EQ(created[0], (PairInviteCreateBody{invite.inviteId, invite.code, invite.expiresAtMs}));
    EXPECT_EQ(transport_->sentRe[0], std::nullopt);
    auto link = PairingQRPayload::parse(invite.qrURI);
    EXPECT_EQ(link, PairingQRPayload("signal.example.net", invite.inviteId, invite.secretS,
                                     hostIdentity_.deviceId()));
    EXPECT_EQ(run(host_->activeInvite()), invite);
}

// A server error ends the registration's wait when it names the registration request, or no
// request at all; one naming another request of the connection leaves the wait alone.
TEST_F(HostPairingCoordinatorTest, OpenInviteEndsOnAnErrorForItsOwnRequestOrForNone) {
    for (bool named : {true, false}) {
        Running<ActivePairingInvite> opening(*executor_, host_->openInvite(120));
        const std::string request = transport_->idOfLast<Case::pairInviteCreate>();
        deliver(serverError(ProtocolErrorCode::notLinked, "not linked", std::string("c-41")));
        EXPECT_FALSE(opening.done());
        deliver(serverError(ProtocolErrorCode::inviteLocked, "locked",
                            named ? std::optional(request) : std::nullopt));
        EXPECT_EQ(opening.error<PairingError>(),
                  PairingError(pairing::TransportError{"invite_locked: locked"}))
            << named;
        EXPECT_EQ(run(host_->activeInvite()), std::nullopt);
    }
}

// The error can come back before the send has handed the coordinator its envelope id.
TEST_F(HostPairingCoordinatorTest, AnErrorForTheRegistrationThatOvertookItsSendStillEndsIt) {
    transport_->onSend = [this](const std::string& id, const WSMessageBody& message) {
        if (message.get<Case::pairInviteCreate>())
            spawn(*executor_, host_->handleEnvelope(
                                  serverError(ProtocolErrorCode::inviteLocked, "locked", id)));
    };
    Running<ActivePairingInvite> opening(*executor_, host_->openInvite(120));
    EXPECT_EQ(opening.error<PairingError>(),
              PairingError(pairing::TransportError{"invite_locked: locked"}));
}

TEST_F(HostPairingCoordinatorTest, AWaitingOpenEndsRejectedWhenCancelledOrSuperseded) {
    Running<ActivePairingInvite> first(*executor_, host_->openInvite(120));
    Running<ActivePairingInvite> second(*executor_, host_->openInvite(120));
    EXPECT_EQ(first.error<PairingError>(), PairingError(pairing::Rejected{}));
    EXPECT_FALSE(second.done());
    run(host_->cancelInvite());
    EXPECT_EQ(second.error<PairingError>(), PairingError(pairing::Rejected{}));
    // No invite was set yet, so nothing was withdrawn on the server.
    EXPECT_FALSE(cancelled());
}

TEST_F(HostPairingCoordinatorTest, QRPairingCompletesAndStoresTheViewer) {
    open();
    fromViewer(helloQR(viewer_), viewer_);
    ASSERT_EQ(confirmations_.size(), 1u);
    PairingVerifiedHost reply = hostReplyQR();
    const PendingHostPairingConfirmation& pending = confirmations_[0];
    EXPECT_EQ(pending.mode, PairingMode::qr);
    EXPECT_EQ(pending.viewerId, viewer_.deviceId());
    EXPECT_EQ(pending.viewerName, "Tablet");
    EXPECT_EQ(pending.sasCode, PairingCrypto::computeSASQR(invite_.secretS, reply.hostPub,
                                                           viewer_.publicKeyX963(), nV_, reply.nH));

    // An acknowledgement that arrives before the approval sends its confirmation is kept.
    fromViewer(ack(reply.nH), viewer_);
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::control, true));
    auto confirm = transport_->lastPayload<PairConfirmMessage>();
    ASSERT_TRUE(confirm);
    EXPECT_NO_THROW(PairingCrypto::verifyConfirm(*confirm, invite_.inviteId,
                                                 hostIdentity_.deviceId(), reply.hostPub,
                                                 viewer_.deviceId(), nV_, reply.nH));
    EXPECT_EQ(transport_->sentOf<Case::pairLink>(),
              (std::vector{PairLinkBody{invite_.inviteId, viewer_.deviceId()}}));

    // The server's link confirmation completes the pairing whichever device it names.
    EXPECT_FALSE(approving.done());
    deliver(fromServer(WSMessageBody::make<Case::pairLinked>(PeerIdBody{stranger_.deviceId()})));
    PairedViewerRecord record = approving.get();

    EXPECT_EQ(record, (PairedViewerRecord{viewer_.deviceId(), "Tablet", DevicePlatform::ipados,
                                          Base64Data{viewer_.publicKeyX963()}, AccessLevel::control,
                                          true, now_, std::nullopt}));
    EXPECT_EQ(run(store_->allViewers()), std::vector{record});
    auto logs = run(store_->recentLogs());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].summary, "paired");
    EXPECT_EQ(logs[0].eventKind, ConnectionLogEventKind::paired);
    EXPECT_EQ(logs[0].deviceId, viewer_.deviceId());
    EXPECT_EQ(logs[0].access, std::nullopt);
    EXPECT_EQ(completed_, std::vector{record});
    EXPECT_EQ(run(host_->activeInvite()), std::nullopt);
    EXPECT_FALSE(cancelled());
}

TEST_F(HostPairingCoordinatorTest, ARenameReachesTheNextHostMessage) {
    open();
    fromViewer(helloQR(viewer_), viewer_);
    EXPECT_EQ(transport_->lastPayload<PairHostMessage>()->hostName, "Office");
    run(host_->setHostName("Studio"));
    open();
    fromViewer(helloCode(viewer_), viewer_);
    const auto reply = transport_->lastPayload<PairHostMessage>();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->hostName, "Studio");
}

TEST_F(HostPairingCoordinatorTest, ViewerPlatformFollowsItsModelText) {
    const struct {
        std::string model;
        DevicePlatform platform;
    } cases[] = {{"iPad Pro", DevicePlatform::ipados},
                 {"MACBOOK with IPAD app", DevicePlatform::ipados},
                 {"Mac", DevicePlatform::macos},
                 {"iPhone", DevicePlatform::ios}};
    for (const auto& c : cases) {
        model_ = c.model;
        EXPECT_EQ(pairByQR(AccessLevel::view).platform, c.platform) << c.model;
    }
    EXPECT_EQ(run(store_->allViewers()).size(), 1u);  // the same viewer, replaced in place
}

TEST_F(HostPairingCoordinatorTest, ABadQRHelloCancelsWithoutAnswering) {
    open();
    PairHelloQR hello = helloQR(viewer_);
    hello.macV = Base64URL::encode(filled(0));
    fromViewer(hello, viewer_);
    EXPECT_TRUE(cancelled());
    EXPECT_FALSE(transport_->lastPayload<PairHostMessage>());
    EXPECT_TRUE(confirmations_.empty());
    EXPECT_EQ(run(host_->activeInvite()), std::nullopt);
}

TEST_F(HostPairingCoordinatorTest, AHelloRelayedFromAnotherDeviceThanItsKeyIsRefused) {
    open();
    fromViewer(helloQR(viewer_), stranger_);
    EXPECT_TRUE(cancelled());
    EXPECT_FALSE(transport_->lastPayload<PairHostMessage>());
}

TEST_F(HostPairingCoordinatorTest, TheFirstValidHelloBindsTheInviteToItsSender) {
    open();
    fromViewer(helloCode(viewer_), viewer_);
    ASSERT_TRUE(transport_->lastPayload<PairHostMessage>());
    EXPECT_TRUE(confirmations_.empty());  // code mode waits for the reveal

    // Another device that learnt the invite id is not heard: not its hello, not a reveal
    // that would fail the commitment, not an acknowledgement.
    fromViewer(helloCode(stranger_), stranger_);
    fromViewer(PairRevealMessage{Base64URL::encode(filled(0x22))}, stranger_);
    EXPECT_FALSE(cancelled());
    EXPECT_EQ(transport_->sentOf<Case::pairSend>().size(), 1u);
    EXPECT_TRUE(run(host_->activeInvite()));

    fromViewer(PairRevealMessage{Base64URL::encode(nV_)}, viewer_);
    ASSERT_EQ(confirmations_.size(), 1u);
    EXPECT_EQ(confirmations_[0].nV, nV_);
    EXPECT_EQ(confirmations_[0].sasCode.size(), 4u);
}

TEST_F(HostPairingCoordinatorTest, CodeModeConfirmsOnlyAfterAMatchingReveal) {
    open();
    fromViewer(helloCode(viewer_), viewer_);
    EXPECT_EQ(run(host_->pendingConfirmation()), std::nullopt);
    try {
        run(host_->approvePending(AccessLevel::view, false));
        ADD_FAILURE() << "approved before the reveal";
    } catch (const PairingError& e) {
        EXPECT_EQ(e, PairingError(pairing::NoActiveInvite{}));
    }
    // A reveal that does not open the commitment, from the bound viewer, cancels.
    fromViewer(PairRevealMessage{Base64URL::encode(filled(0x22))}, viewer_);
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(confirmations_.empty());
}

TEST_F(HostPairingCoordinatorTest, InviteExpiresAfterItsLifetime) {
    open();
    now_ = invite_.expiresAtMs - 1;
    fromViewer(PairAbortMessage{"x"}, viewer_);
    EXPECT_FALSE(cancelled());
    now_ = invite_.expiresAtMs;  // exactly at the expiry
    fromViewer(helloQR(viewer_), viewer_);
    EXPECT_EQ(transport_->sentOf<Case::pairInviteCancel>(),
              (std::vector{PairInviteCancelBody{invite_.inviteId}}));
    EXPECT_FALSE(transport_->lastPayload<PairHostMessage>());

    // Approval after the expiry.
    now_ += 1;
    open();
    fromViewer(helloQR(viewer_), viewer_);
    now_ = invite_.expiresAtMs + 5;
    try {
        run(host_->approvePending(AccessLevel::view, false));
        ADD_FAILURE() << "approved after expiry";
    } catch (const PairingError& e) {
        EXPECT_EQ(e, PairingError(pairing::InviteExpired{}));
    }
    EXPECT_EQ(run(host_->activeInvite()), std::nullopt);
    EXPECT_TRUE(cancelled());
}

TEST_F(HostPairingCoordinatorTest, CancellingEndsAWaitingApproval) {
    open();
    fromViewer(helloQR(viewer_), viewer_);
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::view, false));
    // A second approval while the first waits is refused; the first goes on.
    Running<PairedViewerRecord> second(*executor_,
                                       host_->approvePending(AccessLevel::control, true));
    EXPECT_EQ(second.error<PairingError>(), PairingError(pairing::NoActiveInvite{}));
    EXPECT_EQ(transport_->sentPayloads().size(), 2u);  // the reply and one confirmation
    EXPECT_FALSE(approving.done());

    run(host_->cancelInvite());
    EXPECT_EQ(approving.error<PairingError>(), PairingError(pairing::Rejected{}));
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(run(store_->allViewers()).empty());
}

TEST_F(HostPairingCoordinatorTest, ABadAcknowledgementFailsTheApprovalAndKeepsTheInvite) {
    open();
    fromViewer(helloQR(viewer_), viewer_);
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::view, false));
    fromViewer(PairingCrypto::makeAck(viewer_, invite_.inviteId, hostIdentity_.deviceId(), nV_,
                                      filled(0x33)),
               viewer_);
    EXPECT_EQ(approving.error<KXCryptoError>().caseName(), "invalidSignature");
    EXPECT_TRUE(run(host_->pendingConfirmation()));
    EXPECT_TRUE(transport_->sentOf<Case::pairLink>().empty());
}

// The server refusing the link ends the approval with its error; an error naming another
// request of the connection leaves the approval waiting.
TEST_F(HostPairingCoordinatorTest, ARefusedLinkEndsTheApproval) {
    open();
    fromViewer(helloQR(viewer_), viewer_);
    PairingVerifiedHost reply = hostReplyQR();
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::view, false));
    fromViewer(ack(reply.nH), viewer_);
    const std::string request = transport_->idOfLast<Case::pairLink>();
    deliver(serverError(ProtocolErrorCode::notLinked, "other", std::string("c-999")));
    EXPECT_FALSE(approving.done());
    deliver(serverError(ProtocolErrorCode::inviteExpired, "gone", request));
    EXPECT_EQ(approving.error<PairingError>(),
              PairingError(pairing::TransportError{"invite_expired: gone"}));
    EXPECT_TRUE(run(store_->allViewers()).empty());
    EXPECT_TRUE(run(host_->pendingConfirmation()));  // the owner may approve again
}

// The refusal can come back before the send has handed the coordinator its envelope id.
TEST_F(HostPairingCoordinatorTest, ARefusalThatOvertookTheLinkSendStillEndsTheApproval) {
    open();
    fromViewer(helloQR(viewer_), viewer_);
    fromViewer(ack(hostReplyQR().nH), viewer_);
    transport_->onSend = [this](const std::string& id, const WSMessageBody& message) {
        if (message.get<Case::pairLink>())
            spawn(*executor_,
                  host_->handleEnvelope(serverError(ProtocolErrorCode::notLinked, "no", id)));
    };
    Running<PairedViewerRecord> approving(*executor_,
                                          host_->approvePending(AccessLevel::view, false));
    EXPECT_EQ(approving.error<PairingError>(),
              PairingError(pairing::TransportError{"not_linked: no"}));
}

TEST_F(HostPairingCoordinatorTest, AFailedReplySendCancelsTheInvite) {
    open();
    transport_->failSends = true;
    fromViewer(helloQR(viewer_), viewer_);
    EXPECT_TRUE(confirmations_.empty());
    EXPECT_EQ(run(host_->activeInvite()), std::nullopt);
}

}  // namespace
}  // namespace kx
