/*
 * Builds, signs and checks the handshake messages and turns their result into session keys,
 * keeping no state between calls. Each message has a tbs function for the signed bytes, shared by
 * its make and verify functions, so a change of field or order there affects both ends together.
 * The ePubV returned by verifyConnectRequest goes into makeConnectAccept, and verifyConnectAccept
 * hands the viewer the matching ePubH. Once both ends hold the two keys and the shared secret,
 * deriveSessionKeys must get the same session id, device ids and grants on each side.
 */
#include "crypto/SessionHandshakeCrypto.hpp"

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXHKDF.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/KXTBS.hpp"
#include "crypto/Wiped.hpp"
#include "crypto/WireBytes.hpp"
#include "protocol/Base64URL.hpp"

namespace kx::SessionHandshakeCrypto {
namespace {

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Guards keys given as raw bytes by local callers; a 65-byte key, for instance, throws with
// expected 32 and actual 65. Keys arriving as text go through decodeEphemeralKey, which reports a
// format error instead.
void requireKeyLength(std::span<const std::uint8_t> key) {
    if (key.size() != ephemeralKeyLength)
        throw KXCryptoError(cryptoerror::InvalidPublicKeyLength{
            static_cast<int>(ephemeralKeyLength), static_cast<int>(key.size())});
}

// An ephemeral key sent as text: base64url of exactly 32 bytes, else invalidPublicKeyFormat.
std::vector<std::uint8_t> decodeEphemeralKey(const std::string& text) {
    auto key = WireBytes::decode(text);
    if (!key || key->size() != ephemeralKeyLength)
        throw KXCryptoError(cryptoerror::InvalidPublicKeyFormat{});
    // The move takes the vector out of the optional; returning *key alone would copy it.
    return std::move(*key);
}

// Copies length bytes starting at offset. Nothing is checked here: offset + length must not exceed
// bytes.size().
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t offset,
                                std::size_t length) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)};
}

}  // namespace

// The ephemeral key enters the record as raw bytes, not as the base64url text the message carries,
// so signer and verifier must both pass the decoded key. The purpose is signed as its wire text,
// which makes a change to that text a change to the signed bytes.
std::vector<std::uint8_t> tbsConnectRequest(std::string_view sessionId, std::string_view viewerId,
                                            std::string_view hostId,
                                            std::span<const std::uint8_t> ePubV, std::int64_t ts,
                                            ConnectPurpose purpose) {
    return KXTBS::encode(
        KXTBSLabel::connectReq,
        {KXTBSField::string(sessionId), KXTBSField::string(viewerId), KXTBSField::string(hostId),
         KXTBSField::data(ePubV), KXTBSField::int64(ts), KXTBSField::string(wireString(purpose))});
}

ConnectRequestMessage makeConnectRequest(const DeviceIdentity& viewerIdentity,
                                         std::string_view sessionId, std::string_view hostId,
                                         std::span<const std::uint8_t> ePubV,
                                         std::int64_t timestampMs, ConnectPurpose purpose,
                                         std::optional<bool> forceTakeover) {
    requireKeyLength(ePubV);
    // The signed viewerId and the one placed in the message both come from the identity, so a
    // caller cannot send a request under a device id other than the signing key's own.
    const auto signature = viewerIdentity.sign(tbsConnectRequest(
        sessionId, viewerIdentity.deviceId(), hostId, ePubV, timestampMs, purpose));
    return ConnectRequestMessage{std::string(sessionId),
                                 viewerIdentity.deviceId(),
                                 std::string(hostId),
                                 Base64URL::encode(ePubV),
                                 timestampMs,
                                 purpose,
                                 Base64URL::encode(signature),
                                 forceTakeover};
}

