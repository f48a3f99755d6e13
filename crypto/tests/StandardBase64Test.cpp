/*
 * Pins the exact text of padded standard Base64 and the inputs that decoding has to refuse.
 */
#include "crypto/StandardBase64.hpp"

#include <gtest/gtest.h>

#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::ascii;

TEST(StandardBase64, EncodesWithPaddingAndTheStandardAlphabet) {
    EXPECT_EQ(StandardBase64::encode({}), "");
    EXPECT_EQ(StandardBase64::encode(ascii("f")), "Zg==");
    EXPECT_EQ(StandardBase64::encode(ascii("fo")), "Zm8=");
    EXPECT_EQ(StandardBase64::encode(ascii("foobar")), "Zm9vYmFy");
    // The bits group as 62, 63 and 60, giving "+", "/" and "8", so this input reaches both
    // characters that differ in the URL alphabet.
    EXPECT_EQ(StandardBase64::encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(StandardBase64, DecodesOnlyStrictPaddedText) {
    EXPECT_EQ(StandardBase64::decode(""), std::vector<std::uint8_t>{});
    EXPECT_EQ(StandardBase64::decode("Zg=="), ascii("f"));
    EXPECT_EQ(StandardBase64::decode("Zm8="), ascii("fo"));
    EXPECT_EQ(StandardBase64::decode("+/8="), (std::vector<std::uint8_t>{0xfb, 0xff}));
    // Covers missing, excess and misplaced padding, the URL alphabet and whitespace. Failure is
    // nullopt, distinct from the empty vector that "" gives.
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "Zm9=YmFy", "-_8=", "Zm9v YmFy", " Zm8=", "====", "Zm8=\n", "Zg=A"})
        EXPECT_EQ(StandardBase64::decode(bad), std::nullopt) << '"' << bad << '"';
}

}  // namespace
}  // namespace kx
