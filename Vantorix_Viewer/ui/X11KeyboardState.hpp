#pragma once
// X11KeyboardState: the keyboard's lock state as the X server's keyboard extension holds it,
// and how the server repeats a held key to this program. The toolkit's key events never carry
// Caps Lock, so the input layer asks the server.

struct _XDisplay;

namespace kx {

class X11KeyboardState {
  public:
    // Whether Caps Lock is locked on the core keyboard; false without a display.
    static bool capsLockLocked(_XDisplay* display);
    // Asks the server to repeat a held key as presses alone, without a release before each.
    // The toolkit tells a repeated release from a real one only by the press queued behind it,
    // which under load may not have been read yet: the remote then saw the key go up mid-hold.
    static void repeatAsPressesOnly(_XDisplay* display);
};

}  // namespace kx