std::vector<std::uint8_t> verifyConnectRequest(const ConnectRequestMessage& request,
                                               std::string_view expectedHostId,
                                               std::span<const std::uint8_t> viewerPublicKeyX963) {
    if (request.hostId != expectedHostId) throw KXCryptoError(cryptoerror::InvalidDeviceId{});
    // The key is tied to the claimed viewerId before it is used. Without this step a request
    // naming one device could pass with a signature made by another device's key.
    if (DeviceIdentity::deriveDeviceId(viewerPublicKeyX963) != request.viewerId)
        throw KXCryptoError(cryptoerror::InvalidDeviceId{});
    // Decoding has to precede the signature check because the signed record holds the key's bytes.
    // The result is returned only after that check passes.
    auto ePubV = decodeEphemeralKey(request.ePubV);
    WireBytes::requireSignature(
        request.sigR,
        tbsConnectRequest(request.sessionId, request.viewerId, request.hostId, ePubV, request.ts,
                          request.purpose),
        viewerPublicKeyX963);
    return ePubV;
}

std::vector<std::uint8_t> tbsConnectAccept(std::string_view sessionId, std::string_view hostId,
                                           std::string_view viewerId,
                                           std::span<const std::uint8_t> ePubV,
                                           std::span<const std::uint8_t> ePubH,
                                           const SessionGrants& grants, std::int64_t ts) {
    // Grants are signed through canonicalString(), so both ends must produce identical text for
    // equal grants; otherwise a genuine accept fails its signature check. Including ePubV binds
    // the answer to one particular request.
    return KXTBS::encode(
        KXTBSLabel::connectAcc,
        {KXTBSField::string(sessionId), KXTBSField::string(hostId), KXTBSField::string(viewerId),
         KXTBSField::data(ePubV), KXTBSField::data(ePubH),
         KXTBSField::string(grants.canonicalString()), KXTBSField::int64(ts)});
}

ConnectAcceptMessage makeConnectAccept(const DeviceIdentity& hostIdentity,
                                       std::string_view sessionId, std::string_view viewerId,
                                       std::span<const std::uint8_t> ePubV,
                                       std::span<const std::uint8_t> ePubH,
                                       const SessionGrants& grants, std::int64_t timestampMs) {
    requireKeyLength(ePubV);
    requireKeyLength(ePubH);
    // The accept message has no fields for hostId, viewerId or ePubV, yet all of them are signed.
    // The viewer has to supply them from its own side of the exchange when verifying.
    const auto signature = hostIdentity.sign(tbsConnectAccept(
        sessionId, hostIdentity.deviceId(), viewerId, ePubV, ePubH, grants, timestampMs));
    return ConnectAcceptMessage{std::string(sessionId), Base64URL::encode(ePubH), grants,
                                timestampMs, Base64URL::encode(signature)};
}

// Rebuilds the signed record partly from the message (ePubH, grants, ts) and partly from what the
// viewer already knows (hostId, viewerId, ePubV). An accept signed for another viewer or another
// ePubV therefore fails as InvalidSignature, with no separate comparison. Pass the same raw ePubV
// that went into the request.
std::vector<std::uint8_t> verifyConnectAccept(const ConnectAcceptMessage& accept,
                                              std::string_view expectedSessionId,
                                              std::string_view hostId,
                                              std::span<const std::uint8_t> hostPublicKeyX963,
                                              std::string_view viewerId,
                                              std::span<const std::uint8_t> ePubV) {
    if (accept.sessionId != expectedSessionId)
        throw KXCryptoError(cryptoerror::SessionIdMismatch{});
    auto ePubH = decodeEphemeralKey(accept.ePubH);
    WireBytes::requireSignature(accept.sigA,
                                tbsConnectAccept(accept.sessionId, hostId, viewerId, ePubV, ePubH,
                                                 accept.grants, accept.ts),
                                hostPublicKeyX963);
    return ePubH;
}

std::vector<std::uint8_t> tbsConnectReject(std::string_view sessionId, std::string_view hostId,
                                           std::string_view viewerId, SessionEndReason reason,
                                           std::int64_t ts) {
    return KXTBS::encode(
        KXTBSLabel::connectRej,
        {KXTBSField::string(sessionId), KXTBSField::string(hostId), KXTBSField::string(viewerId),
         KXTBSField::string(wireString(reason)), KXTBSField::int64(ts)});
}

