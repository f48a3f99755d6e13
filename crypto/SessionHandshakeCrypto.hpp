#pragma once
// SessionHandshakeCrypto: the signed connect request, accept and reject, and the session-key
// derivation. The viewer signs a request carrying its ephemeral key ePubV; the host answers with
// an accept carrying ePubH and the grants, or a reject; both then derive SessionKeys with HKDF
// from the X25519 secret, salted with the hash of the transcript.
//
// Mind the field orders of the records: the request and the transcript put viewerId before
// hostId, the accept and the reject hostId before viewerId. forceTakeover and activePeerName
// are carried but signed nowhere. The verify operations do not look at ts; only the host's
// ConnectRequestGuard checks the age of a request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DeviceIdentity.hpp"
#include "crypto/SessionKeys.hpp"
#include "protocol/PeerPayload.hpp"
#include "protocol/SessionGrants.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx::SessionHandshakeCrypto {

inline constexpr std::int64_t maxConnectClockSkewMs = 120000;
inline constexpr std::int64_t replayRetentionWindowMs = 600000;
inline constexpr std::string_view sessionKeysInfo = "kx/v1/session-keys";
inline constexpr std::string_view connTagInfo = "kx/v1/conn-tag";
inline constexpr std::size_t ephemeralKeyLength = 32;
inline constexpr std::size_t sharedSecretLength = 32;

// "kx/v1/connect/req": sessionId, viewerId, hostId, ePubV, ts, purpose.
std::vector<std::uint8_t> tbsConnectRequest(std::string_view sessionId, std::string_view viewerId,
                                            std::string_view hostId,
                                            std::span<const std::uint8_t> ePubV, std::int64_t ts,
                                            ConnectPurpose purpose);

// invalidPublicKeyLength (expected 32) for another ePubV length; signs with viewerId = the
// identity's device id.
ConnectRequestMessage makeConnectRequest(const DeviceIdentity& viewerIdentity,
                                         std::string_view sessionId, std::string_view hostId,
                                         std::span<const std::uint8_t> ePubV,
                                         std::int64_t timestampMs, ConnectPurpose purpose,
                                         std::optional<bool> forceTakeover);

// In order: hostId (invalidDeviceId), the device id of the key (its errors, then
// invalidDeviceId), ePubV as 32 bytes of base64url (invalidPublicKeyFormat), sigR's base64url
// and the signature (invalidSignature). Answers ePubV.
std::vector<std::uint8_t> verifyConnectRequest(const ConnectRequestMessage& request,
                                               std::string_view expectedHostId,
                                               std::span<const std::uint8_t> viewerPublicKeyX963);

// "kx/v1/connect/acc": sessionId, hostId, viewerId, ePubV, ePubH, grants text, ts.
std::vector<std::uint8_t> tbsConnectAccept(std::string_view sessionId, std::string_view hostId,
                                           std::string_view viewerId,
                                           std::span<const std::uint8_t> ePubV,
                                           std::span<const std::uint8_t> ePubH,
                                           const SessionGrants& grants, std::int64_t ts);

// invalidPublicKeyLength (expected 32) for ePubV, then ePubH; signs with hostId = the identity's
// device id.
ConnectAcceptMessage makeConnectAccept(const DeviceIdentity& hostIdentity,
                                       std::string_view sessionId, std::string_view viewerId,
                                       std::span<const std::uint8_t> ePubV,
                                       std::span<const std::uint8_t> ePubH,
                                       const SessionGrants& grants, std::int64_t timestampMs);

// In order: sessionId (sessionIdMismatch), ePubH as 32 bytes of base64url
// (invalidPublicKeyFormat), sigA's base64url and the signature (invalidSignature). Answers ePubH.
std::vector<std::uint8_t> verifyConnectAccept(const ConnectAcceptMessage& accept,
                                              std::string_view expectedSessionId,
                                              std::string_view hostId,
                                              std::span<const std::uint8_t> hostPublicKeyX963,
                                              std::string_view viewerId,
                                              std::span<const std::uint8_t> ePubV);

// "kx/v1/connect/rej": sessionId, hostId, viewerId, reason text, ts.
std::vector<std::uint8_t> tbsConnectReject(std::string_view sessionId, std::string_view hostId,
                                           std::string_view viewerId, SessionEndReason reason,
                                           std::int64_t ts);

ConnectRejectMessage makeConnectReject(const DeviceIdentity& hostIdentity,
                                       std::string_view sessionId, std::string_view viewerId,
                                       SessionEndReason reason, std::int64_t timestampMs,
                                       std::optional<std::string> activePeerName);

// In order: sessionId (sessionIdMismatch), sigJ's base64url and the signature
// (invalidSignature).
void verifyConnectReject(const ConnectRejectMessage& reject, std::string_view expectedSessionId,
                         std::string_view hostId, std::span<const std::uint8_t> hostPublicKeyX963,
                         std::string_view viewerId);

// SHA-256 of "kx/v1/transcript": sessionId, viewerId, hostId, ePubV, ePubH, grants text.
std::vector<std::uint8_t> transcriptHash(std::string_view sessionId, std::string_view viewerId,
                                         std::string_view hostId,
                                         std::span<const std::uint8_t> ePubV,
                                         std::span<const std::uint8_t> ePubH,
                                         const SessionGrants& grants);

// invalidSecretLength (expected 32) for another secret length. HKDF-SHA256 (salt = the
// transcript hash, info = sessionKeysInfo) gives 128 bytes: kVH, kHV, kPath, kSpare; connTag is
// the first 8 bytes of HMAC-SHA256(kPath, connTagInfo).
SessionKeys deriveSessionKeys(std::span<const std::uint8_t> sharedSecret,
                              std::string_view sessionId, std::string_view viewerId,
                              std::string_view hostId, std::span<const std::uint8_t> ePubV,
                              std::span<const std::uint8_t> ePubH, const SessionGrants& grants);

}  // namespace kx::SessionHandshakeCrypto
