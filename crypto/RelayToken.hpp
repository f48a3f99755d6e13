#pragma once
// RelayToken: the 54-byte credential that opens a relay allocation. The signaling side mints one
// for the viewer and one for the host of a relayed session; the path manager hands it to the
// relay in a relayBind packet without looking inside. Layout, every integer big-endian:
//
//   version(1)=1 | allocationId(8) | role(1) | deviceIdHash(8) | sessionIdHash(8)
//   | expiresAtUnixSeconds(4) | byteLimit(8) | tag(16)
//
// The tag is the first 16 bytes of HMAC-SHA256 under the relay key (at least 32 bytes) over the
// 38 claim bytes. verify interprets nothing before the tag is proven, and its three binding
// checks share one error so a caller cannot tell which failed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/TypedError.hpp"

namespace kx {

enum class RelayRole : std::uint8_t { viewer = 1, host = 2 };

struct RelayTokenClaims {
    std::uint8_t version = 1;
    std::uint64_t allocationId = 0;
    RelayRole role = RelayRole::viewer;
    std::vector<std::uint8_t> deviceIdHash;   // 8 bytes
    std::vector<std::uint8_t> sessionIdHash;  // 8 bytes
    std::uint32_t expiresAtUnixSeconds = 0;
    std::uint64_t byteLimit = 0;

    bool operator==(const RelayTokenClaims&) const = default;
};

namespace RelayToken {

inline constexpr std::uint8_t version = 1;
inline constexpr std::size_t claimsLength = 38;
inline constexpr std::size_t tagLength = 16;
inline constexpr std::size_t tokenLength = 54;
inline constexpr std::size_t minimumKeyLength = 32;

// The first 8 bytes of SHA-256 over the text's UTF-8 bytes.
std::vector<std::uint8_t> idHash(std::string_view text);

// invalidSecretLength (expected 32) for a key shorter than 32 bytes.
std::vector<std::uint8_t> mint(std::uint64_t allocationId, RelayRole role,
                               std::string_view deviceId, std::string_view sessionId,
                               std::uint32_t expiresAtUnixSeconds, std::uint64_t byteLimit,
                               std::span<const std::uint8_t> relayKey);

// In order: invalidRelayTokenLength (54), invalidSecretLength (32), invalidMAC,
// unsupportedRelayTokenVersion, invalidRelayRole, relayTokenExpired when now >= expiry, then
// relayTokenMismatch for each expectation given (role, device id, session id).
RelayTokenClaims verify(std::span<const std::uint8_t> token, std::span<const std::uint8_t> key,
                        std::uint32_t now, std::optional<RelayRole> expectedRole = std::nullopt,
                        std::optional<std::string_view> expectedDeviceId = std::nullopt,
                        std::optional<std::string_view> expectedSessionId = std::nullopt);

}  // namespace RelayToken
}  // namespace kx
