#include "protocol/Base64URL.hpp"

#include <gtest/gtest.h>

#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64URL, EncodesUnpaddedUrlSafe) {
    EXPECT_EQ(Base64URL::encode(Bytes{0xFB, 0xFF, 0xBF}), "-_-_");
    EXPECT_EQ(Base64URL::encode(Bytes{0x00}), "AA");
    EXPECT_EQ(Base64URL::encode(Bytes{}), "");
    EXPECT_EQ(Base64URL::encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_EQ(Base64URL::encode(std::string_view("fooba")), "Zm9vYmE");
}

TEST(Base64URL, DecodesAndRejectsInTheDocumentedOrder) {
    EXPECT_EQ(Base64URL::decode("AA"), Bytes{0x00});
    EXPECT_EQ(Base64URL::decode("-_-_"), (Bytes{0xFB, 0xFF, 0xBF}));
    EXPECT_EQ(Base64URL::decode(""), Bytes{});
    EXPECT_EQ(Base64URL::decode("Zm9vYmE"), (Bytes{'f', 'o', 'o', 'b', 'a'}));

    struct Case {
        const char* text;
        std::string_view error;
    } cases[] = {
        {"AA==", "unexpectedPadding"},
        {"=", "unexpectedPadding"},
        {"A", "invalidLength"},
        {"AAAAA", "invalidLength"},
        {"A=AAA", "unexpectedPadding"},  // padding is checked before length
        {"AA+A", "invalidCharacter"},
        {"AA/A", "invalidCharacter"},
        {"AA A", "invalidCharacter"},
        {"AA\xC3\xA9", "invalidCharacter"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::thrownCase<Base64URL::Error>([&] { Base64URL::decode(c.text); }),
                  c.error)
            << c.text;
}

TEST(Base64URL, RoundTripsEveryLength) {
    Bytes bytes;
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(Base64URL::decode(Base64URL::encode(bytes)), bytes) << n;
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

}  // namespace
}  // namespace kx
