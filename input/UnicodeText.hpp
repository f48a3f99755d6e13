#pragma once
// UnicodeText: the small UTF-8 / UTF-16 conversions the input module needs. Malformed UTF-8
// (bad lead or continuation bytes, overlong forms, surrogates, values above U+10FFFF) is
// skipped byte by byte; nothing is guessed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The code points of a UTF-8 text, malformed sequences left out.
std::vector<char32_t> decodeUtf8(std::string_view text);
// Appends one code point as UTF-16 units.
void appendUtf16(std::vector<std::uint16_t>& out, char32_t codePoint);
// The UTF-16 units of a UTF-8 text.
std::vector<std::uint16_t> utf16Units(std::string_view text);
// Code points of UTF-16 units; an unpaired surrogate is left out.
std::vector<char32_t> decodeUtf16(const std::vector<std::uint16_t>& units);

}  // namespace kx
