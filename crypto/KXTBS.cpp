/*
 * Serialises a label and typed fields into one byte string in which each piece follows its own
 * length. rawBytes chooses a field's byte form from the type held in the variant; encode collects
 * these forms, sums their sizes and writes them in the caller's order. That order is part of the
 * result, so two sides get equal records only if they list the same fields alike.
 */
#include "crypto/KXTBS.hpp"

namespace kx {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Digits come out lowest first and are copied in reverse: 120 is stored as 0, 2, 1. The do-while
// gives zero its one digit, and 21 places hold the 20 digits of UINT64_MAX because the sign goes
// straight to out.
std::vector<std::uint8_t> decimal(std::uint64_t magnitude, bool negative) {
    char digits[21];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::vector<std::uint8_t> out;
    out.reserve(count + 1);
    if (negative) out.push_back('-');
    while (count > 0) out.push_back(static_cast<std::uint8_t>(digits[--count]));
    return out;
}

// The bytes "abc" become 00 00 00 03 61 62 63. The prefix keeps the fields "ab", "c" distinct from
// "a", "bc".
void appendLengthPrefixed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::uint8_t> KXTBSField::rawBytes() const {
    return std::visit(
        Overloaded{
            [](const std::string& text) {
                return std::vector<std::uint8_t>(text.begin(), text.end());
            },
            [](const std::vector<std::uint8_t>& bytes) { return bytes; },
            [](std::int64_t value) {
                // The magnitude in unsigned arithmetic, so INT64_MIN needs no special case.
                const auto magnitude = value < 0
                                           ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
                return decimal(magnitude, value < 0);
            },
            [](std::uint64_t value) { return decimal(value, false); },
            [](bool value) {
                return std::vector<std::uint8_t>{value ? std::uint8_t{'1'} : std::uint8_t{'0'}};
            },
        },
        value_);
}

namespace KXTBS {

std::vector<std::uint8_t> encode(std::string_view label, std::span<const KXTBSField> fields) {
    std::vector<std::vector<std::uint8_t>> parts;
    parts.reserve(fields.size());
    std::size_t total = 4 + label.size();
    for (const auto& field : fields) {
        parts.push_back(field.rawBytes());
        total += 4 + parts.back().size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    appendLengthPrefixed(
        out, std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    for (const auto& part : parts) appendLengthPrefixed(out, part);
    return out;
}

}  // namespace KXTBS
}  // namespace kx
