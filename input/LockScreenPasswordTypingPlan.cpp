#include "input/LockScreenPasswordTypingPlan.hpp"

#include "input/UnicodeText.hpp"

namespace kx {

namespace {

// Code points that attach to the one before them rather than starting a character of their own.
bool extends(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) ||  // combining diacritical marks
           (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
           (cp >= 0xFE00 && cp <= 0xFE0F) ||    // variation selectors
           (cp >= 0xE0100 && cp <= 0xE01EF) ||  // variation selectors supplement
           (cp >= 0x1F3FB && cp <= 0x1F3FF) ||  // emoji skin tones
           (cp >= 0xE0020 && cp <= 0xE007F) ||  // emoji tag sequences
           cp == 0x200C || cp == 0x200D;        // zero-width (non-)joiner
}
bool regionalIndicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

}  // namespace

std::vector<SecretUnits> LockScreenPasswordTypingPlan::characters(std::string_view password) {
    std::vector<SecretUnits> out;
    bool joinNext = false;
    bool pairOpen = false;  // a first regional indicator waiting for its partner
    std::vector<char32_t, WipingAllocator<char32_t>> points;
    points.reserve(password.size());
    decodeUtf8Into(password, points);
    for (char32_t cp : points) {
        const bool attach =
            !out.empty() && (extends(cp) || joinNext || (regionalIndicator(cp) && pairOpen));
        if (attach) {
            appendUtf16(out.back(), cp);
            pairOpen = false;
        } else {
            out.emplace_back();
            appendUtf16(out.back(), cp);
            pairOpen = regionalIndicator(cp);
        }
        joinNext = cp == 0x200D;
    }
    return out;
}

std::vector<LockScreenTypingStep> LockScreenPasswordTypingPlan::steps(std::string_view password) {
    std::vector<LockScreenTypingStep> out;
    auto chars = characters(password);
    if (chars.empty()) return out;
    using Kind = LockScreenTypingStep::Kind;
    out.push_back({Kind::wakeModifierTap, {}});
    out.push_back({Kind::selectAllAndDelete, {}});
    for (auto& c : chars) out.push_back({Kind::unicodeCharacter, std::move(c)});
    out.push_back({Kind::pressReturn, {}});
    return out;
}

}  // namespace kx
