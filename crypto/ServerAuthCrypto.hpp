#pragma once
// ServerAuthCrypto: the signaling-server login proof. The device signs the server's fresh
// 32-byte nonce together with the server id, its device id and its wall-clock time;
// verifyResponse is the matching server-side check.
//
// ServerAuthResponse holds exactly the fields of the auth response message, byte values as
// unpadded base64url text, so the signaling message copies them one to one.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DeviceIdentity.hpp"

namespace kx {

struct ServerAuthResponse {
    std::string deviceId;
    std::string publicKey;  // base64url of the 65-byte X9.63 identity key
    std::int64_t ts = 0;    // the signer's wall clock, ms since 1970-01-01 UTC
    std::string sig;        // base64url of the 64-byte r || s signature

    bool operator==(const ServerAuthResponse&) const = default;
};

namespace ServerAuthCrypto {

inline constexpr std::int64_t defaultMaxClockSkewMs = 300000;
inline constexpr std::size_t nonceLength = 32;

// The record "kx/v1/server-auth": serverId, nonce, deviceId, ts, in this order.
std::vector<std::uint8_t> tbs(std::string_view serverId, std::span<const std::uint8_t> nonce,
                              std::string_view deviceId, std::int64_t ts);

// Throws invalidSecretLength (expected 32) for another nonce length, before signing.
ServerAuthResponse makeResponse(const DeviceIdentity& identity, std::string_view serverId,
                                std::span<const std::uint8_t> nonce, std::int64_t timestampMs);

// Checks in order, the first failure deciding: nonce length (invalidSecretLength), clock skew
// with |nowMs - ts| <= maxClockSkewMs passing (clockSkewExceeded), the key's base64url
// (invalidPublicKeyFormat), the device id derived from the key (its errors, then
// invalidDeviceId), the signature's base64url and the signature (invalidSignature). Answers
// the verified 65-byte public key.
std::vector<std::uint8_t> verifyResponse(const ServerAuthResponse& response,
                                         std::string_view serverId,
                                         std::span<const std::uint8_t> nonce, std::int64_t nowMs,
                                         std::int64_t maxClockSkewMs);

}  // namespace ServerAuthCrypto
}  // namespace kx
