#pragma once
// UnicodeText: the small UTF-8 / UTF-16 conversions the input module needs. Malformed UTF-8
// (bad lead or continuation bytes, overlong forms, surrogates, values above U+10FFFF) is
// skipped byte by byte; nothing is guessed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// Appends the code points of a UTF-8 text to out, malformed sequences left out.
template <class Out>
void decodeUtf8Into(std::string_view text, Out& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, min = 0x10000;
        } else {
            ++i;
            continue;
        }
        if (i + length > text.size()) {
            ++i;
            continue;
        }
        bool ok = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
}

// The code points of a UTF-8 text, malformed sequences left out.
std::vector<char32_t> decodeUtf8(std::string_view text);

// Appends one code point as UTF-16 units.
template <class Out>
void appendUtf16(Out& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<std::uint16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    }
}
// The UTF-16 units of a UTF-8 text.
std::vector<std::uint16_t> utf16Units(std::string_view text);
// Code points of UTF-16 units; an unpaired surrogate is left out.
std::vector<char32_t> decodeUtf16(const std::vector<std::uint16_t>& units);

}  // namespace kx
