/*
 * Decodes wire text and checks signatures and secret sizes, turning each failed check into an
 * empty result or a KXCryptoError.
 */
#include "crypto/WireBytes.hpp"

#include "crypto/DeviceIdentity.hpp"
#include "crypto/KXCryptoError.hpp"
#include "protocol/Base64URL.hpp"

namespace kx::WireBytes {

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    try {
        return Base64URL::decode(text);
    } catch (const Base64URLError&) {
        return std::nullopt;
    }
}

void requireSignature(std::string_view signatureText, std::span<const std::uint8_t> record,
                      std::span<const std::uint8_t> publicKeyX963) {
    // Undecodable text and a signature that does not verify end in the same error, so callers
    // cannot tell them apart. Verification is skipped when decoding fails.
    const auto signature = decode(signatureText);
    if (!signature || !DeviceIdentity::verify(*signature, record, publicKeyX963))
        throw KXCryptoError(cryptoerror::InvalidSignature{});
}

void requireSecretLength(std::span<const std::uint8_t> value) {
    constexpr int expected = 32;
    if (value.size() != expected)
        throw KXCryptoError(
            cryptoerror::InvalidSecretLength{expected, static_cast<int>(value.size())});
}

}  // namespace kx::WireBytes
