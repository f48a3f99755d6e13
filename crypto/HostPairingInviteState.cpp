/*
 * Runs each hello through the same order: check that the invite is open, verify, then record the
 * viewer. The QR path gives the verifier the stored secret, the code path only the invite id. No
 * mutex spans these steps, so calls on one invite must not overlap.
 */
#include "crypto/HostPairingInviteState.hpp"

#include <openssl/crypto.h>

#include "crypto/KXCryptoError.hpp"
#include "crypto/WireBytes.hpp"

namespace kx {

HostPairingInviteState::HostPairingInviteState(std::string inviteId,
                                               std::span<const std::uint8_t> secretS,
                                               std::int64_t expiresAtMs)
    : inviteId_(std::move(inviteId)), expiresAtMs_(expiresAtMs) {
    WireBytes::requireSecretLength(secretS);
    secretS_.assign(secretS.begin(), secretS.end());
}

HostPairingInviteState::~HostPairingInviteState() {
    if (!secretS_.empty()) OPENSSL_cleanse(secretS_.data(), secretS_.size());
}

void HostPairingInviteState::requireOpen(std::int64_t nowMs) const {
    // With expiresAtMs_ at 1000, 999 passes and 1000 is expired; an invite both expired and locked
    // reports expiry.
    if (nowMs >= expiresAtMs_) throw KXCryptoError(cryptoerror::InviteExpired{});
    if (lockedViewerId_) throw KXCryptoError(cryptoerror::InviteLocked{});
}

PairingVerifiedHello HostPairingInviteState::lock(PairingVerifiedHello verified) {
    lockedViewerId_ = verified.viewerId;
    return verified;
}

PairingVerifiedHello HostPairingInviteState::acceptHelloQR(const PairHelloQR& hello,
                                                           std::int64_t nowMs) {
    requireOpen(nowMs);
    // Verification finishes before lock is entered, so a hello that throws leaves the invite
    // unlocked.
    return lock(PairingCrypto::verifyHelloQR(hello, inviteId_, secretS_));
}

PairingVerifiedHello HostPairingInviteState::acceptHelloCode(const PairHelloCode& hello,
                                                             std::int64_t nowMs) {
    requireOpen(nowMs);
    return lock(PairingCrypto::verifyHelloCode(hello, inviteId_));
}

}  // namespace kx
