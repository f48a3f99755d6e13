#pragma once
// StandardBase64: padded standard Base64 (RFC 4648 section 4), the text form of key bytes
// inside stored identity records. Decoding is strict: the length is a multiple of four,
// every character is in the alphabet and "=" appears only as one or two final characters.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::StandardBase64 {

std::string encode(std::span<const std::uint8_t> bytes);

// The bytes, or nothing for text that is not strict padded Base64.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace kx::StandardBase64
