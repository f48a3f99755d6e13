/*
 * Takes the viewer's side of pairing through whole exchanges, with the test playing both host and
 * server. A start sends a hello or a code lookup and waits; the helpers read what went out from
 * the recording transport, check it with the real pairing cryptography and deliver signed answers.
 * The finish then waits for the host's confirmation and the server's link notice. Invite id,
 * secret and nonces are shared members, so the steps have to keep the protocol's order: hello,
 * reply, confirmation, link.
 */
#include "KXSession/ViewerPairingCoordinator.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KXSession/tests/PairingTestSupport.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/HexEncoding.hpp"
#include "protocol/PairingQRPayload.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

using test::fromServer;
using test::pairRecv;
using test::Running;
using test::serverError;
using Case = WSMessageBody::Case;

// The base fixture supplies the executor, transport, store and clock. Tests start a call, let it
// suspend, and then feed it envelopes one at a time.
class ViewerPairingCoordinatorTest : public ::testing::Test, protected test::PairingFixture {
  protected:
    // Ends every call still waiting, so that none outlives the test.
    void TearDown() override { deliver(serverError(ProtocolErrorCode::internal, "end")); }

    void deliver(WSEnvelope envelope) { run(viewer_->handleEnvelope(std::move(envelope))); }
    // The sender is a separate argument so that a test can deliver a genuine payload under a
    // stranger's id.
    void fromHost(const PairPayload& payload, const std::string& from) {
        deliver(pairRecv(inviteId_, from, payload));
    }
    // Built from the current invite id on each call, so a test that changes the id gets a link for
    // the new invite.
    std::string link() const {
        return PairingQRPayload("signal.example.net", inviteId_, secretS_, host_.deviceId())
            .uriString();
    }
    // The host's answer to the hello that the viewer sent.
    PairHostMessage replyQR() {
        // Needs a hello that has already been sent. Verifying it yields the viewer's nonce, which
        // is kept in nV_ because the confirmation and the safety number are computed from it
        // later.
        auto hello = transport_->lastPayload<PairHelloQR>();
        EXPECT_TRUE(hello);
        auto verified = PairingCrypto::verifyHelloQR(*hello, inviteId_, secretS_);
        nV_ = verified.nonceOrCommitment;
        return PairingCrypto::makeHostQR(host_, secretS_, inviteId_, verified.viewerPub, nV_, nH_,
                                         "Office", "Mac");
    }
    // In code mode the hello carries a commitment instead of the nonce, so nV_ is not set here. It
    // has to be taken from the viewer's reveal before confirm is used.
    PairHostMessage replyCode() {
        auto hello = transport_->lastPayload<PairHelloCode>();
        EXPECT_TRUE(hello);
        auto verified = PairingCrypto::verifyHelloCode(*hello, inviteId_);
        return PairingCrypto::makeHostCode(host_, inviteId_, verified.viewerPub,
                                           verified.nonceOrCommitment, nH_, "Office", "Mac");
    }
    // The signature covers both nonces, so nV_ must already belong to the current exchange.
    PairConfirmMessage confirm(AccessLevel access) {
        return PairingCrypto::makeConfirm(host_, inviteId_, identity_.deviceId(), access, true, nV_,
                                          nH_);
    }
    // The call has to be started first, because the reply is built from the hello that it sends.
    // It then completes with the host's answer.
    PendingViewerPairingConfirmation startQR() {
        Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                           viewer_->startQRPairing(link()));
        fromHost(replyQR(), host_.deviceId());
        return starting.get();
    }
    // Delivers the confirmation before the link notice, the order in which a real pairing produces
    // them, and returns the stored record.
    PairedHostRecord finish(AccessLevel access) {
        Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
        fromHost(confirm(access), host_.deviceId());
        deliver(fromServer(WSMessageBody::make<Case::pairLinked>(PeerIdBody{host_.deviceId()})));
        return finishing.get();
    }

    // Another name for the fixture's own identity, declared first because the coordinator below is
    // built with it.
    const DeviceIdentity& identity_ = self_;
    DeviceIdentity host_ = DeviceIdentity::generateSoftware();
    // Made without timers, unlike the one in the timed fixture, so these tests end its waits with
    // messages, errors or a cancel.
    std::shared_ptr<ViewerPairingCoordinator> viewer_ = std::make_shared<ViewerPairingCoordinator>(
        executor_, identity_, transport_, store_, "wss://signal.example.net/ws", "Laptop", "Mac",
        clock());
    std::string inviteId_ = HexEncoding::encode(KXRandom::bytes(16));
    std::vector<std::uint8_t> secretS_ = KXRandom::bytes(32);
    // Empty until a hello or a reveal has disclosed the viewer's nonce.
    std::vector<std::uint8_t> nV_;
    std::vector<std::uint8_t> nH_ = KXRandom::bytes(32);
};

