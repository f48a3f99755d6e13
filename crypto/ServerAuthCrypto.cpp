/*
 * Produces and checks a signed login response. makeResponse and verifyResponse both build the
 * signed bytes through tbs, so its fields and their order must stay identical on both sides. The
 * verifier supplies its own server id and nonce and takes only the device id and time from the
 * response, which makes a signature for another server or nonce fail. No nonces are remembered
 * here; issuing fresh ones and retiring them is up to the caller.
 */
#include "crypto/ServerAuthCrypto.hpp"

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXTBS.hpp"
#include "protocol/Base64URL.hpp"

namespace kx::ServerAuthCrypto {
namespace {

void requireNonceLength(std::span<const std::uint8_t> nonce) {
    if (nonce.size() != nonceLength)
        throw KXCryptoError(cryptoerror::InvalidSecretLength{static_cast<int>(nonceLength),
                                                             static_cast<int>(nonce.size())});
}

// |a - b| without overflow at the ends of the 64-bit range.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    // Subtracting as unsigned keeps the extremes exact: the largest and smallest 64-bit values are
    // 2^64 - 1 apart, which a signed result could not hold.
    return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                  : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

template <class Error>
std::vector<std::uint8_t> decodeOr(const std::string& text, Error error) {
    try {
        return Base64URL::decode(text);
    } catch (const Base64URLError&) {
        throw KXCryptoError(error);
    }
}

}  // namespace

std::vector<std::uint8_t> tbs(std::string_view serverId, std::span<const std::uint8_t> nonce,
                              std::string_view deviceId, std::int64_t ts) {
    return KXTBS::encode(KXTBSLabel::serverAuth,
                         {KXTBSField::string(serverId), KXTBSField::data(nonce),
                          KXTBSField::string(deviceId), KXTBSField::int64(ts)});
}

ServerAuthResponse makeResponse(const DeviceIdentity& identity, std::string_view serverId,
                                std::span<const std::uint8_t> nonce, std::int64_t timestampMs) {
    requireNonceLength(nonce);
    const auto signature = identity.sign(tbs(serverId, nonce, identity.deviceId(), timestampMs));
    return ServerAuthResponse{identity.deviceId(), identity.publicKeyBase64URL(), timestampMs,
                              Base64URL::encode(signature)};
}

std::vector<std::uint8_t> verifyResponse(const ServerAuthResponse& response,
                                         std::string_view serverId,
                                         std::span<const std::uint8_t> nonce, std::int64_t nowMs,
                                         std::int64_t maxClockSkewMs) {
    requireNonceLength(nonce);
    // The negative case is tested first because the cast would turn -1 into 2^64 - 1 and let every
    // timestamp pass.
    if (maxClockSkewMs < 0 ||
        distance(nowMs, response.ts) > static_cast<std::uint64_t>(maxClockSkewMs))
        throw KXCryptoError(cryptoerror::ClockSkewExceeded{});
    auto publicKey = decodeOr(response.publicKey, cryptoerror::InvalidPublicKeyFormat{});
    // Ties the claimed device id to the supplied key; the signature alone would only show that the
    // sender holds some key.
    if (DeviceIdentity::deriveDeviceId(publicKey) != response.deviceId)
        throw KXCryptoError(cryptoerror::InvalidDeviceId{});
    const auto signature = decodeOr(response.sig, cryptoerror::InvalidSignature{});
    if (!DeviceIdentity::verify(signature, tbs(serverId, nonce, response.deviceId, response.ts),
                                publicKey))
        throw KXCryptoError(cryptoerror::InvalidSignature{});
    return publicKey;
}

}  // namespace kx::ServerAuthCrypto
