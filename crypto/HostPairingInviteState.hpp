#pragma once
// HostPairingInviteState: one open invite on the host: its secret, its expiry and the viewer it
// is locked to once a hello has been accepted. An invite past its expiry, or already locked,
// refuses every further hello before any proof is checked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/PairingCrypto.hpp"

namespace kx {

class HostPairingInviteState {
  public:
    // invalidSecretLength (expected 32) for another secret length.
    HostPairingInviteState(std::string inviteId, std::span<const std::uint8_t> secretS,
                           std::int64_t expiresAtMs);
    ~HostPairingInviteState();
    HostPairingInviteState(const HostPairingInviteState&) = default;
    HostPairingInviteState& operator=(const HostPairingInviteState&) = default;

    // inviteExpired at or after expiresAtMs, else inviteLocked, else the verification's errors.
    // A verified hello locks the invite to its viewer.
    PairingVerifiedHello acceptHelloQR(const PairHelloQR& hello, std::int64_t nowMs);
    PairingVerifiedHello acceptHelloCode(const PairHelloCode& hello, std::int64_t nowMs);

    const std::string& inviteId() const { return inviteId_; }
    std::int64_t expiresAtMs() const { return expiresAtMs_; }
    const std::optional<std::string>& lockedViewerId() const { return lockedViewerId_; }

  private:
    void requireOpen(std::int64_t nowMs) const;
    PairingVerifiedHello lock(PairingVerifiedHello verified);

    std::string inviteId_;
    std::vector<std::uint8_t> secretS_;
    std::int64_t expiresAtMs_ = 0;
    std::optional<std::string> lockedViewerId_;
};

}  // namespace kx
