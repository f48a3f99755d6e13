#include "input/LockScreenPasswordTypingPlan.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

using Kind = LockScreenTypingStep::Kind;

std::vector<std::size_t> characterSizes(std::string_view password) {
    std::vector<std::size_t> out;
    for (const auto& c : LockScreenPasswordTypingPlan::characters(password))
        out.push_back(c.size());
    return out;
}

TEST(LockScreenPasswordTypingPlan, StepsAroundTheCharacters) {
    EXPECT_TRUE(LockScreenPasswordTypingPlan::steps("").empty());
    const auto steps = LockScreenPasswordTypingPlan::steps("x");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].kind, Kind::wakeModifierTap);
    EXPECT_EQ(steps[1].kind, Kind::selectAllAndDelete);
    EXPECT_EQ(steps[2].kind, Kind::unicodeCharacter);
    EXPECT_EQ(steps[2].utf16, SecretUnits{'x'});
    EXPECT_EQ(steps[3].kind, Kind::pressReturn);
}

TEST(LockScreenPasswordTypingPlan, OneStepPerUserPerceivedCharacter) {
    struct Case {
        const char* password;
        std::vector<std::size_t> sizes;  // UTF-16 units per character
    };
    const Case cases[] = {
        {"ab", {1, 1}},
        {"e\xcc\x81x", {2, 1}},                     // e + combining acute, x
        {"\xf0\x9f\x98\x80", {2}},                  // one astral character: a surrogate pair
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", {4}},  // thumbs up with a skin tone
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", {5}},         // man ZWJ woman
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab", {4, 2}},  // a flag, then a lone half
        {"\xcc\x81"
         "a",
         {1, 1}},  // a leading mark stands alone
        {"a\xff"
         "b",
         {1, 1}},  // a malformed byte is left out
    };
    for (const Case& c : cases) EXPECT_EQ(characterSizes(c.password), c.sizes) << c.password;
}

}  // namespace
}  // namespace kx
