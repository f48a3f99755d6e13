#pragma once
// ChaChaPoly: the ChaCha20-Poly1305 AEAD with a 32-byte key, a 12-byte nonce and a 16-byte tag,
// on OpenSSL's EVP cipher.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kx::ChaChaPoly {

inline constexpr std::size_t keyLength = 32;
inline constexpr std::size_t nonceLength = 12;
inline constexpr std::size_t tagLength = 16;

// Ciphertext followed by the tag. Throws std::invalid_argument for a key or nonce of another
// length.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> plaintext,
                               std::span<const std::uint8_t> aad);

// The plaintext of ciphertext-and-tag, or none when the input is shorter than a tag, the tag
// does not authenticate it, or the key or nonce has another length. Nothing of an
// unauthenticated plaintext is ever returned.
std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> key,
                                              std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> sealed,
                                              std::span<const std::uint8_t> aad);

}  // namespace kx::ChaChaPoly