TEST_F(ViewerPairingCoordinatorTest, QRPairingCompletesAndStoresTheHost) {
    PendingViewerPairingConfirmation pending = startQR();
    EXPECT_EQ(pending.hostId, host_.deviceId());
    EXPECT_EQ(pending.hostName, "Office");
    EXPECT_EQ(pending.hostPub, host_.publicKeyX963());
    // The host's side of the calculation is repeated with the secret, both public keys and both
    // nonces; an equal result means that both users would read the same number.
    EXPECT_EQ(pending.sasCode, PairingCrypto::computeSASQR(secretS_, host_.publicKeyX963(),
                                                           identity_.publicKeyX963(), nV_, nH_));

    Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
    fromHost(confirm(AccessLevel::control), host_.deviceId());
    // The acknowledgement goes out as soon as the confirmation is accepted, before the server's
    // link notice. It is checked against both identities and both nonces.
    auto ack = transport_->lastPayload<PairAckMessage>();
    ASSERT_TRUE(ack);
    EXPECT_NO_THROW(PairingCrypto::verifyAck(*ack, inviteId_, host_.deviceId(),
                                             identity_.deviceId(), identity_.publicKeyX963(), nV_,
                                             nH_));
    EXPECT_EQ(transport_->sentOf<Case::pairLink>(),
              (std::vector{PairLinkBody{inviteId_, host_.deviceId()}}));
    // The server's link confirmation completes the pairing whichever device it names.
    EXPECT_FALSE(finishing.done());
    deliver(fromServer(WSMessageBody::make<Case::pairLinked>(PeerIdBody{stranger_.deviceId()})));
    PairedHostRecord record = finishing.get();

    // Control access gives the permissions true and true, while a view pairing stores true and
    // false. The favourite flag starts out false and the last use stays empty.
    EXPECT_EQ(record, (PairedHostRecord{
                          host_.deviceId(), "Office", "Mac", Base64Data{host_.publicKeyX963()},
                          "wss://signal.example.net/ws", AccessLevel::control, true, false, now_,
                          std::nullopt, PresenceStateStatus::online,
                          PresencePermissions{true, true, AudioDriverStatus::missing}}));
    EXPECT_EQ(run(store_->allHosts()), std::vector{record});
    EXPECT_TRUE(run(store_->recentLogs()).empty());
    // Once the pairing is stored nothing is left pending.
    EXPECT_EQ(run(viewer_->currentPending()), std::nullopt);
}

// An acknowledgement that cannot be sent leaves the host without the pairing: the store keeps
// what it held before, nothing for a new host, the earlier record for one paired again.
TEST_F(ViewerPairingCoordinatorTest, AnAcknowledgementThatIsNotSentKeepsNoPairing) {
    // Sending is made to fail after the start, so the hello still goes out and the acknowledgement
    // is the message that fails. The transport's own error reaches the caller unchanged.
    const auto finishWithoutSending = [&] {
        startQR();
        Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
        transport_->failSends = true;
        fromHost(confirm(AccessLevel::control), host_.deviceId());
        EXPECT_STREQ(finishing.error<std::runtime_error>().what(), "send failed");
        // Restored so that the next pairing in this test can send its hello.
        transport_->failSends = false;
    };
    finishWithoutSending();
    EXPECT_TRUE(run(store_->allHosts()).empty());

    startQR();
    const PairedHostRecord earlier = finish(AccessLevel::view);
    // This attempt asks for control where the stored record says view, so a record overwritten too
    // early would be noticed.
    finishWithoutSending();
    EXPECT_EQ(run(store_->allHosts()), std::vector{earlier});
}

