#pragma once
// ViewerPairingCoordinator: the viewer's half of pairing over one signaling connection, from a
// scanned pairing link (QR mode) or a typed 6-digit code (code mode). It sends the hello,
// checks the host's reply, computes the safety number for the user to compare, waits for the
// host owner's signed confirmation, acknowledges it, links the devices on the server and
// stores the host.
//
// Pairing messages count only from the host the link or the code lookup named; any link
// confirmation completes the link's wait, as it comes from the server. A server error that names a
// request ends only the wait that request belongs to (the lookup's, the hello's, the confirmation's
// after the last pairing message, the link's); one that names none ends every wait.
//
// It is an actor. A wait ends when its message or an error body arrives or, given timers, when
// the pairing's limit has passed since its start (by default the invite's lifetime, so a link
// the host never answers, as one with a wrong key, invite or host id, ends in timeout at the
// invite's expiry at the latest). Every envelope of the connection goes to handleEnvelope. cancel()
// ends every wait of the running attempt. One pairing at a time: start, then
// awaitHostConfirmAndFinish.
//
// The host is stored before the acknowledgement goes out, so that an acknowledged pairing is
// one the viewer keeps; when storing fails the host is told with "pair.abort" (reason
// "store_failed") instead, and keeps no record either.
//
//   auto viewer = std::make_shared<ViewerPairingCoordinator>(executor, identity, transport,
//                                                            store, serverURL, "Laptop", "Mac");
//   PendingViewerPairingConfirmation pending = co_await viewer->startCodePairing("123 456");
//   // show pending.sasCode; once the host owner approved:
//   PairedHostRecord host = co_await viewer->awaitHostConfirmAndFinish();

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PairingError.hpp"
#include "KXSession/PairingMailbox.hpp"
#include "KXSession/PendingViewerPairingConfirmation.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "crypto/PairingCrypto.hpp"
#include "protocol/PairPayload.hpp"
#include "protocol/WSEnvelope.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerPairingCoordinator final : public Actor {
  public:
    ViewerPairingCoordinator(std::shared_ptr<Executor> executor, DeviceIdentity identity,
                             std::shared_ptr<SignalingTransport> transport,
                             std::shared_ptr<LocalPairedDeviceStore> store,
                             std::string serverURLString, std::string viewerName,
                             std::string viewerModel, WallClock wallClockNowMs = systemWallClock(),
                             Timers* timers = nullptr,
                             std::int64_t pairingLimitMs = inviteLifetimeMs);

    // The longest an invite lives: the host opens it for this long before the viewer starts.
    static constexpr std::int64_t inviteLifetimeMs = 120'000;

    // One received envelope of the connection. Never throws.
    Task<> handleEnvelope(WSEnvelope envelope);
    // Throws invalidQRCode for a text that is no pairing link; the KXCryptoError of the
    // proofs; the send error; the PairingError of a server error during the wait.
    Task<PendingViewerPairingConfirmation> startQRPairing(std::string uri);
    // Throws codeNotFound for a text without exactly six decimal digits (nothing is sent) or
    // when the server does not know the code; otherwise as startQRPairing.
    Task<PendingViewerPairingConfirmation> startCodePairing(std::string code);
    // Throws noActiveInvite without a successful start; the KXCryptoError of the confirmation
    // or the acknowledgement; the send error (after a failed acknowledgement the store has its
    // previous record again); a server error's PairingError; timeout; the store's save error
    // (the host then has its abort and the store its previous record).
    Task<PairedHostRecord> awaitHostConfirmAndFinish();

    Task<std::optional<PendingViewerPairingConfirmation>> currentPending();
    // Ends the pairing in progress: every wait ends with noActiveInvite and the pending
    // confirmation is dropped; a later start begins afresh.
    Task<> cancel();

  private:
    // The invite in progress, the host it belongs to and the id of the last pairing message
    // sent for it: the request the wait for the host's confirmation belongs to.
    struct ActivePairing {
        std::string inviteId;
        std::string hostId;
        std::string lastRequest;
    };

    // Throws noActiveInvite when cancel() ran since the attempt read `generation`.
    void throwIfCancelledSince(std::uint64_t generation) const;
    // Returns the id of the envelope the message went out in.
    Task<std::string> sendPair(std::string inviteId, PairPayload payload);
    // Starts the pairing's clock; limit() is what is left of it for the next wait.
    void startClock();
    std::optional<WaitLimit> limit() const;
    // Stores the host and answers what the store held for it before; on failure tells the
    // host, puts back what the store held and throws.
    Task<std::optional<PairedHostRecord>> storeOrAbort(PairedHostRecord record,
                                                       std::string inviteId);
    // Puts back what the store held for the host before this pairing; a failure is dropped.
    Task<> restoreHost(std::string hostId, std::optional<PairedHostRecord> previous);
    void deliverPairPayload(const PairRecvBody& recv);
    // Keeps the pairing that now waits for the host's confirmation, replacing any earlier one.
    const PendingViewerPairingConfirmation& remember(
        const std::string& inviteId, const std::string& hostId, const PairHostMessage& host,
        PairingVerifiedHost verified, std::string sasCode, const std::vector<std::uint8_t>& nV);

    DeviceIdentity identity_;
    std::shared_ptr<SignalingTransport> transport_;
    std::shared_ptr<LocalPairedDeviceStore> store_;
    std::string serverURLString_;
    std::string viewerName_;
    std::string viewerModel_;
    WallClock wallClockNowMs_;
    Timers* timers_;
    std::int64_t pairingLimitMs_;
    std::int64_t deadlineMs_ = 0;  // on timers_, from the start operation

    std::optional<ActivePairing> active_;
    AnsweredRequestErrors earlyErrors_;
    PairingMailbox<PairLookupOkBody> found_;
    PairingMailbox<PairHostMessage> hostMsg_;
    PairingMailbox<PairConfirmMessage> confirm_;
    PairingMailbox<PeerIdBody> linked_;
    std::optional<PendingViewerPairingConfirmation> currentPending_;
    std::uint64_t generation_ = 0;  // counts cancel() calls
};

}  // namespace kx
