#pragma once
// X11Keyboard: what the input module asks of the X server's keyboard map, on one connection:
// the X keycode of an evdev key (by XKB key name, else evdev + 8), the keysym a key gives at
// the current group and modifiers, and the layout key that types a keysym. Not thread-safe:
// used only on the thread that owns the connection.

#include <cstdint>
#include <optional>
#include <unordered_map>

struct _XDisplay;

namespace kx {

class X11Keyboard {
  public:
    explicit X11Keyboard(_XDisplay* display);

    // The X keycode of an evdev code; none when the server has no such key.
    std::optional<unsigned> xKeycode(std::uint16_t evdevCode) const;
    // The keysym of the key under the server's current group and modifier state (0: none).
    unsigned long keysymAtCurrentLevel(unsigned keycode) const;

    struct LayoutKey {
        unsigned keycode = 0;
        bool shift = false;  // press Shift with it (the locked modifiers are taken as they are)
    };
    // A key of the current group that types the keysym, with or without Shift, given the
    // modifiers locked now (Caps Lock included). None when the layout has no such key.
    std::optional<LayoutKey> findLayoutKey(unsigned long keysym) const;
    // The keycode that gives keysym at its first level in any group (for Shift, Return,
    // BackSpace, Tab, Control); none when the map has none.
    std::optional<unsigned> keycodeForKeysym(unsigned long keysym) const;

    // Keysyms that must never be injected: console switches, server termination, grab
    // breaking, power, sleep, suspend, hibernate and log-off.
    static bool isForbiddenKeysym(unsigned long keysym);
    // The keysym that stands for a code point (Latin-1 keysyms where they exist).
    static unsigned long keysymForCodePoint(char32_t codePoint);
    // The code point a keysym types, 0 when none (Latin-1 and Unicode keysyms, Return, Tab).
    static char32_t codePointOfKeysym(unsigned long keysym);

  private:
    _XDisplay* display_;
    int minKeycode_ = 8;
    int maxKeycode_ = 255;
    std::unordered_map<std::uint16_t, unsigned> byName_;
};

}  // namespace kx