TEST_F(ViewerPairingCoordinatorTest, PairingAgainReplacesTheHostAndResetsItsFavouriteFlag) {
    startQR();
    finish(AccessLevel::control);
    auto stored = run(store_->allHosts());
    // Set directly in the store, as a change made after the pairing. Without it the check on the
    // new record would pass trivially.
    stored[0].favorite = true;
    run(store_->upsertHost(stored[0]));
    // Link, reply and confirmation all read this member, so changing it moves the whole exchange
    // to a new invite.
    inviteId_ = HexEncoding::encode(KXRandom::bytes(16));
    startQR();
    PairedHostRecord again = finish(AccessLevel::view);
    EXPECT_FALSE(again.favorite);
    EXPECT_EQ(again.lastKnownPermissions,
              (PresencePermissions{true, false, AudioDriverStatus::missing}));
    // A single record remains, because pairing the same device id again replaces the record
    // instead of adding one.
    EXPECT_EQ(run(store_->allHosts()), std::vector{again});
}

TEST_F(ViewerPairingCoordinatorTest, AnInvalidLinkIsRefusedWithoutSending) {
    // Covers another scheme, the right scheme with malformed fields, and no text at all.
    for (const char* text : {"https://example.net/v1?s=a", "kxpair:v1?s=a&i=zz", ""}) {
        try {
            run(viewer_->startQRPairing(text));
            // Reached if the call returns normally, which would mean that the link was accepted.
            ADD_FAILURE() << text;
        } catch (const PairingError& e) {
            EXPECT_EQ(e, PairingError(pairing::InvalidQRCode{}));
        }
    }
    // The link is judged before any hello leaves the viewer.
    EXPECT_TRUE(transport_->sent.empty());
}

TEST_F(ViewerPairingCoordinatorTest, OnlyTheHostOfTheInviteIsHeard) {
    Running<PendingViewerPairingConfirmation> starting(*executor_, viewer_->startQRPairing(link()));
    // One genuine reply is used for all three deliveries, so sender and invite id are the sole
    // reasons for the first two to be ignored.
    PairHostMessage reply = replyQR();
    // Another sender, or another invite, neither ends the wait nor fills the buffer.
    fromHost(reply, stranger_.deviceId());
    deliver(pairRecv(HexEncoding::encode(KXRandom::bytes(16)), host_.deviceId(), reply));
    EXPECT_FALSE(starting.done());
    // The same bytes from the right host complete the wait, which shows that the earlier
    // deliveries did no harm.
    fromHost(reply, host_.deviceId());
    EXPECT_EQ(starting.get().hostId, host_.deviceId());
}

TEST_F(ViewerPairingCoordinatorTest, MessagesThatArriveBeforeTheWaitAreTakenFromTheBuffer) {
    startQR();
    // The confirmation arrives before the finish begins to wait.
    fromHost(confirm(AccessLevel::view), host_.deviceId());
    // The link notice is buffered as well, since the finish has to get past both waits without
    // another message.
    deliver(fromServer(WSMessageBody::make<Case::pairLinked>(PeerIdBody{host_.deviceId()})));
    Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
    // Done as soon as it is started: both messages were found waiting.
    EXPECT_TRUE(finishing.done());
    EXPECT_EQ(finishing.get().access, AccessLevel::view);
}

TEST_F(ViewerPairingCoordinatorTest, CodePairingLooksUpTheDigitsAndRevealsAfterAGoodReply) {
    // Spaces and the hyphen are dropped before the lookup, so the text becomes 123456.
    Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                       viewer_->startCodePairing(" 123-456 "));
    EXPECT_EQ(transport_->sentOf<Case::pairLookup>(), (std::vector{PairLookupBody{"123456"}}));
    deliver(fromServer(PairLookupOkBody{inviteId_, host_.deviceId()}));
    PairHostMessage reply = replyCode();
    // The nonce must stay hidden until the host's reply has been verified; revealing it earlier
    // would defeat the commitment.
    EXPECT_FALSE(transport_->lastPayload<PairRevealMessage>());

    // A reply signed by another key is answered with nothing.
    PairHostMessage forged = reply;
    // Sixty-four bytes of 1 are well-formed text but not a signature by the host's key, so the
    // verification is what fails.
    forged.sigH = Base64URL::encode(std::vector<std::uint8_t>(64, 1));
    fromHost(forged, host_.deviceId());
    EXPECT_EQ(starting.error<KXCryptoError>().caseName(), "invalidSignature");
    EXPECT_FALSE(transport_->lastPayload<PairRevealMessage>());
}

