#pragma once
// X11InputCapture: the session screen's grabs on an X11 desktop.
//
// The keyboard grab is made on the toolkit's own connection, with owner events, so the grabbed
// keys still reach the window as ordinary key events. The pointer capture confines the pointer
// to the canvas (an input-only child window over it, as the grab's confinement) and hides it;
// a connection of its own reads the pointer's raw relative motion (XInput 2), which goes on
// while the confined pointer stands at an edge. Main thread.

#include <array>
#include <map>
#include <optional>
#include <utility>

#include "Vantorix_Viewer/core/input/InputCaptureControl.hpp"

struct _XDisplay;

namespace kx {

class X11InputCapture final : public DesktopInputGrabber {
  public:
    // display: the toolkit's connection; window: the top-level window holding the canvas.
    X11InputCapture(_XDisplay* display, unsigned long window);
    ~X11InputCapture() override;
    X11InputCapture(const X11InputCapture&) = delete;
    X11InputCapture& operator=(const X11InputCapture&) = delete;

    // The canvas in the window's coordinates (device pixels); an empty one counts as 1 × 1.
    void setCanvas(int x, int y, int width, int height);

    bool grabKeyboard() override;
    void releaseKeyboard() override;
    bool capturePointer() override;
    void releasePointer() override;

    // The raw-motion connection's descriptor, readable when motion waits; -1 when the server
    // has no XInput 2.
    int rawMotionDescriptor() const;
    // The pointer's relative motion since the last call (device units), summed.
    std::pair<double, double> takeRawMotion();

  private:
    void openRawConnection();
    bool sourceIsAbsolute(int sourceId);

    _XDisplay* display_;
    unsigned long window_;
    int canvas_[4] = {0, 0, 1, 1};
    unsigned long confine_ = 0;
    unsigned long blankCursor_ = 0;
    _XDisplay* raw_ = nullptr;
    int xiOpcode_ = -1;
    bool captured_ = false;
    // Devices that report positions, not movements: the last position of each.
    std::map<int, bool> absoluteSources_;
    std::map<int, std::array<std::optional<double>, 2>> lastAbsolute_;
};

}  // namespace kx
