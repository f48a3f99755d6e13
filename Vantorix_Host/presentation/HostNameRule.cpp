/*
 * Decodes a name to code points, filters and trims them, and encodes the rest as UTF-8 again.
 * Counting code points rather than bytes is what keeps the length cut from splitting one.
 */
#include "Vantorix_Host/presentation/HostNameRule.hpp"

#include <algorithm>
#include <vector>

#include "input/UnicodeText.hpp"

namespace kx {
namespace {

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The ranges choose one to four bytes; U+00E9, for example, becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string normalizedHostName(std::string_view name) {
    std::vector<char32_t> kept = decodeUtf8(name);
    // Controls go first, so that a space behind a leading tab is at the edge and gets trimmed.
    std::erase_if(kept, isControl);
    std::size_t begin = 0;
    while (begin < kept.size() && isSpace(kept[begin])) ++begin;
    // Leading space does not count towards the limit. Trailing space is trimmed after the cut, so
    // a name cut just behind a space ends up shorter than 64.
    std::size_t end = std::min(kept.size(), begin + hostNameMaxCharacters);
    while (end > begin && isSpace(kept[end - 1])) --end;
    std::string out;
    for (std::size_t k = begin; k < end; ++k) appendUtf8(out, kept[k]);
    return out;
}

}  // namespace kx
