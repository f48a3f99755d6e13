#pragma once
// HexEncoding: lower-case hex, the text form of device ids, invite ids, session ids and file
// digests; isLowercaseHexId tests for a 32-character lower-case id.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/TypedError.hpp"

namespace kx {

namespace hexencoding {
struct OddLength {
    static constexpr std::string_view name = "oddLength";
    bool operator==(const OddLength&) const = default;
};
struct InvalidCharacter {
    static constexpr std::string_view name = "invalidCharacter";
    bool operator==(const InvalidCharacter&) const = default;
};
}  // namespace hexencoding

struct HexEncodingError
    : TypedError<HexEncodingError, hexencoding::OddLength, hexencoding::InvalidCharacter> {
    static constexpr std::string_view area = "HexEncoding.Error";
    using TypedError::TypedError;
};

namespace HexEncoding {
using Error = HexEncodingError;

std::string encode(std::span<const std::uint8_t> bytes);
// Accepts both letter cases; odd length first, then any non-hex byte.
std::vector<std::uint8_t> decode(std::string_view text);
}  // namespace HexEncoding

// True exactly for 32 bytes of "0"-"9" / "a"-"f".
bool isLowercaseHexId(std::string_view text);

}  // namespace kx
