#include "input/UnicodeTextChunker.hpp"

#include <algorithm>

#include "input/UnicodeText.hpp"

namespace kx {

std::vector<std::vector<std::uint16_t>> UnicodeTextChunker::chunks(
    const std::vector<std::uint16_t>& units, std::size_t maxUnits) {
    std::vector<std::vector<std::uint16_t>> out;
    if (units.empty() || maxUnits < 2) return out;
    const std::size_t count = units.size();
    std::size_t start = 0;
    while (true) {
        std::size_t end = std::min(count, start + maxUnits);
        if (end < count && units[end - 1] >= 0xD800 && units[end - 1] <= 0xDBFF) --end;
        if (end == start) end = std::min(count, start + 1);
        out.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(start),
                         units.begin() + static_cast<std::ptrdiff_t>(end));
        if (end >= count) break;
        start = end;
    }
    return out;
}

std::vector<std::vector<std::uint16_t>> UnicodeTextChunker::chunks(std::string_view utf8,
                                                                   std::size_t maxUnits) {
    return chunks(utf16Units(utf8), maxUnits);
}

PreparedText UnicodeTextChunker::prepare(std::string_view utf8, std::size_t maxCodePoints) {
    const std::vector<char32_t> points = decodeUtf8(utf8);
    PreparedText out;
    const std::size_t kept = std::min(points.size(), maxCodePoints);
    out.droppedCodePoints = points.size() - kept;
    for (std::size_t i = 0; i < kept; ++i) {
        const char32_t cp = points[i];
        if (cp == U'\r') {
            out.utf16.push_back(0x0D);
            if (i + 1 < kept && points[i + 1] == U'\n') ++i;
        } else if (cp == U'\n') {
            out.utf16.push_back(0x0D);
        } else if (cp == U'\t') {
            out.utf16.push_back(0x09);
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            continue;
        } else {
            appendUtf16(out.utf16, cp);
        }
    }
    return out;
}

}  // namespace kx
