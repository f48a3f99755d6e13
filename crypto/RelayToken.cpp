/*
 * Builds and checks relay tokens as a flat byte string with fixed offsets. mint appends the claims
 * in order and then a tag computed over them; verify recomputes that tag, reads the same offsets
 * back and applies the time and binding checks. Device and session ids enter a token only as
 * shortened hashes, so verify hashes the expected text with idHash to compare. Neither function
 * keeps state, which leaves repeated use of a token and the enforcement of its byte limit to the
 * caller.
 */
#include "crypto/RelayToken.hpp"

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/KXTConstantTime.hpp"
#include "protocol/BigEndian.hpp"

namespace kx::RelayToken {
namespace {

constexpr std::size_t idHashLength = 8;

void requireKey(std::span<const std::uint8_t> key) {
    if (key.size() < minimumKeyLength)
        throw KXCryptoError(cryptoerror::InvalidSecretLength{static_cast<int>(minimumKeyLength),
                                                             static_cast<int>(key.size())});
}

std::vector<std::uint8_t> tagOf(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> claims) {
    auto tag = KXHash::hmacSHA256(key, claims);
    tag.resize(tagLength);
    return tag;
}

// The token holds no id text, so an expected id can only be compared after the same hashing that
// mint applied.
bool sameHash(std::string_view text, std::span<const std::uint8_t> hash) {
    return KXTConstantTime::equal(idHash(text), hash);
}

}  // namespace

std::vector<std::uint8_t> idHash(std::string_view text) {
    auto digest =
        KXHash::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    digest.resize(idHashLength);
    return digest;
}

std::vector<std::uint8_t> mint(std::uint64_t allocationId, RelayRole role,
                               std::string_view deviceId, std::string_view sessionId,
                               std::uint32_t expiresAtUnixSeconds, std::uint64_t byteLimit,
                               std::span<const std::uint8_t> relayKey) {
    requireKey(relayKey);
    std::vector<std::uint8_t> token;
    token.reserve(tokenLength);
    token.push_back(version);
    appendBigEndian(token, allocationId);
    // The role lands at offset 9, after the version byte and the 8-byte allocation id; verify
    // reads it by that fixed index, so the order of appends here must match the offsets there.
    token.push_back(static_cast<std::uint8_t>(role));
    const auto deviceHash = idHash(deviceId);
    const auto sessionHash = idHash(sessionId);
    token.insert(token.end(), deviceHash.begin(), deviceHash.end());
    token.insert(token.end(), sessionHash.begin(), sessionHash.end());
    appendBigEndian(token, expiresAtUnixSeconds);
    appendBigEndian(token, byteLimit);
    // At this point the token holds exactly the claims, 1 + 8 + 1 + 8 + 8 + 4 + 8 = 38 bytes, and
    // the 16 tag bytes bring it to 54.
    const auto tag = tagOf(relayKey, token);
    token.insert(token.end(), tag.begin(), tag.end());
    return token;
}

RelayTokenClaims verify(std::span<const std::uint8_t> token, std::span<const std::uint8_t> key,
                        std::uint32_t now, std::optional<RelayRole> expectedRole,
                        std::optional<std::string_view> expectedDeviceId,
                        std::optional<std::string_view> expectedSessionId) {
    // The exact length is settled first because the slices and fixed indexes below rely on it.
    if (token.size() != tokenLength)
        throw KXCryptoError(cryptoerror::InvalidRelayTokenLength{static_cast<int>(tokenLength),
                                                                 static_cast<int>(token.size())});
    requireKey(key);
    const auto claims = token.first(claimsLength);
    if (!KXTConstantTime::equal(tagOf(key, claims), token.subspan(claimsLength)))
        throw KXCryptoError(cryptoerror::InvalidMAC{});
    if (claims[0] != version)
        throw KXCryptoError(cryptoerror::UnsupportedRelayTokenVersion{claims[0]});
    // Checked before the cast below, so that a returned role is one of the two named values.
    if (claims[9] != static_cast<std::uint8_t>(RelayRole::viewer) &&
        claims[9] != static_cast<std::uint8_t>(RelayRole::host))
        throw KXCryptoError(cryptoerror::InvalidRelayRole{claims[9]});

    RelayTokenClaims result;
    result.version = claims[0];
    result.allocationId = readBigEndian<std::uint64_t>(claims.subspan(1));
    result.role = static_cast<RelayRole>(claims[9]);
    result.deviceIdHash.assign(claims.begin() + 10, claims.begin() + 18);
    result.sessionIdHash.assign(claims.begin() + 18, claims.begin() + 26);
    result.expiresAtUnixSeconds = readBigEndian<std::uint32_t>(claims.subspan(26));
    result.byteLimit = readBigEndian<std::uint64_t>(claims.subspan(30));

    // The expiry second itself is already too late: with an expiry of 1000, a now of 999 passes
    // and 1000 is refused.
    if (now >= result.expiresAtUnixSeconds) throw KXCryptoError(cryptoerror::RelayTokenExpired{});
    // An expectation left out is skipped, so a caller passing none learns only that the token is
    // genuine and unexpired, not whom it was minted for.
    if (expectedRole && *expectedRole != result.role)
        throw KXCryptoError(cryptoerror::RelayTokenMismatch{});
    if (expectedDeviceId && !sameHash(*expectedDeviceId, result.deviceIdHash))
        throw KXCryptoError(cryptoerror::RelayTokenMismatch{});
    if (expectedSessionId && !sameHash(*expectedSessionId, result.sessionIdHash))
        throw KXCryptoError(cryptoerror::RelayTokenMismatch{});
    return result;
}

}  // namespace kx::RelayToken
