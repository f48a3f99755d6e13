#include "input/HIDToEvdevKeyCode.hpp"

#include <array>
#include <unordered_map>

namespace kx {

namespace {

using Row = HIDToEvdevKeyCode::Row;

constexpr std::array<Row, HIDToEvdevKeyCode::rowCount> kRows{{
    // Letters a-z.
    {4, 30},
    {5, 48},
    {6, 46},
    {7, 32},
    {8, 18},
    {9, 33},
    {10, 34},
    {11, 35},
    {12, 23},
    {13, 36},
    {14, 37},
    {15, 38},
    {16, 50},
    {17, 49},
    {18, 24},
    {19, 25},
    {20, 16},
    {21, 19},
    {22, 31},
    {23, 20},
    {24, 22},
    {25, 47},
    {26, 17},
    {27, 45},
    {28, 21},
    {29, 44},
    // Digits 1-9, 0.
    {30, 2},
    {31, 3},
    {32, 4},
    {33, 5},
    {34, 6},
    {35, 7},
    {36, 8},
    {37, 9},
    {38, 10},
    {39, 11},
    // Return, escape, backspace, tab, space, punctuation, caps lock.
    {40, 28},
    {41, 1},
    {42, 14},
    {43, 15},
    {44, 57},
    {45, 12},
    {46, 13},
    {47, 26},
    {48, 27},
    {49, 43},
    {50, 43},
    {51, 39},
    {52, 40},
    {53, 41},
    {54, 51},
    {55, 52},
    {56, 53},
    {57, 58},
    // F1-F12.
    {58, 59},
    {59, 60},
    {60, 61},
    {61, 62},
    {62, 63},
    {63, 64},
    {64, 65},
    {65, 66},
    {66, 67},
    {67, 68},
    {68, 87},
    {69, 88},
    // Insert, home, page up, delete, end, page down, arrows.
    {73, 110},
    {74, 102},
    {75, 104},
    {76, 111},
    {77, 107},
    {78, 109},
    {79, 106},
    {80, 105},
    {81, 108},
    {82, 103},
    // Num lock and the keypad, then the non-US backslash key.
    {83, 69},
    {84, 98},
    {85, 55},
    {86, 74},
    {87, 78},
    {88, 96},
    {89, 79},
    {90, 80},
    {91, 81},
    {92, 75},
    {93, 76},
    {94, 77},
    {95, 71},
    {96, 72},
    {97, 73},
    {98, 82},
    {99, 83},
    {100, 86},
    // Keypad equals, F13-F20.
    {103, 117},
    {104, 183},
    {105, 184},
    {106, 185},
    {107, 186},
    {108, 187},
    {109, 188},
    {110, 189},
    {111, 190},
    // Left control, shift, alt, super; right control, shift, alt, super.
    {224, 29},
    {225, 42},
    {226, 56},
    {227, 125},
    {228, 97},
    {229, 54},
    {230, 100},
    {231, 126},
}};

struct Maps {
    std::unordered_map<std::uint32_t, std::uint16_t> forward;
    std::unordered_map<std::uint16_t, std::uint32_t> reverse;
};

// Built once on first use (a function-local static is initialised exactly once even under
// concurrent first calls) and only read afterwards.
const Maps& maps() {
    static const Maps built = [] {
        Maps m;
        for (const Row& row : kRows) m.forward.emplace(row.usage, row.keyCode);
        for (const Row& row : kRows) m.reverse.emplace(row.keyCode, row.usage);  // first wins
        return m;
    }();
    return built;
}

}  // namespace

std::optional<std::uint16_t> HIDToEvdevKeyCode::evdevKeyCode(std::uint32_t usage) {
    const auto& forward = maps().forward;
    if (auto it = forward.find(usage); it != forward.end()) return it->second;
    return std::nullopt;
}

std::optional<std::uint32_t> HIDToEvdevKeyCode::hidUsage(std::uint16_t evdevKeyCode) {
    const auto& reverse = maps().reverse;
    if (auto it = reverse.find(evdevKeyCode); it != reverse.end()) return it->second;
    return std::nullopt;
}

std::optional<HIDToEvdevKeyCode::CommonHID> HIDToEvdevKeyCode::commonHID(std::uint32_t usage) {
    switch (static_cast<CommonHID>(usage)) {
        case CommonHID::escape:
        case CommonHID::tab:
        case CommonHID::leftControl:
        case CommonHID::leftShift:
        case CommonHID::leftOption:
        case CommonHID::leftCommand:
        case CommonHID::upArrow:
        case CommonHID::downArrow:
        case CommonHID::leftArrow:
        case CommonHID::rightArrow:
        case CommonHID::deleteBackspace:
        case CommonHID::forwardDelete:
        case CommonHID::returnKey:
        case CommonHID::f1:
        case CommonHID::f2:
        case CommonHID::f3:
        case CommonHID::f4:
        case CommonHID::f5:
        case CommonHID::f11:
        case CommonHID::f12:
            return static_cast<CommonHID>(usage);
    }
    return std::nullopt;
}

const HIDToEvdevKeyCode::Row* HIDToEvdevKeyCode::rows() {
    return kRows.data();
}

}  // namespace kx
