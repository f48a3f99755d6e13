#pragma once
// LockScreenInjector: types a login password into the X11 screen locker, on a connection of
// its own (no shared state with the input sink). The plan: tap Shift to wake the display,
// Control+A and BackSpace to clear the field, each character, Return, with pauses between.
//
// Safety:
// - after the wake tap (a Shift tap, which types nothing) another client must hold the
//   keyboard grab, as a screen locker does, within 1 s, and again before every later step
//   (probed with XGrabKeyboard; if the probe gets the grab it lets go at once and typing
//   stops). Without it nothing is typed, so a password never lands in an ordinary window.
// - characters the current layout group has are typed on their layout keys (Shift as the
//   locked modifiers require); only the rest use spare keycodes, given back after Return, so
//   the keymap other clients see shows as little of the password as possible.
// - select-all, BackSpace, Return and Shift are found by keysym, not by key position.
// - the password stays in wiped buffers and is never written anywhere.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "input/ScreenLockState.hpp"

namespace kx {

class LockScreenInjector {
  public:
    struct Options {
        std::string displayName;  // empty: $DISPLAY
        // Where spare keycodes lent for the password are listed while they carry symbols;
        // empty: beside the input sink's file, with "-unlock" added.
        std::filesystem::path spareKeycodeStateFile;
        // Waits ms, returning early when cancelled; the default sleeps in short slices.
        std::function<void(std::int64_t)> pause;
        // True once the caller gave up; checked before every step and after every pause.
        std::function<bool()> cancelled;
    };

    // The lock state now (see ScreenLockProbe); any thread.
    static ScreenLockState screenLockState() { return ScreenLockProbe::current(); }
    // True only when the session is known to be locked.
    static bool isScreenLocked() { return screenLockState() == ScreenLockState::locked; }

    // True when every step was carried out; false when there was nothing to type, the display
    // could not be opened, no locker holds the keyboard, or shouldContinue or cancellation
    // stopped it. perCharacterDelayMs must not be negative. Blocks the calling thread for the
    // whole sequence (at least 185 ms plus the per-character delays): run it off the main loop.
    static bool typePassword(std::string_view password, std::int64_t perCharacterDelayMs,
                             const std::function<bool()>& shouldContinue, Options options);

    static constexpr std::int64_t kWakePauseMs = 80, kSelectAllPauseMs = 25, kDeletePauseMs = 45,
                                  kBeforeReturnPauseMs = 35, kGrabWaitMs = 1000;
};

}  // namespace kx
