#pragma once
// InputCaptureControl: when the session screen takes this machine's keyboard and pointer. The
// keyboard grab sends desktop shortcuts (Alt+Tab, Super) to the remote side; in trackpad mode
// the pointer is also captured (hidden, confined to the canvas, moved by its raw motion). Both
// are held only while the session is live, input is enabled and allowed, and the canvas has
// focus in the active, shown window; they go at once when any of that ends.
//
// The release chord gives both back until the next click into the canvas: Control and Alt
// pressed together and released again with no other key between. Main thread.

#include <cstdint>
#include <optional>

namespace kx {

// The desktop's grabs; each take answers whether the desktop granted it.
class DesktopInputGrabber {
  public:
    virtual ~DesktopInputGrabber() = default;
    virtual bool grabKeyboard() = 0;
    virtual void releaseKeyboard() = 0;
    virtual bool capturePointer() = 0;
    virtual void releasePointer() = 0;
};

struct InputCaptureConditions {
    bool sessionLive = false;
    bool inputEnabled = false;  // no panel, dialog, overlay or lock, and input allowed
    bool canvasFocused = false;
    bool windowActive = false;
    bool windowShown = false;  // neither hidden nor minimised
    bool relativePointer = false;
    bool operator==(const InputCaptureConditions&) const = default;
};

class InputCaptureControl {
  public:
    explicit InputCaptureControl(DesktopInputGrabber& grabber) : grabber_(grabber) {}
    ~InputCaptureControl();
    InputCaptureControl(const InputCaptureControl&) = delete;
    InputCaptureControl& operator=(const InputCaptureControl&) = delete;

    // Takes or lets go of the grabs for the new conditions; a refused grab is tried again on
    // the next change or click.
    void update(const InputCaptureConditions& conditions);
    // A click into the canvas: the chord's release ends.
    void canvasClicked();
    // A key press or release (its HID usage when it has one) with Control and Alt as they are
    // after it. True when it completed the release chord, which has then let go of the grabs.
    bool keyEvent(std::optional<std::uint32_t> usage, bool down, bool controlAfter, bool altAfter);

    bool keyboardGrabbed() const { return keyboard_; }
    bool pointerCaptured() const { return pointer_; }
    bool releasedByChord() const { return releasedByChord_; }
    // Whether the conditions (and no chord) ask for the keyboard grab.
    bool wantsCapture() const;

  private:
    void apply();

    DesktopInputGrabber& grabber_;
    InputCaptureConditions conditions_;
    bool keyboard_ = false;
    bool pointer_ = false;
    bool releasedByChord_ = false;
    bool chordHeld_ = false;     // Control and Alt were down together
    bool chordSpoiled_ = false;  // another key came while Control or Alt was down
};

}  // namespace kx
