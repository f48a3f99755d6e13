/*
 * Checks the three device kinds: their raw names, how a kind is found from a name and model or
 * from a chassis type, and the sizes of the artwork drawn for it. Mini is the expected answer
 * wherever the input tells nothing usable. The detection tables print the failing input with the
 * mismatch.
 */
#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "Vantorix_Host/tests/TestFolder.hpp"

namespace kx {
namespace {

using F = VantorixDeviceFormFactor;

TEST(DeviceFormFactor, RawValuesAreExactAndCaseSensitive) {
    // Each kind goes out to its raw text and back, so the two functions must stay inverses of each
    // other.
    for (F f : {F::mini, F::laptop, F::imac}) EXPECT_EQ(formFactorFromRawValue(rawValue(f)), f);
    EXPECT_EQ(formFactorFromRawValue("Mini"), std::nullopt);
    EXPECT_EQ(formFactorFromRawValue(""), std::nullopt);
    EXPECT_EQ(symbolName(F::imac), "desktopcomputer");
}

TEST(DeviceFormFactor, DetectsFromNameAndModelTogether) {
    struct Case {
        const char* name;
        const char* model;
        F expected;
    };
    // Letter case does not matter and both texts are searched. "Mac14,3" alone names no kind and
    // ends as mini.
    const Case cases[] = {
        {"Anna's MACBOOK", "Mac14,2", F::laptop},
        {"书房", "iMac21,1", F::imac},
        {"书房", "Mac14,3", F::mini},
        {"Work LapTop", "", F::laptop},
        {"", "laptop", F::laptop},
        {"notebook", "iMac21,1", F::laptop},  // "book" is tested before "imac"
        {"", "", F::mini},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detectFormFactor(c.name, c.model), c.expected) << c.name << " / " << c.model;
    }
}

TEST(DeviceFormFactor, ChassisTypeGivesThisComputersKind) {
    // Blanks and a newline around the number are allowed, but the rest must be digits only: "9" is
    // a laptop, while "9x" and "-9" fall back to mini.
    const std::pair<const char*, F> cases[] = {
        {"8", F::laptop}, {"9\n", F::laptop}, {" 10 ", F::laptop}, {"14", F::laptop},
        {"13", F::imac},  {"3", F::mini},     {"35", F::mini},     {"", F::mini},
        {"9x", F::mini},  {"-9", F::mini},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(formFactorOfChassisType(text), expected) << text;
    }
    TestFolder folder;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is read below.
    std::ofstream(folder.path() / "chassis_type") << "10\n";
    EXPECT_EQ(currentFormFactor(folder.path() / "chassis_type"), F::laptop);
    // A file that cannot be found gives the fallback kind, not an error.
    EXPECT_EQ(currentFormFactor(folder.path() / "missing"), F::mini);
}

TEST(DeviceArtwork, LayoutKeepsTheTileReadable) {
    struct Case {
        bool compact;
        double width, height;
        double tileWidth, tileHeight, radius;
    };
    // The first row works out as 106 × 0.9 = 95.4 high, 95.4 × 1.38 = 131.652 wide and 95.4 × 0.24
    // = 22.896 for the radius. In the second, 60 × 0.24 would be 14.4, so the radius is held at
    // 16. In the third, 300 × 0.84 = 252 high would ask for 347.76 across, so the width is capped
    // at 92.
    const Case cases[] = {
        {true, 152, 106, 131.652, 95.4, 22.896},  // the header: 1.38 h
        {false, 400, 20, 82.8, 60, 16},           // low: never below 60 high, radius 16
        {false, 100, 300, 92, 252, 60.48},        // narrow: 0.92 W
    };
    for (const auto& c : cases) {
        const auto l = deviceArtworkLayout(F::laptop, c.compact, c.width, c.height);
        EXPECT_NEAR(l.tileWidth, c.tileWidth, 1e-9);
        EXPECT_NEAR(l.tileHeight, c.tileHeight, 1e-9);
        EXPECT_NEAR(l.cornerRadius, c.radius, 1e-9);
        EXPECT_GT(l.glowHeight, l.tileHeight);
    }
    // The two layouts differ in kind and in the compact flag, so a mismatch in shadow or symbol
    // size may come from either.
    const auto mini = deviceArtworkLayout(F::mini, true, 152, 106);
    const auto imac = deviceArtworkLayout(F::imac, false, 152, 106);
    EXPECT_NEAR(mini.symbolMaxWidth, mini.tileWidth * 0.62, 1e-9);
    EXPECT_NEAR(mini.symbolMaxHeight, mini.tileHeight * 0.50, 1e-9);
    EXPECT_NEAR(imac.symbolMaxHeight, imac.tileHeight * 0.56, 1e-9);
    EXPECT_EQ(mini.shadowBlur, 12);
    EXPECT_EQ(imac.shadowBlur, 24);
    EXPECT_EQ(imac.borderWidth, 1.25);
}

}  // namespace
}  // namespace kx