TEST_F(ViewerPairingCoordinatorTest, CodePairingComputesTheCodeModeSafetyNumber) {
    Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                       viewer_->startCodePairing("654321"));
    deliver(fromServer(PairLookupOkBody{inviteId_, host_.deviceId()}));
    fromHost(replyCode(), host_.deviceId());
    auto reveal = transport_->lastPayload<PairRevealMessage>();
    ASSERT_TRUE(reveal);
    // The reveal discloses the nonce that the hello had committed to. It is needed for the safety
    // number here and for the confirmation that finish signs.
    nV_ = Base64URL::decode(reveal->nV);
    // Code mode has no shared secret, so this safety number depends on the two keys and the two
    // nonces.
    EXPECT_EQ(
        starting.get().sasCode,
        PairingCrypto::computeSASCode(host_.publicKeyX963(), identity_.publicKeyX963(), nV_, nH_));
    EXPECT_EQ(finish(AccessLevel::view).deviceId, host_.deviceId());
}

TEST_F(ViewerPairingCoordinatorTest, CodesWithoutSixDecimalDigitsAreNotLookedUp) {
    // One code is a digit short. Six one-half signs are numeric characters but not decimal digits.
    // In the last, a superscript two sits among six good digits; it makes the code invalid instead
    // of being skipped like a space.
    for (const char* code : {"12345", "\u00BD\u00BD\u00BD\u00BD\u00BD\u00BD", "123\u00B2456"}) {
        try {
            run(viewer_->startCodePairing(code));
            ADD_FAILURE() << code;
        } catch (const PairingError& e) {
            EXPECT_EQ(e, PairingError(pairing::CodeNotFound{}));
        }
    }
    // Checked before the good code below, while the transport should still have sent nothing.
    EXPECT_TRUE(transport_->sent.empty());
    // Arabic-Indic digits one to six are decimal digits, so they are converted and looked up as
    // 123456, with the space dropped.
    Running<PendingViewerPairingConfirmation> starting(
        *executor_, viewer_->startCodePairing("\u0661\u0662\u0663 \u0664\u0665\u0666"));
    EXPECT_EQ(transport_->sentOf<Case::pairLookup>(), (std::vector{PairLookupBody{"123456"}}));
}

// An error naming no request ends the lookup, whatever it answers.
TEST_F(ViewerPairingCoordinatorTest, AServerErrorThatNamesNoRequestEndsTheLookup) {
    // A code that is not found has an error of its own. The other case becomes a transport error
    // whose text joins the protocol's name for the code and the server's message, as in
    // \"invite_expired: gone\".
    const struct {
        ProtocolErrorCode code;
        PairingError expected;
    } cases[] = {
        {ProtocolErrorCode::codeNotFound, pairing::CodeNotFound{}},
        {ProtocolErrorCode::inviteExpired, pairing::TransportError{"invite_expired: gone"}},
    };
    for (const auto& c : cases) {
        // Each round starts a new lookup, which also shows that a failed one does not block the
        // next.
        Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                           viewer_->startCodePairing("123456"));
        deliver(serverError(c.code, "gone"));
        EXPECT_EQ(starting.error<PairingError>(), c.expected);
    }
}

