/*
 * Asks the X server through Xkb for the Caps Lock state and for key repeat without releases.
 */
#include "Vantorix_Viewer/ui/X11KeyboardState.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kx {

bool X11KeyboardState::capsLockLocked(_XDisplay* display) {
    if (!display) return false;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    // Tests the locked modifiers alone, not those merely held or latched.
    return (state.locked_mods & LockMask) != 0;
}

void X11KeyboardState::repeatAsPressesOnly(_XDisplay* display) {
    if (!display) return;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
}

}  // namespace kx
