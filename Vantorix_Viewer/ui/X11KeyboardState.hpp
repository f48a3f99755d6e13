#pragma once
// X11KeyboardState: the keyboard's lock state as the X server's keyboard extension holds it.
// The toolkit's key events never carry Caps Lock, so the input layer asks the server.

struct _XDisplay;

namespace kx {

class X11KeyboardState {
  public:
    // Whether Caps Lock is locked on the core keyboard; false without a display.
    static bool capsLockLocked(_XDisplay* display);
};

}  // namespace kx