// Each wait belongs to the request it follows: an error naming another request of the
// connection leaves it alone, one naming its own request ends it.
TEST_F(ViewerPairingCoordinatorTest, AServerErrorEndsOnlyTheWaitOfTheRequestItNames) {
    // Both errors carry the same code and text, so the request id alone decides whether the wait
    // ends. The parameter is generic because the waits return different result types.
    const auto check = [this](auto& running, const std::string& request, ProtocolErrorCode code,
                              const PairingError& expected) {
        deliver(serverError(code, "no", std::string("c-999")));
        EXPECT_FALSE(running.done());
        deliver(serverError(code, "no", request));
        EXPECT_EQ(running.template error<PairingError>(), expected) << request;
    };
    const PairingError locked = pairing::TransportError{"invite_locked: no"};
    {  // the lookup
        Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                           viewer_->startCodePairing("123456"));
        // The id is read back from the transport after the call has started, since it is assigned
        // when the lookup is sent.
        check(starting, transport_->idOfLast<Case::pairLookup>(), ProtocolErrorCode::codeNotFound,
              PairingError(pairing::CodeNotFound{}));
    }
    {  // the host's reply to the hello
        Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                           viewer_->startQRPairing(link()));
        check(starting, transport_->idOfLast<Case::pairSend>(), ProtocolErrorCode::inviteLocked,
              locked);
    }
    // The two waits below belong to the finish, so a start has to succeed first.
    startQR();
    {  // the confirmation, after the hello
        // In QR mode the hello is the last pairing message the viewer sent, so an error that names
        // it ends the wait for the confirmation.
        Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
        check(finishing, transport_->idOfLast<Case::pairSend>(), ProtocolErrorCode::inviteLocked,
              locked);
    }
    {  // the link
        // The finish can be called again after the failure above, because the pending pairing is
        // kept.
        Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
        // Accepting the confirmation makes the viewer send its link request; before that there
        // would be no id to name.
        fromHost(confirm(AccessLevel::view), host_.deviceId());
        check(finishing, transport_->idOfLast<Case::pairLink>(), ProtocolErrorCode::notLinked,
              PairingError(pairing::TransportError{"not_linked: no"}));
    }
}

// In code mode the reveal follows the hello, so the confirmation wait has to move on to the newer
// request.
TEST_F(ViewerPairingCoordinatorTest, InCodeModeTheConfirmationWaitBelongsToTheReveal) {
    Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                       viewer_->startCodePairing("654321"));
    deliver(fromServer(PairLookupOkBody{inviteId_, host_.deviceId()}, std::string("c-1")));
    fromHost(replyCode(), host_.deviceId());
    starting.get();
    // c-1 the lookup, c-2 the hello, c-3 the reveal.
    ASSERT_EQ(transport_->idOfLast<Case::pairSend>(), "c-3");
    Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
    // An error for the hello comes too late to matter: the host has already answered it.
    deliver(serverError(ProtocolErrorCode::inviteLocked, "no", std::string("c-2")));
    EXPECT_FALSE(finishing.done());
    deliver(serverError(ProtocolErrorCode::inviteLocked, "no", std::string("c-3")));
    EXPECT_EQ(finishing.error<PairingError>(),
              PairingError(pairing::TransportError{"invite_locked: no"}));
}

// The error can come back before the send has handed the coordinator its envelope id.
TEST_F(ViewerPairingCoordinatorTest, AnErrorForTheLookupThatOvertookItsSendStillEndsIt) {
    // The callback runs inside the send, so the error for this id is queued before the coordinator
    // can learn the id from the send's result. It has to be remembered and matched afterwards.
    transport_->onSend = [this](const std::string& id, const WSMessageBody& message) {
        if (message.get<Case::pairLookup>())
            spawn(*executor_, viewer_->handleEnvelope(
                                  serverError(ProtocolErrorCode::codeNotFound, "none", id)));
    };
    Running<PendingViewerPairingConfirmation> starting(*executor_,
                                                       viewer_->startCodePairing("123456"));
    EXPECT_EQ(starting.error<PairingError>(), PairingError(pairing::CodeNotFound{}));
}

// The finish fails at once when there is nothing to confirm; otherwise it would wait for a host
// that was never asked.
TEST_F(ViewerPairingCoordinatorTest, FinishingNeedsASuccessfulStart) {
    try {
        run(viewer_->awaitHostConfirmAndFinish());
        ADD_FAILURE() << "finished without a start";
    } catch (const PairingError& e) {
        EXPECT_EQ(e, PairingError(pairing::NoActiveInvite{}));
    }
}

TEST_F(ViewerPairingCoordinatorTest, AConfirmationWithAChangedAccessLevelIsRefused) {
    startQR();
    Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
    // Signed for view and then raised to control. The signature covers the access level, so the
    // altered message cannot pass.
    PairConfirmMessage changed = confirm(AccessLevel::view);
    changed.access = AccessLevel::control;
    fromHost(changed, host_.deviceId());
    EXPECT_EQ(finishing.error<KXCryptoError>().caseName(), "invalidSignature");
    // A refused confirmation must not be acknowledged, or the host would take the pairing as
    // agreed.
    EXPECT_FALSE(transport_->lastPayload<PairAckMessage>());
    EXPECT_TRUE(run(viewer_->currentPending()));  // a later finish may still succeed
    EXPECT_EQ(finish(AccessLevel::view).access, AccessLevel::view);
}

