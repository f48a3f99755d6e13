/*
 * Checks a transfer id by its length and first character, then tests each byte against a fixed
 * ASCII set.
 */
#include "protocol/TransferId.hpp"

namespace kx {
namespace {

constexpr bool isIdCharacter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

bool isValidTransferId(std::string_view id) noexcept {
    // The empty test must come first: front() on an empty view is undefined.
    if (id.empty() || id.size() > maxTransferIdLength || id.front() == '.') return false;
    for (char c : id)
        if (!isIdCharacter(c)) return false;
    return true;
}

}  // namespace kx