// No ephemeral key takes part in a reject, so there is no length to check. The peer name is moved
// into the message after signing and has no influence on the signature.
ConnectRejectMessage makeConnectReject(const DeviceIdentity& hostIdentity,
                                       std::string_view sessionId, std::string_view viewerId,
                                       SessionEndReason reason, std::int64_t timestampMs,
                                       std::optional<std::string> activePeerName) {
    const auto signature = hostIdentity.sign(
        tbsConnectReject(sessionId, hostIdentity.deviceId(), viewerId, reason, timestampMs));
    return ConnectRejectMessage{std::string(sessionId), reason, timestampMs,
                                Base64URL::encode(signature), std::move(activePeerName)};
}

// Returning normally means the reject is signed by the given host key for this session and viewer;
// every refusal is an exception. Only then should the caller act on reject.reason.
void verifyConnectReject(const ConnectRejectMessage& reject, std::string_view expectedSessionId,
                         std::string_view hostId, std::span<const std::uint8_t> hostPublicKeyX963,
                         std::string_view viewerId) {
    if (reject.sessionId != expectedSessionId)
        throw KXCryptoError(cryptoerror::SessionIdMismatch{});
    WireBytes::requireSignature(
        reject.sigJ, tbsConnectReject(reject.sessionId, hostId, viewerId, reject.reason, reject.ts),
        hostPublicKeyX963);
}

std::vector<std::uint8_t> transcriptHash(std::string_view sessionId, std::string_view viewerId,
                                         std::string_view hostId,
                                         std::span<const std::uint8_t> ePubV,
                                         std::span<const std::uint8_t> ePubH,
                                         const SessionGrants& grants) {
    // No timestamp goes in, so the hash depends only on values both ends share. A difference in
    // any field, such as grants that were read differently, gives another salt and so unrelated
    // session keys, without an error at this point.
    return KXHash::sha256(
        KXTBS::encode(KXTBSLabel::transcript,
                      {KXTBSField::string(sessionId), KXTBSField::string(viewerId),
                       KXTBSField::string(hostId), KXTBSField::data(ePubV), KXTBSField::data(ePubH),
                       KXTBSField::string(grants.canonicalString())}));
}

// Both ends pass the viewer's and host's values in the same positions, whichever role they play,
// and get equal SessionKeys. The role matters only afterwards, when choosing which directional key
// to send with.
SessionKeys deriveSessionKeys(std::span<const std::uint8_t> sharedSecret,
                              std::string_view sessionId, std::string_view viewerId,
                              std::string_view hostId, std::span<const std::uint8_t> ePubV,
                              std::span<const std::uint8_t> ePubH, const SessionGrants& grants) {
    WireBytes::requireSecretLength(sharedSecret);
    const auto salt = transcriptHash(sessionId, viewerId, hostId, ePubV, ePubH, grants);
    // Wiped overwrites the combined 128-byte output on leaving the function, including when a
    // later step throws. The slices below are separate copies and survive it.
    const Wiped okm(
        KXHKDF::sha256(sharedSecret, salt, asBytes(sessionKeysInfo), 4 * SessionKeys::keyLength));
    SessionKeys keys;
    // The output is cut into adjacent ranges: bytes 0-31, 32-63, 64-95 and 96-127. The offsets are
    // written as literals, so they must be changed along with keyLength or the ranges would
    // overlap or leave gaps.
    keys.kVH = slice(okm.value, 0, SessionKeys::keyLength);
    keys.kHV = slice(okm.value, 32, SessionKeys::keyLength);
    keys.kPath = slice(okm.value, 64, SessionKeys::keyLength);
    keys.kSpare = slice(okm.value, 96, SessionKeys::keyLength);
    // Needs kPath to be filled first. The HMAC gives 32 bytes, and the resize keeps the leading 8.
    keys.connTag = KXHash::hmacSHA256(keys.kPath, asBytes(connTagInfo));
    keys.connTag.resize(SessionKeys::connTagLength);
    return keys;
}

}  // namespace kx::SessionHandshakeCrypto
