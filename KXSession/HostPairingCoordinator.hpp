#pragma once
// HostPairingCoordinator: the host's half of pairing over one signaling connection. It
// registers an invite (a 6-digit code and a QR link with a 32-byte secret), answers the
// viewer's hello, checks the code-mode reveal, computes the 4-digit safety number, sends the
// signed confirmation once the owner approved, checks the viewer's acknowledgement, links the
// two devices on the server and stores the viewer with a "paired" log entry.
//
// The invite is bound to the device of the first valid hello (the server-stated sender of
// "pair.recv", which must be the device whose key the hello carries): from then on messages
// of any other sender are dropped and can neither cancel the invite nor feed the approval. An
// abort from the bound viewer (which sends one when it cannot store the pairing, instead of
// its acknowledgement) cancels the invite.
// Server errors end the wait of the request they name (the registration or the link); one
// that names none ends only the wait for the registration. Any link confirmation completes the
// link's wait: it comes from the server, which names the linked device as it sees fit.
//
// It is an actor with no timer of its own; expiry is noticed when a message for the invite
// arrives or when the owner approves. Every envelope of the connection goes to
// handleEnvelope before the session controller sees it.
//
//   auto host = std::make_shared<HostPairingCoordinator>(executor, identity, transport, store,
//                                                        "signal.example.net", "Office", "Mac",
//                                                        systemWallClock());
//   host->setCallbacks(onConfirmationRequired, onPairingCompleted);
//   ActivePairingInvite invite = co_await host->openInvite(120);
//   // ...onConfirmationRequired(pending) shows pending.sasCode; the owner accepts:
//   PairedViewerRecord viewer = co_await host->approvePending(AccessLevel::control, true);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/ActivePairingInvite.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/PairedViewerRecord.hpp"
#include "KXSession/PairingError.hpp"
#include "KXSession/PairingMailbox.hpp"
#include "KXSession/PendingHostPairingConfirmation.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "protocol/PairPayload.hpp"
#include "protocol/WSEnvelope.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Task.hpp"

namespace kx {

class HostPairingCoordinator final : public Actor {
  public:
    using ConfirmationRequired = std::function<void(const PendingHostPairingConfirmation&)>;
    using PairingCompleted = std::function<void(const PairedViewerRecord&)>;

    // The lifetime the host application gives an invite.
    static constexpr int defaultInviteTTLSeconds = 120;

    HostPairingCoordinator(std::shared_ptr<Executor> executor, DeviceIdentity identity,
                           std::shared_ptr<SignalingTransport> transport,
                           std::shared_ptr<LocalPairedDeviceStore> store, std::string serverHost,
                           std::string hostName, std::string hostModel,
                           WallClock wallClockNowMs = systemWallClock());

    // Replaces both callbacks; they run inside the coordinator's operations, on its executor.
    void setCallbacks(ConfirmationRequired onConfirmationRequired,
                      PairingCompleted onPairingCompleted);
    Task<> setOnConfirmationRequired(ConfirmationRequired callback);
    Task<> setOnPairingCompleted(PairingCompleted callback);

    // Cancels any invite, then registers a new one valid for ttlSec seconds. Throws the send
    // error, transportError (the server refused it), rejected (cancelled while waiting, also by
    // a newer openInvite) or the pairing link's validation error.
    Task<ActivePairingInvite> openInvite(int ttlSec);
    // Withdraws the invite (on the server too, when one is set), forgets the viewer that
    // answered it and ends every waiting call with rejected. Never throws.
    Task<> cancelInvite();
    Task<> rejectPending() { return cancelInvite(); }
    // One received envelope of the connection. Never throws.
    Task<> handleEnvelope(WSEnvelope envelope);
    // Sends the signed confirmation, checks the acknowledgement, links the devices and stores
    // the viewer. Throws noActiveInvite without a complete confirmation or while another
    // approval runs, inviteExpired (after cancelling), KXCryptoError of signing or of a bad
    // acknowledgement, the send error, rejected, transportError (the server refused the link),
    // or the store's save error.
    Task<PairedViewerRecord> approvePending(AccessLevel access, bool confirmEachTime);

    // The name the next host messages of a pairing carry (the owner renamed the host).
    Task<> setHostName(std::string hostName);

    Task<std::optional<ActivePairingInvite>> activeInvite();
    Task<std::optional<PendingHostPairingConfirmation>> pendingConfirmation();

  private:
    Task<> handlePairPayload(PairRecvBody recv);
    Task<> acceptHello(PairPayload hello, std::string from);
    Task<> acceptReveal(PairRevealMessage reveal);
    void clearInvite();
    Task<> sendPair(std::string inviteId, PairPayload payload);
    bool expired() const;

    DeviceIdentity identity_;
    std::shared_ptr<SignalingTransport> transport_;
    std::shared_ptr<LocalPairedDeviceStore> store_;
    std::string serverHost_;
    std::string hostName_;
    std::string hostModel_;
    WallClock wallClockNowMs_;

    std::optional<ActivePairingInvite> activeInvite_;
    std::optional<PendingHostPairingConfirmation> pendingConfirm_;
    std::uint64_t inviteGeneration_ = 0;  // counts cancellations, so resumed work sees them
    bool approving_ = false;
    AnsweredRequestErrors earlyErrors_;
    PairingMailbox<PairInviteOkBody> openOk_;
    PairingMailbox<PairAckMessage> ack_;
    PairingMailbox<PeerIdBody> linked_;
    ConfirmationRequired onConfirmationRequired_;
    PairingCompleted onPairingCompleted_;
};

}  // namespace kx
