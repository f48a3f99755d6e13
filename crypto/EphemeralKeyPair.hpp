#pragma once
// EphemeralKeyPair: the X25519 key of one connection attempt. Both sides send its 32-byte public
// key in the handshake and derive the session keys from the shared secret.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SessionKeys.hpp"
#include "protocol/SessionGrants.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

namespace keyagreement {
// The peer's key is a low-order point: the shared secret would be all zeros.
struct SharedSecretRejected {
    static constexpr std::string_view name = "sharedSecretRejected";
    bool operator==(const SharedSecretRejected&) const = default;
};
}  // namespace keyagreement

// The key agreement's own failure, passed through the session-key derivation unchanged.
struct KeyAgreementError : TypedError<KeyAgreementError, keyagreement::SharedSecretRejected> {
    static constexpr std::string_view area = "KeyAgreementError";
    using TypedError::TypedError;
};

class EphemeralKeyPair {
  public:
    static constexpr std::size_t keyLength = 32;

    // A fresh random key.
    EphemeralKeyPair();
    // A key from its 32 raw private bytes; another length is invalidPrivateKey.
    explicit EphemeralKeyPair(std::span<const std::uint8_t> rawRepresentation);

    const std::vector<std::uint8_t>& publicKeyBytes() const { return publicKey_; }
    std::string publicKeyBase64URL() const;

    // X25519 with the peer's public key: invalidPublicKeyLength (expected 32) for another
    // length; KeyAgreementError for a peer key that yields the all-zero secret.
    std::vector<std::uint8_t> sharedSecret(std::span<const std::uint8_t> peerPublicKeyBytes) const;

    // sharedSecret, then SessionHandshakeCrypto::deriveSessionKeys. Both sides pass ePubV and
    // ePubH in that order.
    SessionKeys deriveSessionKeys(std::span<const std::uint8_t> peerPublicKeyBytes,
                                  std::string_view sessionId, std::string_view viewerId,
                                  std::string_view hostId, std::span<const std::uint8_t> ePubV,
                                  std::span<const std::uint8_t> ePubH,
                                  const SessionGrants& grants) const;

    struct Key;

  private:
    std::shared_ptr<const Key> key_;
    std::vector<std::uint8_t> publicKey_;
};

}  // namespace kx
