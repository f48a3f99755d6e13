#include "protocol/HexEncoding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::thrownCase;

TEST(HexEncoding, EncodesLowerCaseAndDecodesEitherCase) {
    EXPECT_EQ(HexEncoding::encode(Bytes{0x00, 0xAB, 0xFF}), "00abff");
    EXPECT_EQ(HexEncoding::encode(Bytes{}), "");
    EXPECT_EQ(HexEncoding::decode("00ABff"), (Bytes{0x00, 0xAB, 0xFF}));
    EXPECT_EQ(HexEncoding::decode(""), Bytes{});
}

TEST(HexEncoding, RejectsOddLengthBeforeBadCharacters) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"abc", "oddLength"},        {"g", "oddLength"},         {"0g", "invalidCharacter"},
        {"g0", "invalidCharacter"},  {"0 ", "invalidCharacter"}, {"\xC3\xA9", "invalidCharacter"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<HexEncoding::Error>([&] { HexEncoding::decode(c.text); }), c.error)
            << c.text;
}

TEST(HexEncoding, LowercaseHexIdIsExactly32LowerCaseDigits) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(isLowercaseHexId(id));
    EXPECT_FALSE(isLowercaseHexId(id.substr(1)));
    EXPECT_FALSE(isLowercaseHexId(id + "0"));
    EXPECT_FALSE(isLowercaseHexId("0123456789Abcdef0123456789abcdef"));
    EXPECT_FALSE(isLowercaseHexId("0123456789abcdeg0123456789abcdef"));
    EXPECT_FALSE(isLowercaseHexId(""));
}

}  // namespace
}  // namespace kx
