#include "Vantorix_Host/presentation/HostNameRule.hpp"

#include <algorithm>
#include <vector>

namespace kx {
namespace {

// The next code point of valid UTF-8 at `i`, its length in `length`; none (length 1) for a
// byte that does not start one.
char32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t count = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        count = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return U'\uFFFF';
    }
    for (std::size_t k = 1; k <= count; ++k) {
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) return U'\uFFFF';
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return U'\uFFFF';
    length = count + 1;
    return value;
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool isSpace(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

struct Piece {
    char32_t code;
    std::string_view bytes;
};

}  // namespace

std::string normalizedHostName(std::string_view name) {
    std::vector<Piece> kept;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = 1;
        const char32_t c = decode(name, i, length);
        if (c != U'\uFFFF' && !isControl(c)) kept.push_back({c, name.substr(i, length)});
        i += length;
    }
    std::size_t begin = 0;
    while (begin < kept.size() && isSpace(kept[begin].code)) ++begin;
    std::size_t end = std::min(kept.size(), begin + hostNameMaxCharacters);
    while (end > begin && isSpace(kept[end - 1].code)) --end;
    std::string out;
    for (std::size_t k = begin; k < end; ++k) out += kept[k].bytes;
    return out;
}

}  // namespace kx
