#include "input/UnicodeText.hpp"

namespace kx {

std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    decodeUtf8Into(text, out);
    return out;
}

std::vector<std::uint16_t> utf16Units(std::string_view text) {
    std::vector<std::uint16_t> out;
    for (char32_t cp : decodeUtf8(text)) appendUtf16(out, cp);
    return out;
}

std::vector<char32_t> decodeUtf16(const std::vector<std::uint16_t>& units) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                out.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                ++i;
            }
        } else if (u < 0xDC00 || u > 0xDFFF) {
            out.push_back(u);
        }
    }
    return out;
}

}  // namespace kx