// A link the host never answers (a wrong key, invite or host id looks the same) ends in
// timeout at the invite's lifetime from the start; the finish only has what is left of it.
class TimedViewerPairingTest : public ViewerPairingCoordinatorTest {
  protected:
    // Moving the clock can make timer work ready, and the executor then has to run it before a
    // test looks at the result.
    void advance(std::int64_t ms) {
        timers_.advanceBy(ms);
        executor_->runReady();
    }
    // Declared before the coordinator that holds a pointer to it, and so destroyed after it.
    ManualTimers timers_{*executor_};
    // Uses the same transport and store as viewer_, but envelopes must be given to it directly:
    // deliver and TearDown speak to viewer_.
    std::shared_ptr<ViewerPairingCoordinator> timed_ = std::make_shared<ViewerPairingCoordinator>(
        executor_, identity_, transport_, store_, "wss://signal.example.net/ws", "Laptop", "Mac",
        clock(), &timers_);
};

TEST_F(TimedViewerPairingTest, EveryWaitEndsAtTheInvitesLifetimeFromTheStart) {
    const std::int64_t lifetime = ViewerPairingCoordinator::inviteLifetimeMs;
    Running<PendingViewerPairingConfirmation> unanswered(*executor_,
                                                         timed_->startQRPairing(link()));
    // One millisecond short of the lifetime the wait must still be open, and the next one must
    // close it; together the two steps pin the exact limit.
    advance(lifetime - 1);
    EXPECT_FALSE(unanswered.done());
    advance(1);
    EXPECT_EQ(unanswered.error<PairingError>(), PairingError(pairing::Timeout{}));

    // Answered halfway: the wait for the owner's confirmation has the other half.
    Running<PendingViewerPairingConfirmation> starting(*executor_, timed_->startQRPairing(link()));
    advance(lifetime / 2);
    // The reply is handed to the timed coordinator itself, because fromHost would pass it to the
    // other one.
    run(timed_->handleEnvelope(pairRecv(inviteId_, host_.deviceId(), replyQR())));
    starting.get();
    Running<PairedHostRecord> finishing(*executor_, timed_->awaitHostConfirmAndFinish());
    // The time runs from the start, not from the finish. With a lifetime of 600, for example, 300
    // + 299 = 599 leaves the wait open and the next millisecond ends it.
    advance(lifetime / 2 - 1);
    EXPECT_FALSE(finishing.done());
    advance(1);
    EXPECT_EQ(finishing.error<PairingError>(), PairingError(pairing::Timeout{}));
    // No confirmation came, so the viewer must have sent neither an acknowledgement nor a link
    // request.
    EXPECT_FALSE(transport_->lastPayload<PairAckMessage>());
    EXPECT_TRUE(transport_->sentOf<Case::pairLink>().empty());
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Cancels in two different waits, the code lookup and the host's confirmation. Both end with the
// error that a finish without a start gives.
TEST_F(ViewerPairingCoordinatorTest, CancelEndsEveryWaitAndALaterStartBeginsAfresh) {
    Running<PendingViewerPairingConfirmation> looking(*executor_,
                                                      viewer_->startCodePairing("123456"));
    run(viewer_->cancel());
    EXPECT_EQ(looking.error<PairingError>(), PairingError(pairing::NoActiveInvite{}));

    startQR();
    Running<PairedHostRecord> finishing(*executor_, viewer_->awaitHostConfirmAndFinish());
    run(viewer_->cancel());
    EXPECT_EQ(finishing.error<PairingError>(), PairingError(pairing::NoActiveInvite{}));
    // The cancel also drops the pending pairing, so a later finish cannot pick it up again, and
    // nothing has reached the store.
    EXPECT_EQ(run(viewer_->currentPending()), std::nullopt);
    EXPECT_TRUE(run(store_->allHosts()).empty());

    startQR();  // works as before
    EXPECT_TRUE(run(viewer_->currentPending()).has_value());
}

}  // namespace
}  // namespace kx
