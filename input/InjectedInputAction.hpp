#pragma once
// InjectedInputAction: one thing a HostInputSink performs on the shared display. Positions are
// global points (already clamped into the display); key codes are Linux evdev codes.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/InputChannelMessage.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct MouseMoveAction {
    double x = 0;
    double y = 0;
    std::optional<MouseButton> draggedButton;  // held during the move; none for a plain move
    bool operator==(const MouseMoveAction&) const = default;
};

struct MouseButtonAction {
    MouseButton button{};
    bool down = false;
    double x = 0;
    double y = 0;
    std::int64_t clicks = 1;  // at least 1
    bool operator==(const MouseButtonAction&) const = default;
};

struct ScrollAction {
    double dx = 0;  // as the viewer sent them
    double dy = 0;
    ScrollUnit unit{};
    ScrollPhase phase{};
    double x = 0;
    double y = 0;
    bool operator==(const ScrollAction&) const = default;
};

struct KeyAction {
    std::uint16_t keyCode = 0;  // evdev
    bool down = false;
    ModifiersMessage modifiers;  // the modifier state that goes with this key
    bool operator==(const KeyAction&) const = default;
};

// Text to type: at most maxChunkUnits UTF-16 units, never a split surrogate pair. Control
// characters are gone except U+000D (Return) and U+0009 (Tab).
struct UnicodeChunkAction {
    std::vector<std::uint16_t> utf16;
    bool operator==(const UnicodeChunkAction&) const = default;
};

using InjectedInputAction =
    std::variant<MouseMoveAction, MouseButtonAction, ScrollAction, KeyAction, UnicodeChunkAction>;

}  // namespace kx
