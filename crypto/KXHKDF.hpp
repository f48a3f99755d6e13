#pragma once
// KXHKDF: HKDF with SHA-256 (extract then expand), on OpenSSL's EVP KDF.

#include <cstdint>
#include <span>
#include <vector>

namespace kx::KXHKDF {

// `length` bytes of output keying material (at most 255 * 32).
std::vector<std::uint8_t> sha256(std::span<const std::uint8_t> inputKeyMaterial,
                                 std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> info, std::size_t length);

}  // namespace kx::KXHKDF
