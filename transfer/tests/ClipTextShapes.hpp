#pragma once
// Clipboard texts of the shapes whose encoding differs most from their size (each a unit
// repeated), and the search for the longest one a side still takes.

#include <cstddef>
#include <functional>
#include <string>

#include "transfer/ClipboardCoordinator.hpp"

namespace kx::testing {

struct ClipTextShape {
    const char* name;
    std::string unit;
    std::size_t encodedUnitBytes;  // what one unit takes inside a JSON string
};

inline const ClipTextShape clipTextShapes[] = {
    {"plain", "a", 1},
    {"newline-heavy", "\n\n\nx", 7},
    {"control-heavy", "\x01", 6},
};

inline std::string repeated(const std::string& unit, std::size_t count) {
    std::string text;
    text.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// The largest count of units below `above` that takes() accepts, given that it accepts 1 and
// that it accepts every count below one it accepts.
inline std::size_t largestAccepted(const std::function<bool(std::size_t)>& takes,
                                   std::size_t above) {
    std::size_t low = 1, high = above;  // takes(low), not takes(high)
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (takes(middle) ? low : high) = middle;
    }
    return low;
}

// The longest text of shape that a fresh coordinator offers (as its clip-1).
inline std::string largestOfferedText(const ClipTextShape& shape) {
    const auto offers = [&](std::size_t units) {
        ClipboardCoordinator fresh(true);
        try {
            (void)fresh.makeOffer(repeated(shape.unit, units), true);
            return true;
        } catch (const ClipboardError&) {
            return false;
        }
    };
    return repeated(shape.unit, largestAccepted(offers, ClipboardCoordinator::channelMessageLimit));
}

}  // namespace kx::testing
