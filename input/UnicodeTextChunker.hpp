#pragma once
// UnicodeTextChunker: cuts text into pieces of at most maxUnits UTF-16 units without splitting
// a surrogate pair, and prepares a viewer's text message for typing.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kx {

// The most UTF-16 units in one typed piece.
inline constexpr std::size_t kMaxTextChunkUnits = 16;
// The most code points typed from one text message; the rest is dropped.
inline constexpr std::size_t kMaxTextCodePoints = 4096;

struct PreparedText {
    std::vector<std::uint16_t> utf16;
    std::size_t droppedCodePoints = 0;  // beyond kMaxTextCodePoints
};

class UnicodeTextChunker {
  public:
    // No chunks for an empty text or maxUnits below 2.
    static std::vector<std::vector<std::uint16_t>> chunks(const std::vector<std::uint16_t>& units,
                                                          std::size_t maxUnits);
    static std::vector<std::vector<std::uint16_t>> chunks(std::string_view utf8,
                                                          std::size_t maxUnits);

    // A text message as it is typed: its first maxCodePoints code points, "\r\n", "\r" and "\n"
    // as one U+000D (Return) each, "\t" kept (Tab), every other control character left out.
    static PreparedText prepare(std::string_view utf8,
                                std::size_t maxCodePoints = kMaxTextCodePoints);
};

}  // namespace kx
