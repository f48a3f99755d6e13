#include "input/UnicodeTextChunker.hpp"

#include <gtest/gtest.h>

#include "input/UnicodeText.hpp"

namespace kx {
namespace {

using Units = std::vector<std::uint16_t>;

TEST(UnicodeTextChunker, ChunkSizesNeverSplitASurrogatePair) {
    struct Case {
        std::string text;
        std::size_t maxUnits;
        std::vector<std::size_t> sizes;
    };
    const std::string emoji = "\xf0\x9f\x98\x80";  // U+1F600, two units
    const Case cases[] = {
        {"", 16, {}},
        {"abc", 1, {}},
        {std::string(17, 'a'), 16, {16, 1}},
        {std::string(15, 'a') + emoji, 16, {15, 2}},  // units 16 and 17 are the pair
        {std::string(14, 'a') + emoji, 16, {16}},
        {emoji + emoji + emoji, 2, {2, 2, 2}},
        {emoji + emoji, 3, {2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> sizes;
        for (const auto& chunk : UnicodeTextChunker::chunks(c.text, c.maxUnits))
            sizes.push_back(chunk.size());
        EXPECT_EQ(sizes, c.sizes) << c.text.size() << " bytes, max " << c.maxUnits;
    }
}

TEST(UnicodeTextChunker, PrepareMapsLineBreaksAndDropsControls) {
    EXPECT_EQ(UnicodeTextChunker::prepare("a\r\n\n\rb").utf16, (Units{'a', 0x0D, 0x0D, 0x0D, 'b'}));
    EXPECT_EQ(UnicodeTextChunker::prepare("\t\x01\x1f\x7f x").utf16, (Units{0x09, ' ', 'x'}));
    // The limit counts code points of the message as sent, before cleaning.
    const PreparedText cut = UnicodeTextChunker::prepare("abcdef", 4);
    EXPECT_EQ(cut.utf16, (Units{'a', 'b', 'c', 'd'}));
    EXPECT_EQ(cut.droppedCodePoints, 2u);
    // A line break cut in half by the limit still types one Return.
    EXPECT_EQ(UnicodeTextChunker::prepare("ab\r\n", 3).utf16, (Units{'a', 'b', 0x0D}));
}

TEST(UnicodeText, Utf8DecodingSkipsMalformedInput) {
    EXPECT_EQ(decodeUtf8("a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"),
              (std::vector<char32_t>{'a', 0xE9, 0x4E2D, 0x1F600}));
    // Overlong, surrogate, beyond U+10FFFF, truncated, stray continuation.
    EXPECT_EQ(decodeUtf8("\xc0\xaf"
                         "x"
                         "\xed\xa0\x80"
                         "y"
                         "\xf4\x90\x80\x80"
                         "z"
                         "\xe4\xb8"),
              (std::vector<char32_t>{'x', 'y', 'z'}));
    EXPECT_EQ(decodeUtf16(utf16Units("\xf0\x9f\x98\x80!")), (std::vector<char32_t>{0x1F600, '!'}));
    EXPECT_EQ(decodeUtf16(Units{0xD83D, 'a', 0xDE00}), (std::vector<char32_t>{'a'}));
}

}  // namespace
}  // namespace kx
