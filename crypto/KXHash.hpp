#pragma once
// KXHash: SHA-256 and HMAC-SHA256 (OpenSSL EVP).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kx::KXHash {

inline constexpr std::size_t digestLength = 32;

std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> bytes);

// The full 32-byte tag; the key is used as it is, at any length (keys longer than the
// 64-byte block are hashed first, as HMAC prescribes).
std::vector<std::uint8_t> hmacSHA256(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> data);

}  // namespace kx::KXHash
