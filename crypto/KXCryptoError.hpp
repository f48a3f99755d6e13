#pragma once
// KXCryptoError: the one error of the cryptography module. Cases with values carry the expected
// and actual byte counts, sequence numbers or a keychain status; the session controllers tell
// cases apart (peerNotPaired and peerRevoked are answered differently from other failures).

#include <cstdint>

#include "runtime/TypedError.hpp"

namespace kx {
namespace cryptoerror {
struct InvalidPublicKeyLength {
    static constexpr std::string_view name = "invalidPublicKeyLength";
    int expected = 0;
    int actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const InvalidPublicKeyLength&) const = default;
};
struct InvalidSignatureLength {
    static constexpr std::string_view name = "invalidSignatureLength";
    int expected = 0;
    int actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const InvalidSignatureLength&) const = default;
};
struct InvalidSecretLength {
    static constexpr std::string_view name = "invalidSecretLength";
    int expected = 0;
    int actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const InvalidSecretLength&) const = default;
};
struct SequenceNotMonotonic {
    static constexpr std::string_view name = "sequenceNotMonotonic";
    std::uint64_t received = 0;
    std::uint64_t lastAccepted = 0;
    auto fields() const { return errorFields("received", received, "lastAccepted", lastAccepted); }
    bool operator==(const SequenceNotMonotonic&) const = default;
};
struct ReplayedPathSequence {
    static constexpr std::string_view name = "replayedPathSequence";
    std::uint32_t sequence = 0;
    auto fields() const { return errorFields("sequence", sequence); }
    bool operator==(const ReplayedPathSequence&) const = default;
};
struct InvalidRelayTokenLength {
    static constexpr std::string_view name = "invalidRelayTokenLength";
    int expected = 0;
    int actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const InvalidRelayTokenLength&) const = default;
};
struct UnsupportedRelayTokenVersion {
    static constexpr std::string_view name = "unsupportedRelayTokenVersion";
    std::uint8_t version = 0;
    auto fields() const { return errorFields("version", version); }
    bool operator==(const UnsupportedRelayTokenVersion&) const = default;
};
struct InvalidRelayRole {
    static constexpr std::string_view name = "invalidRelayRole";
    std::uint8_t role = 0;
    auto fields() const { return errorFields("role", role); }
    bool operator==(const InvalidRelayRole&) const = default;
};
struct KeychainError {
    static constexpr std::string_view name = "keychainError";
    std::int32_t status = 0;
    auto fields() const { return errorFields("status", status); }
    bool operator==(const KeychainError&) const = default;
};

