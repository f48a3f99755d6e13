#pragma once
// HIDToEvdevKeyCode: the fixed table between USB HID keyboard-page usages (what keys are on the
// wire) and Linux evdev key codes (what the host injects; an X server's keycode is derived from
// it). Keys without a row are not carried at all: print screen, scroll lock, pause (70-72),
// application and power (101, 102), usages 112-223 and everything off the keyboard page.
//
// 111 rows; evdev 43 (backslash) serves both usage 49 and usage 50 (non-US hash), so the
// reverse direction has 110 entries and gives usage 49 for it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kx {

class HIDToEvdevKeyCode {
  public:
    struct Row {
        std::uint32_t usage;
        std::uint16_t keyCode;
    };

    // Names for frequently used usages; the raw value is the usage.
    enum class CommonHID : std::uint32_t {
        escape = 41,
        tab = 43,
        leftControl = 224,
        leftShift = 225,
        leftOption = 226,
        leftCommand = 227,
        upArrow = 82,
        downArrow = 81,
        leftArrow = 80,
        rightArrow = 79,
        deleteBackspace = 42,
        forwardDelete = 76,
        returnKey = 40,
        f1 = 58,
        f2 = 59,
        f3 = 60,
        f4 = 61,
        f5 = 62,
        f11 = 68,
        f12 = 69,
    };

    static constexpr std::size_t rowCount = 111;

    // The evdev code of a usage; none when the table has no row for it.
    static std::optional<std::uint16_t> evdevKeyCode(std::uint32_t usage);
    // The usage of an evdev code; none when no row has that code.
    static std::optional<std::uint32_t> hidUsage(std::uint16_t evdevKeyCode);
    // The named case of a usage; none for any other usage.
    static std::optional<CommonHID> commonHID(std::uint32_t usage);
    // The rows in ascending usage order.
    static const Row* rows();
};

}  // namespace kx
