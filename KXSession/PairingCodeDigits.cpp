#include "KXSession/PairingCodeDigits.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace kx::PairingCodeDigits {

std::optional<std::string> normalize(std::string_view typed) {
    std::string digits;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    const auto length = static_cast<std::int32_t>(typed.size());
    if (static_cast<std::size_t>(length) != typed.size()) return std::nullopt;
    std::int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0) return std::nullopt;  // not UTF-8
        if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
            const std::int32_t value = u_charDigitValue(c);
            if (value < 0 || value > 9) return std::nullopt;
            if (digits.size() == codeLength) return std::nullopt;  // a seventh digit
            digits.push_back(static_cast<char>('0' + value));
        } else if (u_getNumericValue(c) != U_NO_NUMERIC_VALUE) {
            return std::nullopt;
        }
    }
    if (digits.size() != codeLength) return std::nullopt;
    return digits;
}

std::string fieldText(std::string_view typed) {
    std::string digits;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(typed.size(), INT32_MAX));
    std::int32_t offset = 0;
    while (offset < length && digits.size() < codeLength) {
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || u_charType(c) != U_DECIMAL_DIGIT_NUMBER) continue;
        const std::int32_t value = u_charDigitValue(c);
        if (value >= 0 && value <= 9) digits.push_back(static_cast<char>('0' + value));
    }
    return digits;
}

}  // namespace kx::PairingCodeDigits