// A public key (or its base64url text) cannot be decoded or parsed.
struct InvalidPublicKeyFormat {
    static constexpr std::string_view name = "invalidPublicKeyFormat";
    bool operator==(const InvalidPublicKeyFormat&) const = default;
};
// Stored or given private-key bytes do not form a key.
struct InvalidPrivateKey {
    static constexpr std::string_view name = "invalidPrivateKey";
    bool operator==(const InvalidPrivateKey&) const = default;
};
// A signature does not verify, or its text cannot be decoded.
struct InvalidSignature {
    static constexpr std::string_view name = "invalidSignature";
    bool operator==(const InvalidSignature&) const = default;
};
// An HMAC tag does not match.
struct InvalidMAC {
    static constexpr std::string_view name = "invalidMAC";
    bool operator==(const InvalidMAC&) const = default;
};
// A pairing reveal does not match its commitment.
struct InvalidCommitment {
    static constexpr std::string_view name = "invalidCommitment";
    bool operator==(const InvalidCommitment&) const = default;
};
// A device id does not belong to the key, or names another device.
struct InvalidDeviceId {
    static constexpr std::string_view name = "invalidDeviceId";
    bool operator==(const InvalidDeviceId&) const = default;
};
// A signed timestamp is too far from the local clock.
struct ClockSkewExceeded {
    static constexpr std::string_view name = "clockSkewExceeded";
    bool operator==(const ClockSkewExceeded&) const = default;
};
// A connect request repeats an accepted session id.
struct ReplayedRequest {
    static constexpr std::string_view name = "replayedRequest";
    bool operator==(const ReplayedRequest&) const = default;
};
// A pairing invite is past its expiry.
struct InviteExpired {
    static constexpr std::string_view name = "inviteExpired";
    bool operator==(const InviteExpired&) const = default;
};
// A pairing invite is bound to another viewer.
struct InviteLocked {
    static constexpr std::string_view name = "inviteLocked";
    bool operator==(const InviteLocked&) const = default;
};
// A connect request from a viewer with no stored key.
struct PeerNotPaired {
    static constexpr std::string_view name = "peerNotPaired";
    bool operator==(const PeerNotPaired&) const = default;
};
// A connect request from a revoked viewer.
struct PeerRevoked {
    static constexpr std::string_view name = "peerRevoked";
    bool operator==(const PeerRevoked&) const = default;
};
// A message names another session.
struct SessionIdMismatch {
    static constexpr std::string_view name = "sessionIdMismatch";
    bool operator==(const SessionIdMismatch&) const = default;
};
// A sealed envelope cannot be decoded or authenticated.
struct DecryptionFailed {
    static constexpr std::string_view name = "decryptionFailed";
    bool operator==(const DecryptionFailed&) const = default;
};
// A path packet carries another connection's tag.
struct InvalidConnTag {
    static constexpr std::string_view name = "invalidConnTag";
    bool operator==(const InvalidConnTag&) const = default;
};
// A path packet of a kind the check does not accept.
struct UnexpectedPacketType {
    static constexpr std::string_view name = "unexpectedPacketType";
    bool operator==(const UnexpectedPacketType&) const = default;
};
// A relay token is past its expiry.
struct RelayTokenExpired {
    static constexpr std::string_view name = "relayTokenExpired";
    bool operator==(const RelayTokenExpired&) const = default;
};
// A relay token was issued for another device or session.
struct RelayTokenMismatch {
    static constexpr std::string_view name = "relayTokenMismatch";
    bool operator==(const RelayTokenMismatch&) const = default;
};
// The random source failed.
struct RandomGenerationFailed {
    static constexpr std::string_view name = "randomGenerationFailed";
    bool operator==(const RandomGenerationFailed&) const = default;
};
// A sealed channel has used every sequence number of its send key; it seals nothing more (a
// wrapped counter would repeat nonces), and its session has to end.
struct SendSequenceExhausted {
    static constexpr std::string_view name = "sendSequenceExhausted";
    std::uint64_t nextSendSeq = 0;
    auto fields() const { return errorFields("nextSendSeq", nextSendSeq); }
    bool operator==(const SendSequenceExhausted&) const = default;
};
}  // namespace cryptoerror

struct KXCryptoError
    : TypedError<
          KXCryptoError, cryptoerror::InvalidPublicKeyLength, cryptoerror::InvalidSignatureLength,
          cryptoerror::InvalidSecretLength, cryptoerror::SequenceNotMonotonic,
          cryptoerror::ReplayedPathSequence, cryptoerror::InvalidRelayTokenLength,
          cryptoerror::UnsupportedRelayTokenVersion, cryptoerror::InvalidRelayRole,
          cryptoerror::KeychainError, cryptoerror::InvalidPublicKeyFormat,
          cryptoerror::InvalidPrivateKey, cryptoerror::InvalidSignature, cryptoerror::InvalidMAC,
          cryptoerror::InvalidCommitment, cryptoerror::InvalidDeviceId,
          cryptoerror::ClockSkewExceeded, cryptoerror::ReplayedRequest, cryptoerror::InviteExpired,
          cryptoerror::InviteLocked, cryptoerror::PeerNotPaired, cryptoerror::PeerRevoked,
          cryptoerror::SessionIdMismatch, cryptoerror::DecryptionFailed,
          cryptoerror::InvalidConnTag, cryptoerror::UnexpectedPacketType,
          cryptoerror::RelayTokenExpired, cryptoerror::RelayTokenMismatch,
          cryptoerror::RandomGenerationFailed, cryptoerror::SendSequenceExhausted> {
    static constexpr std::string_view area = "KXCryptoError";
    using TypedError::TypedError;
};

namespace KXCryptoInfo {
inline constexpr int protocolVersion = 1;
}  // namespace KXCryptoInfo

}  // namespace kx
