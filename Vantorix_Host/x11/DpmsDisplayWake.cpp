/*
 * Asks the X server for its DPMS state over a connection opened and closed within each query, and
 * turns to the wrapped object when no power saving is found.
 */
#include "Vantorix_Host/x11/DpmsDisplayWake.hpp"

// After every other header: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

namespace kx {

DpmsDisplayWake::DpmsDisplayWake(DisplayWake& inner, std::string displayName)
    : inner_(inner), displayName_(std::move(displayName)) {}

bool DpmsDisplayWake::displayAsleep() {
    return powerSaving(displayName_) || inner_.displayAsleep();
}

bool DpmsDisplayWake::powerSaving(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) return false;
    int event = 0, error = 0;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    // The order matters: DPMS is queried only once the extension is known to exist, and the level
    // counts only while DPMS is enabled.
    const bool saving = DPMSQueryExtension(display, &event, &error) && DPMSCapable(display) &&
                        DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn;
    XCloseDisplay(display);
    return saving;
}

}  // namespace kx
