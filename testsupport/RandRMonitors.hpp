#pragma once
// Adds a RandR monitor to a test's X server (the server keeps it until it is deleted): for
// tests of what follows the screen's monitors. Include after the other headers: the X headers'
// macros clash with many names.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace kx::testing {

// The monitor's name atom, for XRRDeleteMonitor.
inline Atom addRandRMonitor(Display* display, const char* name, int x, int y, int w, int h) {
    XRRMonitorInfo* m = XRRAllocateMonitor(display, 0);
    m->name = XInternAtom(display, name, False);
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    m->mwidth = w / 4;
    m->mheight = h / 4;
    XRRSetMonitor(display, DefaultRootWindow(display), m);
    const Atom atom = m->name;
    XRRFreeMonitors(m);
    XSync(display, False);
    return atom;
}

}  // namespace kx::testing
