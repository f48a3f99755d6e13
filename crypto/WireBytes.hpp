#pragma once
// WireBytes: reading the byte values that messages carry as unpadded base64url text. The checks
// never pass the decoder's own error on: each step names the KXCryptoError a bad text gives.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kx::WireBytes {

// The bytes of a base64url text, or none when it does not decode.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// invalidSignature unless the text decodes to a signature that verifies over the record under
// the 65-byte X9.63 key.
void requireSignature(std::string_view signatureText, std::span<const std::uint8_t> record,
                      std::span<const std::uint8_t> publicKeyX963);

// invalidSecretLength (expected 32, actual size) unless the value has 32 bytes.
void requireSecretLength(std::span<const std::uint8_t> value);

}  // namespace kx::WireBytes
