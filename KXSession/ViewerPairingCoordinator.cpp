/*
 * Runs a viewer's side of a pairing as coroutines that send a message and then park in a mailbox
 * until the answer comes. handleEnvelope() feeds those mailboxes from the connection, and passes
 * on a peer's payload only when it matches the invite and host in active_. Both starts end in
 * remember(), whose stored result awaitHostConfirmAndFinish() picks up, so a start has to succeed
 * first. They share one deadline, set by the start, and generation_, by which an attempt that
 * resumes after a send notices that cancel() ran meanwhile.
 */
#include "KXSession/ViewerPairingCoordinator.hpp"

#include <exception>
#include <utility>

#include "KXSession/PairingCodeDigits.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PairingQRPayload.hpp"

namespace kx {

namespace {
constexpr int nonceBytes = 32;
}

ViewerPairingCoordinator::ViewerPairingCoordinator(
    std::shared_ptr<Executor> executor, DeviceIdentity identity,
    std::shared_ptr<SignalingTransport> transport, std::shared_ptr<LocalPairedDeviceStore> store,
    std::string serverURLString, std::string viewerName, std::string viewerModel,
    WallClock wallClockNowMs, Timers* timers, std::int64_t pairingLimitMs)
    : Actor(std::move(executor)),
      identity_(std::move(identity)),
      transport_(std::move(transport)),
      store_(std::move(store)),
      serverURLString_(std::move(serverURLString)),
      viewerName_(std::move(viewerName)),
      viewerModel_(std::move(viewerModel)),
      wallClockNowMs_(std::move(wallClockNowMs)),
      timers_(timers),
      pairingLimitMs_(pairingLimitMs) {}

// Called once per start and not again for the confirmation, so the time the user takes to compare
// the code counts too. With the default limit of 120'000 ms, a start at 5'000 sets the deadline to
// 125'000.
void ViewerPairingCoordinator::startClock() {
    if (timers_) deadlineMs_ = timers_->nowMs() + pairingLimitMs_;
}

// Computed anew before each wait, so the waits share one budget instead of getting a full one
// each: with a deadline of 125'000, a wait that begins at 95'000 gets 30'000 ms. The result can be
// zero or negative once the deadline has passed.
std::optional<WaitLimit> ViewerPairingCoordinator::limit() const {
    if (!timers_) return std::nullopt;
    return WaitLimit{timers_, deadlineMs_ - timers_->nowMs()};
}

Task<std::optional<PendingViewerPairingConfirmation>> ViewerPairingCoordinator::currentPending() {
    co_return currentPending_;
}

// Raises generation_ as well as failing the mailboxes, because an attempt parked in a send has no
// mailbox wait to fail and learns of the cancel from throwIfCancelledSince().
Task<> ViewerPairingCoordinator::cancel() {
    ++generation_;
    const PairingError ended(pairing::NoActiveInvite{});
    found_.fail(ended);
    hostMsg_.fail(ended);
    confirm_.fail(ended);
    linked_.fail(ended);
    found_.clearBuffer();
    hostMsg_.clearBuffer();
    confirm_.clearBuffer();
    linked_.clearBuffer();
    active_.reset();
    currentPending_.reset();
    co_return;
}

// An attempt copies generation_ before its first co_await and compares it after a send. Without
// the check a cancelled attempt would go on to wait for a reply that deliverPairPayload() drops,
// since cancel() emptied active_.
void ViewerPairingCoordinator::throwIfCancelledSince(std::uint64_t generation) const {
    if (generation != generation_) throw PairingError(pairing::NoActiveInvite{});
}

Task<std::string> ViewerPairingCoordinator::sendPair(std::string inviteId, PairPayload payload) {
    co_return co_await transport_->send(
        PairSendBody{std::move(inviteId), KXJSONCoding::toJSONValue(payload)}, std::nullopt);
}

Task<> ViewerPairingCoordinator::handleEnvelope(WSEnvelope envelope) {
    using Case = WSMessageBody::Case;
    const WSMessageBody& message = envelope.message;
    switch (message.kind()) {
        case Case::error: {
            const WSErrorBody& body = *message.get<Case::error>();
            const PairingError error = body.code == ProtocolErrorCode::codeNotFound
                                           ? PairingError(pairing::CodeNotFound{})
                                           : PairingError::transport(body);
            if (!envelope.re) {
                found_.fail(error);
                hostMsg_.fail(error);
                confirm_.fail(error);
                linked_.fail(error);
                break;
            }
            // Errors answering other requests of the connection are not ours; one that
            // answers ours before its wait began is kept for that wait.
            const std::string& re = *envelope.re;
            // The chain stops at the first mailbox that waits for this request, so one error ends
            // one wait. If none takes it, as when the error overtakes the return of the send,
            // earlyErrors_ keeps it and is handed to nextAnswering() when the wait begins.
            if (!found_.failAnswering(re, error) && !hostMsg_.failAnswering(re, error) &&
                !confirm_.failAnswering(re, error) && !linked_.failAnswering(re, error))
                earlyErrors_.record(re, error);
            break;
        }
        case Case::pairLookupOk:
            found_.deliver(*message.get<Case::pairLookupOk>());
            break;
        case Case::pairRecv:
            deliverPairPayload(*message.get<Case::pairRecv>());
            break;
        case Case::pairLinked:
            // The server's own confirmation: its peer id is not compared.
            linked_.deliver(*message.get<Case::pairLinked>());
            break;
        default:
            break;
    }
    co_return;
}

// Silently drops what does not belong to the running attempt: no active pairing, another invite,
// another sender, or a payload that does not decode. active_ must therefore be set before the
// hello goes out, or a quick reply would be lost.
void ViewerPairingCoordinator::deliverPairPayload(const PairRecvBody& recv) {
    if (!active_ || active_->inviteId != recv.inviteId) return;
    if (recv.from != active_->hostId) return;  // only the host of the invite is heard
    std::optional<PairPayload> payload;
    try {
        payload = KXJSONCoding::fromJSONValue<PairPayload>(recv.payload);
    } catch (const std::exception&) {
        return;
    }
    if (const auto* host = payload->get<PairHostMessage>())
        hostMsg_.deliver(*host);
    else if (const auto* confirm = payload->get<PairConfirmMessage>())
        confirm_.deliver(*confirm);
}

// Takes hostPub and nH out of verified by moving, so the safety number has to be computed from
// them first, as both starts do. The returned reference points into currentPending_ and holds
// until that is replaced or reset; the starts copy it into their result.
const PendingViewerPairingConfirmation& ViewerPairingCoordinator::remember(
    const std::string& inviteId, const std::string& hostId, const PairHostMessage& host,
    PairingVerifiedHost verified, std::string sasCode, const std::vector<std::uint8_t>& nV) {
    currentPending_ = PendingViewerPairingConfirmation{inviteId,
                                                       hostId,
                                                       host.hostName,
                                                       host.hostModel,
                                                       std::move(verified.hostPub),
                                                       std::move(sasCode),
                                                       nV,
                                                       std::move(verified.nH)};
    return *currentPending_;
}

Task<PendingViewerPairingConfirmation> ViewerPairingCoordinator::startQRPairing(std::string uri) {
    std::optional<PairingQRPayload> link;
    try {
        link = PairingQRPayload::parse(uri);
    } catch (const std::exception&) {
    }
    if (!link) throw PairingError(pairing::InvalidQRCode{});
    const std::uint64_t generation = generation_;

    startClock();
    // Set, and the mailboxes cleared, before the hello is sent: the host's reply may be delivered
    // while this coroutine still waits for the send to finish, and clearing later would throw it
    // away.
    active_ = ActivePairing{link->inviteId(), link->hostId(), {}};
    hostMsg_.clearBuffer();
    confirm_.clearBuffer();
    linked_.clearBuffer();

    const std::vector<std::uint8_t> nV = KXRandom::bytes(nonceBytes);
    const auto& secretS = link->secretKey();
    PairHelloQR hello = PairingCrypto::makeHelloQR(identity_, secretS, link->inviteId(),
                                                   viewerName_, viewerModel_, nV);
    std::string helloRequest = co_await sendPair(link->inviteId(), std::move(hello));
    throwIfCancelledSince(generation);
    // The invite is compared again because a second start may have replaced active_ during the
    // send without changing generation_.
    if (active_ && active_->inviteId == link->inviteId()) active_->lastRequest = helloRequest;

    PairHostMessage host =
        co_await hostMsg_.nextAnswering(std::move(helloRequest), earlyErrors_, limit());
    PairingVerifiedHost verified = PairingCrypto::verifyHostQR(
        host, link->inviteId(), link->hostId(), secretS, identity_.publicKeyX963(), nV);
    std::string sas = PairingCrypto::computeSASQR(secretS, verified.hostPub,
                                                  identity_.publicKeyX963(), nV, verified.nH);
    co_return remember(link->inviteId(), link->hostId(), host, std::move(verified), std::move(sas),
                       nV);
}

// Differs from the QR start in two ways: the invite and host come from a server lookup, and, with
// no key from a link, a commitment to nV is computed first and nV is revealed once the host has
// replied.
Task<PendingViewerPairingConfirmation> ViewerPairingCoordinator::startCodePairing(
    std::string code) {
    std::optional<std::string> digits = PairingCodeDigits::normalize(code);
    if (!digits) throw PairingError(pairing::CodeNotFound{});
    const std::uint64_t generation = generation_;

    startClock();
    found_.clearBuffer();
    hostMsg_.clearBuffer();
    confirm_.clearBuffer();
    linked_.clearBuffer();
    std::string lookupRequest = co_await transport_->send(PairLookupBody{*digits}, std::nullopt);
    throwIfCancelledSince(generation);

    PairLookupOkBody answer =
        co_await found_.nextAnswering(std::move(lookupRequest), earlyErrors_, limit());
    active_ = ActivePairing{answer.inviteId, answer.hostId, {}};

    const std::vector<std::uint8_t> nV = KXRandom::bytes(nonceBytes);
    const std::vector<std::uint8_t> commitV =
        PairingCrypto::computeCommitCode(identity_.publicKeyX963(), nV);
    PairHelloCode hello =
        PairingCrypto::makeHelloCode(identity_, answer.inviteId, viewerName_, viewerModel_, nV);
    std::string helloRequest = co_await sendPair(answer.inviteId, std::move(hello));
    throwIfCancelledSince(generation);
    if (active_ && active_->inviteId == answer.inviteId) active_->lastRequest = helloRequest;

    PairHostMessage host =
        co_await hostMsg_.nextAnswering(std::move(helloRequest), earlyErrors_, limit());
    PairingVerifiedHost verified = PairingCrypto::verifyHostCode(
        host, answer.inviteId, answer.hostId, identity_.publicKeyX963(), commitV);
    // Sent only after verifyHostCode() has accepted the host's reply. Revealing nV earlier would
    // let a host choose its part knowing ours, which is what a commitment is there to prevent.
    std::string revealRequest =
        co_await sendPair(answer.inviteId, PairRevealMessage{Base64URL::encode(nV)});
    throwIfCancelledSince(generation);
    if (active_ && active_->inviteId == answer.inviteId) active_->lastRequest = revealRequest;

    std::string sas =
        PairingCrypto::computeSASCode(verified.hostPub, identity_.publicKeyX963(), nV, verified.nH);
    co_return remember(answer.inviteId, answer.hostId, host, std::move(verified), std::move(sas),
                       nV);
}

Task<PairedHostRecord> ViewerPairingCoordinator::awaitHostConfirmAndFinish() {
    if (!currentPending_) throw PairingError(pairing::NoActiveInvite{});
    // Copied because cancel() or another start can reset or replace currentPending_ while this
    // coroutine is parked.
    const PendingViewerPairingConfirmation pending = *currentPending_;
    const std::uint64_t generation = generation_;

    // The confirmation answers the last pairing message the start sent.
    std::string lastRequest = active_ ? active_->lastRequest : std::string();
    PairConfirmMessage confirm =
        co_await confirm_.nextAnswering(std::move(lastRequest), earlyErrors_, limit());
    // The confirmation is verified and the acknowledgement built before the store is touched, so
    // an exception from either leaves the stored hosts unchanged.
    PairingCrypto::verifyConfirm(confirm, pending.inviteId, pending.hostId, pending.hostPub,
                                 identity_.deviceId(), pending.nV, pending.nH);
    PairAckMessage ack =
        PairingCrypto::makeAck(identity_, pending.inviteId, pending.hostId, pending.nV, pending.nH);
    throwIfCancelledSince(generation);

    PairedHostRecord record{
        pending.hostId,
        pending.hostName,
        pending.hostModel,
        Base64Data{pending.hostPub},
        serverURLString_,
        confirm.access,
        confirm.confirmEachTime,
        false,
        wallClockNowMs_(),
        std::nullopt,
        PresenceStateStatus::online,
        PresencePermissions{true, confirm.access == AccessLevel::control,
                            AudioDriverStatus::missing},
    };
    // Stored before the acknowledgement: the host keeps the pairing only once acknowledged.
    const std::optional<PairedHostRecord> previous =
        co_await storeOrAbort(record, pending.inviteId);

    // An acknowledgement that does not go out leaves the host without the pairing: the viewer
    // does not keep it either.
    std::exception_ptr unsent;
    // C++ allows no co_await inside a catch block, so the exception is kept and the store is put
    // back after it.
    try {
        co_await sendPair(pending.inviteId, std::move(ack));
    } catch (const std::exception&) {
        unsent = std::current_exception();
    }
    if (unsent) {
        co_await restoreHost(pending.hostId, previous);
        std::rethrow_exception(unsent);
    }
    // Once the acknowledgement is out the host stays stored, even if cancel(), a server error or
    // the time limit ends the linking below with an exception.
    throwIfCancelledSince(generation);
    std::string linkRequest =
        co_await transport_->send(PairLinkBody{pending.inviteId, pending.hostId}, std::nullopt);
    throwIfCancelledSince(generation);
    co_await linked_.nextAnswering(std::move(linkRequest), earlyErrors_, limit());
    throwIfCancelledSince(generation);

    // Reached only on success; after an exception in this method both stay until cancel() or a
    // later start replaces them.
    currentPending_.reset();
    active_.reset();
    co_return record;
}

Task<std::optional<PairedHostRecord>> ViewerPairingCoordinator::storeOrAbort(
    PairedHostRecord record, std::string inviteId) {
    const std::string hostId = record.deviceId;
    // Read before the change, so that a repeated pairing that fails can go back to the earlier
    // record instead of losing the host.
    std::optional<PairedHostRecord> previous = co_await store_->host(hostId);
    std::exception_ptr failure;
    try {
        co_await store_->upsertHost(std::move(record));
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!failure) co_return previous;
    try {
        co_await sendPair(std::move(inviteId), PairAbortMessage{"store_failed"});
    } catch (const std::exception&) {
        // The host then waits for an acknowledgement that never comes; it stores nothing.
    }
    // The store keeps a failed change in memory: put back what it held (its save fails too).
    co_await restoreHost(hostId, std::move(previous));
    std::rethrow_exception(failure);
}

// Without an earlier record the host is removed, otherwise the record is written back. Exceptions
// end here because both callers already hold the error they are about to rethrow.
Task<> ViewerPairingCoordinator::restoreHost(std::string hostId,
                                             std::optional<PairedHostRecord> previous) {
    try {
        if (previous)
            co_await store_->upsertHost(std::move(*previous));
        else
            co_await store_->removeHost(std::move(hostId));
    } catch (const std::exception&) {
    }
}

}  // namespace kx
