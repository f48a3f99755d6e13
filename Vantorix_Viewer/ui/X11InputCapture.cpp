/*
 * Holds the keyboard and pointer grabs on the toolkit's connection and reads raw motion on a
 * second one. capturePointer() maps the confining window, takes the grab, then selects raw events;
 * releasePointer() undoes this but keeps the window, cursor and second connection for the next
 * capture. The caller watches rawMotionDescriptor() and collects the sum with takeRawMotion().
 */
#include "Vantorix_Viewer/ui/X11InputCapture.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>

namespace kx {

X11InputCapture::X11InputCapture(_XDisplay* display, unsigned long window)
    : display_(display), window_(window) {}

// The grab is released first, while both connections and the confining window still exist. Only
// the raw connection is closed here; the other belongs to the toolkit.
X11InputCapture::~X11InputCapture() {
    if (captured_) releasePointer();
    if (confine_) XDestroyWindow(display_, confine_);
    if (blankCursor_) XFreeCursor(display_, blankCursor_);
    if (display_) XFlush(display_);
    if (raw_) XCloseDisplay(raw_);
}

void X11InputCapture::setCanvas(int x, int y, int width, int height) {
    canvas_[0] = x;
    canvas_[1] = y;
    canvas_[2] = std::max(width, 1);
    canvas_[3] = std::max(height, 1);
    // The window may be confining the pointer right now, so a canvas change is applied to it at
    // once rather than at the next capture.
    if (confine_) {
        XMoveResizeWindow(display_, confine_, canvas_[0], canvas_[1],
                          static_cast<unsigned>(canvas_[2]), static_cast<unsigned>(canvas_[3]));
        XFlush(display_);
    }
}

bool X11InputCapture::grabKeyboard() {
    if (!display_ || !window_) return false;
    return XGrabKeyboard(display_, window_, True, GrabModeAsync, GrabModeAsync, CurrentTime) ==
           GrabSuccess;
}

void X11InputCapture::releaseKeyboard() {
    if (!display_) return;
    XUngrabKeyboard(display_, CurrentTime);
    // Let go once this returns: another program may grab right after.
    XSync(display_, False);
}

bool X11InputCapture::capturePointer() {
    if (!display_ || !window_) return false;
    if (!confine_) {
        XSetWindowAttributes attributes{};
        // Input-only, so it draws nothing over the canvas. It is made once and afterwards only
        // mapped and unmapped.
        confine_ =
            XCreateWindow(display_, window_, canvas_[0], canvas_[1],
                          static_cast<unsigned>(canvas_[2]), static_cast<unsigned>(canvas_[3]), 0,
                          CopyFromParent, InputOnly, CopyFromParent, 0, &attributes);
    }
    if (!blankCursor_) {
        // A single zero bit serves as both shape and mask, which leaves a cursor with no visible
        // pixel.
        const char empty = 0;
        const Pixmap bitmap = XCreateBitmapFromData(display_, window_, &empty, 1, 1);
        XColor black{};
        blankCursor_ = XCreatePixmapCursor(display_, bitmap, bitmap, &black, &black, 0, 0);
        XFreePixmap(display_, bitmap);
    }
    // The server refuses a grab whose confining window is not viewable, so mapping comes first; a
    // failed grab unmaps it again.
    XMapWindow(display_, confine_);
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    if (XGrabPointer(display_, window_, True, mask, GrabModeAsync, GrabModeAsync, confine_,
                     blankCursor_, CurrentTime) != GrabSuccess) {
        XUnmapWindow(display_, confine_);
        XFlush(display_);
        return false;
    }
    openRawConnection();
    // Raw motion is optional: without it the capture still succeeds, and takeRawMotion() returns
    // zeros.
    if (raw_ && xiOpcode_ >= 0) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XIEventMask selection{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(raw_, DefaultRootWindow(raw_), &selection, 1);
        XSync(raw_, False);
        takeRawMotion();  // what came before the capture is not the capture's
    }
    captured_ = true;
    return true;
}

void X11InputCapture::releasePointer() {
    captured_ = false;
    if (raw_ && xiOpcode_ >= 0) {
        // An empty mask deselects the raw events, so they do not pile up on the connection between
        // captures.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask selection{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(raw_, DefaultRootWindow(raw_), &selection, 1);
        XFlush(raw_);
    }
    // Forgets the positions, so the next capture does not count the distance moved in between as
    // one jump.
    lastAbsolute_.clear();
    if (!display_) return;
    XUngrabPointer(display_, CurrentTime);
    if (confine_) XUnmapWindow(display_, confine_);
    XSync(display_, False);
}

void X11InputCapture::openRawConnection() {
    if (raw_) return;
    raw_ = XOpenDisplay(DisplayString(display_));
    if (!raw_) return;
    int event = 0;
    int error = 0;
    // From 2.1 on, raw events reach a client also while another one grabs the pointer.
    int major = 2;
    // The version variables carry the requested 2.2 in and the server's answer out.
    int minor = 2;
    if (!XQueryExtension(raw_, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(raw_, &major, &minor) != Success || (major == 2 && minor < 1)) {
        // The connection stays open but marked unusable, so later captures do not probe the server
        // again.
        xiOpcode_ = -1;
    }
}

int X11InputCapture::rawMotionDescriptor() const {
    return raw_ && xiOpcode_ >= 0 ? ConnectionNumber(raw_) : -1;
}

// Asks the server once for each device and remembers the answer. Only axes 0 and 1 matter; an
// absolute scroll or pressure axis does not make a device absolute.
bool X11InputCapture::sourceIsAbsolute(int sourceId) {
    if (auto known = absoluteSources_.find(sourceId); known != absoluteSources_.end())
        return known->second;
    bool absolute = false;
    int count = 0;
    if (XIDeviceInfo* info = XIQueryDevice(raw_, sourceId, &count)) {
        for (int c = 0; count > 0 && c < info->num_classes; ++c) {
            if (info->classes[c]->type != XIValuatorClass) continue;
            const auto* axis = reinterpret_cast<const XIValuatorClassInfo*>(info->classes[c]);
            if (axis->number <= 1 && axis->mode == XIModeAbsolute) absolute = true;
        }
        XIFreeDeviceInfo(info);
    }
    absoluteSources_[sourceId] = absolute;
    return absolute;
}

std::pair<double, double> X11InputCapture::takeRawMotion() {
    double dx = 0;
    double dy = 0;
    if (!raw_ || xiOpcode_ < 0) return {dx, dy};
    while (XPending(raw_) > 0) {
        XEvent event;
        XNextEvent(raw_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        // The order of the tests matters: the event data is fetched only for this extension's
        // events, and each successful fetch is paired with the XFreeEventData() below.
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ ||
            !XGetEventData(raw_, cookie)) {
            continue;
        }
        if (cookie->evtype == XI_RawMotion && captured_) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            const bool absolute = sourceIsAbsolute(raw->sourceid);
            const double* value = raw->raw_values;
            for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
                if (!XIMaskIsSet(raw->valuators.mask, axis)) continue;
                // Values are packed: only axes set in the mask have one, so the pointer advances
                // only for those. With axis 1 alone set, the first value is the vertical one.
                double delta = *value++;
                if (absolute) {
                    // A device's first position is where it starts, not a movement.
                    std::optional<double>& previous = lastAbsolute_[raw->sourceid][axis];
                    const double position = delta;
                    // Positions 100, 130 and 125 give 0, 30 and -5, so the sum for that axis is
                    // 25.
                    delta = previous ? position - *previous : 0;
                    previous = position;
                }
                (axis == 0 ? dx : dy) += delta;
            }
        }
        XFreeEventData(raw_, cookie);
    }
    return {dx, dy};
}

}  // namespace kx
