#pragma once
// InputChannelMessage: the messages of the "input" data channel (viewer to host, ordered and
// reliable): mouse buttons, scroll steps, keys, the modifier state, typed text, release-all.
// Every payload field is required.

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

#include "protocol/KindFamily.hpp"
#include "protocol/RequiredGrant.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// A button press or release at a pointer position (fractions of the picture, as in "pm").
struct MouseButtonMessage {
    MouseButton b{};
    bool down = false;
    double x = 0;
    double y = 0;
    std::int64_t clicks = 0;  // 2 for the second press of a double click; below 2 means 1

    static constexpr auto jsonFields() {
        using M = MouseButtonMessage;
        return std::tuple{json::field("b", &M::b), json::field("down", &M::down),
                          json::field("x", &M::x), json::field("y", &M::y),
                          json::field("clicks", &M::clicks)};
    }
    bool operator==(const MouseButtonMessage&) const = default;
};

// One scroll step at a pointer position; deltas in the unit of "unit".
struct ScrollMessage {
    double dx = 0;
    double dy = 0;
    ScrollUnit unit{};
    ScrollPhase phase{};
    double x = 0;
    double y = 0;

    static constexpr auto jsonFields() {
        using M = ScrollMessage;
        return std::tuple{json::field("dx", &M::dx),     json::field("dy", &M::dy),
                          json::field("unit", &M::unit), json::field("phase", &M::phase),
                          json::field("x", &M::x),       json::field("y", &M::y)};
    }
    bool operator==(const ScrollMessage&) const = default;
};

// A key as a USB HID usage of the keyboard page (4 is A, 224-231 the modifier keys).
struct KeyMessage {
    std::uint32_t hid = 0;
    bool down = false;

    static constexpr auto jsonFields() {
        using M = KeyMessage;
        return std::tuple{json::field("hid", &M::hid), json::field("down", &M::down)};
    }
    bool operator==(const KeyMessage&) const = default;
};

// The complete state of the modifier keys, not a change.
struct ModifiersMessage {
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;
    bool capsLock = false;
    bool fn = false;

    static constexpr auto jsonFields() {
        using M = ModifiersMessage;
        return std::tuple{
            json::field("shift", &M::shift),       json::field("control", &M::control),
            json::field("option", &M::option),     json::field("command", &M::command),
            json::field("capsLock", &M::capsLock), json::field("fn", &M::fn)};
    }
    bool operator==(const ModifiersMessage&) const = default;
};

// Text to type, any Unicode.
struct TextInputMessage {
    std::string s;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("s", &TextInputMessage::s)};
    }
    bool operator==(const TextInputMessage&) const = default;
};

// "releaseAll" has no payload: its object holds "t" alone.
struct ReleaseAllInput {
    static constexpr auto jsonFields() { return std::tuple{}; }
    bool operator==(const ReleaseAllInput&) const = default;
};

enum class InputChannelKind { btn, scroll, key, mods, text, releaseAll };
template <>
struct WireEnum<InputChannelKind> {
    static constexpr std::string_view name = "InputChannelMessage.Kind";
    using K = InputChannelKind;
    static constexpr auto cases = std::to_array<WireCase<K>>({
        {K::btn, "btn"},
        {K::scroll, "scroll"},
        {K::key, "key"},
        {K::mods, "mods"},
        {K::text, "text"},
        {K::releaseAll, "releaseAll"},
    });
};

class InputChannelMessage
    : public KindFamily<
          InputChannelMessage,
          EnumKindTable<InputChannelKind,
                        std::variant<MouseButtonMessage, ScrollMessage, KeyMessage,
                                     ModifiersMessage, TextInputMessage, ReleaseAllInput>>,
          InputChannelKind, "InputChannelMessage.DecodeError"> {
  public:
    using KindFamily::KindFamily;
    // {"t": kind, ...the payload's own keys}.
    static constexpr KindLayout jsonLayout = KindLayout::flat;
    static constexpr std::string_view jsonKindKey = "t";
    static InputChannelMessage btn(MouseButtonMessage m) { return make<Kind::btn>(m); }
    static InputChannelMessage scroll(ScrollMessage m) { return make<Kind::scroll>(m); }
    static InputChannelMessage key(KeyMessage m) { return make<Kind::key>(m); }
    static InputChannelMessage mods(ModifiersMessage m) { return make<Kind::mods>(m); }
    static InputChannelMessage text(TextInputMessage m) { return make<Kind::text>(std::move(m)); }
    static InputChannelMessage releaseAll() { return make<Kind::releaseAll>({}); }

    // The host reads the channel at all only with access "control".
    static constexpr RequiredGrant grantToRead = RequiredGrant::control;
    // What the viewer needs to send a kind: release-all goes out in every session.
    static constexpr RequiredGrant grantToSend(Kind kind) {
        return kind == Kind::releaseAll ? RequiredGrant::none : RequiredGrant::control;
    }
};

}  // namespace kx
