#include "input/HIDToEvdevKeyCode.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kx {
namespace {

using Table = HIDToEvdevKeyCode;

TEST(HIDToEvdevKeyCode, CoversExactlyTheCarriedUsagesInAscendingOrder) {
    std::set<std::uint32_t> expected;
    for (std::uint32_t u = 4; u <= 69; ++u) expected.insert(u);
    for (std::uint32_t u = 73; u <= 100; ++u) expected.insert(u);
    for (std::uint32_t u = 103; u <= 111; ++u) expected.insert(u);
    for (std::uint32_t u = 224; u <= 231; ++u) expected.insert(u);
    ASSERT_EQ(expected.size(), Table::rowCount);

    std::set<std::uint32_t> seen;
    std::set<std::uint16_t> codes;
    for (std::size_t i = 0; i < Table::rowCount; ++i) {
        const auto& row = Table::rows()[i];
        if (i > 0) EXPECT_LT(Table::rows()[i - 1].usage, row.usage);
        seen.insert(row.usage);
        codes.insert(row.keyCode);
        // Both directions agree for every row; only backslash is shared.
        EXPECT_EQ(Table::evdevKeyCode(row.usage), row.keyCode);
        const auto back = Table::hidUsage(row.keyCode);
        ASSERT_TRUE(back);
        EXPECT_EQ(Table::evdevKeyCode(*back), row.keyCode);
        if (row.keyCode != 43) EXPECT_EQ(*back, row.usage);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(codes.size(), 110u);
    for (std::uint32_t u = 0; u < 300; ++u) {
        EXPECT_EQ(Table::evdevKeyCode(u).has_value(), expected.count(u) == 1) << u;
    }
}

TEST(HIDToEvdevKeyCode, KnownKeysBothWays) {
    struct Case {
        std::uint32_t usage;
        std::uint16_t evdev;
    };
    // a, z, 1, 0, return, escape, backspace, space, F1, F12, up, keypad 0, non-US backslash,
    // F20, the eight modifiers.
    const Case cases[] = {{4, 30},   {29, 44},   {30, 2},    {39, 11},  {40, 28},  {41, 1},
                          {42, 14},  {44, 57},   {58, 59},   {69, 88},  {82, 103}, {98, 82},
                          {100, 86}, {111, 190}, {224, 29},  {225, 42}, {226, 56}, {227, 125},
                          {228, 97}, {229, 54},  {230, 100}, {231, 126}};
    for (const Case& c : cases) {
        EXPECT_EQ(Table::evdevKeyCode(c.usage), c.evdev) << c.usage;
        EXPECT_EQ(Table::hidUsage(c.evdev), c.usage) << c.evdev;
    }
    // Backslash and non-US hash share a key; the reverse gives backslash.
    EXPECT_EQ(Table::evdevKeyCode(49), 43);
    EXPECT_EQ(Table::evdevKeyCode(50), 43);
    EXPECT_EQ(Table::hidUsage(43), 49u);
}

TEST(HIDToEvdevKeyCode, KeysWithoutARow) {
    for (std::uint32_t usage : {0u, 3u, 70u, 71u, 72u, 101u, 102u, 112u, 223u, 232u, 0x10004u}) {
        EXPECT_FALSE(Table::evdevKeyCode(usage)) << usage;
    }
    // Print screen, power, the function key, a code beyond the table.
    for (std::uint16_t code : {0, 99, 116, 464, 0xFFFF})
        EXPECT_FALSE(Table::hidUsage(code)) << code;
}

TEST(HIDToEvdevKeyCode, CommonHIDRawValues) {
    EXPECT_EQ(Table::commonHID(42), Table::CommonHID::deleteBackspace);
    EXPECT_EQ(Table::commonHID(40), Table::CommonHID::returnKey);
    EXPECT_EQ(Table::commonHID(69), Table::CommonHID::f12);
    EXPECT_FALSE(Table::commonHID(44));
    EXPECT_FALSE(Table::commonHID(63));
    int named = 0;
    for (std::uint32_t u = 0; u < 300; ++u) {
        if (auto c = Table::commonHID(u)) {
            ++named;
            EXPECT_EQ(static_cast<std::uint32_t>(*c), u);
            EXPECT_TRUE(Table::evdevKeyCode(u));
        }
    }
    EXPECT_EQ(named, 20);
}

}  // namespace
}  // namespace kx
