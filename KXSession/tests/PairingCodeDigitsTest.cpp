/*
 * Checks, row by row, that typed text is reduced to a code of exactly six ASCII digits or refused
 * with an empty optional.
 */
#include "KXSession/PairingCodeDigits.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(PairingCodeDigitsTest, ReadsDecimalDigitsOfAnyScriptAndRefusesOtherNumbers) {
    // Spaces, dashes and letters are skipped, but a numeric character that is no decimal digit
    // refuses the whole text, even where six good digits remain, as in 123½456. The \xFF literal
    // is split in two because a hex escape would otherwise swallow the digits after it.
    const struct {
        const char* typed;
        std::optional<std::string> digits;
    } cases[] = {
        {"123456", "123456"},
        {"123 456", "123456"},
        {" 123-456 ", "123456"},
        {"code: 12a34b56", "123456"},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "123456"},   // Arabic-Indic digits
        {"\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", "123456"},   // full-width digits
        {"\u0967\u0968\u0969 \u096A\u096B\u096C", "123456"},  // Devanagari digits
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"", std::nullopt},
        {"\u00BD\u00BD\u00BD\u00BD\u00BD\u00BD", std::nullopt},  // vulgar fractions
        {"123\u00BD456", std::nullopt},
        {"12345\u00B2", std::nullopt},                           // superscript two
        {"\u2160\u2161\u2162\u2163\u2164\u2165", std::nullopt},  // Roman numerals
        {"\u4E00\u4E8C\u4E09\u56DB\u4E94\u516D", std::nullopt},  // CJK numerals
        {"123\xFF"
         "456",
         std::nullopt},  // not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(PairingCodeDigits::normalize(c.typed), c.digits) << c.typed;
}

}  // namespace
}  // namespace kx
