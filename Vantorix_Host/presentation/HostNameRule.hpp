#pragma once
// The one rule for the name this host shows on the viewers, for a name the owner saves and for
// the machine's own name at start-up: line breaks, tabs and other control characters are
// dropped, white space is trimmed at both ends, and at most 64 characters are kept (never a
// character cut in half), so a name always fits a pairing message and shows on one line.

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

inline constexpr std::size_t hostNameMaxCharacters = 64;

// The name as it is stored and sent; empty when nothing is left (the caller then keeps its
// fallback). Invalid UTF-8 bytes are dropped.
std::string normalizedHostName(std::string_view name);

}  // namespace kx
