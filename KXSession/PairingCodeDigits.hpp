#pragma once
// PairingCodeDigits: the six digits of a pairing code as the user typed it. Decimal digits of
// any script count, as the ASCII digit of the same value; separators, spaces and letters are
// dropped. A character that has a numeric value but is no decimal digit ("½", "²", "Ⅳ", "五")
// refuses the whole text, as does text that is not UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace kx::PairingCodeDigits {

inline constexpr std::size_t codeLength = 6;

// The ASCII digits of typed, or none when it does not hold exactly six digits or holds a
// refused character.
std::optional<std::string> normalize(std::string_view typed);

// What a code field keeps of typed: its decimal digits of any script as ASCII digits, the
// first six of them; everything else (spaces, letters, "½", "Ⅳ", "五", bytes that are not
// UTF-8) is dropped, so the field never holds what normalize() refuses.
std::string fieldText(std::string_view typed);

}  // namespace kx::PairingCodeDigits
