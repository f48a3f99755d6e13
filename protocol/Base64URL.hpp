#pragma once
// Base64URL: unpadded URL-safe Base64, the text form of keys, signatures, tokens, nonces and
// sealed ciphertext inside wire JSON.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/TypedError.hpp"

namespace kx {

namespace base64url {
struct InvalidCharacter {
    static constexpr std::string_view name = "invalidCharacter";
    bool operator==(const InvalidCharacter&) const = default;
};
struct UnexpectedPadding {
    static constexpr std::string_view name = "unexpectedPadding";
    bool operator==(const UnexpectedPadding&) const = default;
};
struct InvalidLength {
    static constexpr std::string_view name = "invalidLength";
    bool operator==(const InvalidLength&) const = default;
};
}  // namespace base64url

struct Base64URLError : TypedError<Base64URLError, base64url::InvalidCharacter,
                                   base64url::UnexpectedPadding, base64url::InvalidLength> {
    static constexpr std::string_view area = "Base64URL.Error";
    using TypedError::TypedError;
};

namespace Base64URL {
using Error = Base64URLError;

std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
    return encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Checks, in order: any "=" (unexpectedPadding), length 1 mod 4 (invalidLength), a character
// outside the URL-safe alphabet (invalidCharacter). Never returns partial bytes.
std::vector<std::uint8_t> decode(std::string_view text);
}  // namespace Base64URL

}  // namespace kx
