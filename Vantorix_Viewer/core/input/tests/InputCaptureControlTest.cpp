/*
 * Checks the grab logic against a fake desktop that logs each call in order. The tests drive the
 * control through its public methods and compare the whole log, so a superfluous take or release
 * fails as surely as one that does not come. Between them they cover the conditions, the pointer
 * capture with its retry, the release chord and destruction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vantorix_Viewer/core/input/InputCaptureControl.hpp"

namespace kx {
namespace {

// Records the desktop calls; a take may be refused.
struct FakeGrabber final : DesktopInputGrabber {
    bool grabKeyboard() override {
        // A refused take is logged under its own name, so the log tells an attempt from a grant.
        calls.push_back(refuse ? "keyboard refused" : "keyboard");
        return !refuse;
    }
    void releaseKeyboard() override { calls.push_back("keyboard off"); }
    bool capturePointer() override {
        calls.push_back(refuse ? "pointer refused" : "pointer");
        return !refuse;
    }
    void releasePointer() override { calls.push_back("pointer off"); }
    bool refuse = false;
    std::vector<std::string> calls;
};

// relativePointer stays false, so these conditions ask for the keyboard without the pointer.
constexpr InputCaptureConditions engaged{.sessionLive = true,
                                         .inputEnabled = true,
                                         .canvasFocused = true,
                                         .windowActive = true,
                                         .windowShown = true};
constexpr std::uint32_t leftControl = 224, leftAlt = 226, rightAlt = 230, letterT = 23;

TEST(InputCaptureControl, HeldOnlyWhileEveryConditionHoldsAndLetGoAtOnce) {
    struct Case {
        const char* what;
        bool InputCaptureConditions::*field;
    };
    // Each row names one condition by member pointer, so the same steps run with just that one
    // switched off.
    const Case cases[] = {
        {"liveness ends", &InputCaptureConditions::sessionLive},
        {"a panel, dialog, overlay or lock", &InputCaptureConditions::inputEnabled},
        {"focus moves off the canvas", &InputCaptureConditions::canvasFocused},
        {"the window is deactivated", &InputCaptureConditions::windowActive},
        {"the window is minimised", &InputCaptureConditions::windowShown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGrabber desktop;
        InputCaptureControl control(desktop);
        InputCaptureConditions off = engaged;
        off.*c.field = false;
        control.update(off);
        // Four of the five conditions are not enough: the grabber is not called at all.
        EXPECT_TRUE(desktop.calls.empty());
        control.update(engaged);
        control.update(engaged);  // no second take
        control.update(off);
        EXPECT_EQ(desktop.calls, (std::vector<std::string>{"keyboard", "keyboard off"}));
        EXPECT_FALSE(control.keyboardGrabbed());
    }
}

TEST(InputCaptureControl, TrackpadModeAlsoCapturesThePointerAndARefusalIsRetried) {
    FakeGrabber desktop;
    InputCaptureControl control(desktop);
    InputCaptureConditions trackpad = engaged;
    trackpad.relativePointer = true;
    desktop.refuse = true;
    // Both takes are tried and refused: the pointer is asked for even though the keyboard was not
    // granted.
    control.update(trackpad);
    EXPECT_FALSE(control.keyboardGrabbed());
    desktop.refuse = false;
    // The click brings no new conditions; it runs apply() again on the stored ones, and both flags
    // are still false.
    control.canvasClicked();
    EXPECT_TRUE(control.keyboardGrabbed());
    EXPECT_TRUE(control.pointerCaptured());
    control.update(engaged);  // back to direct mode: the pointer goes, the keyboard stays
    EXPECT_TRUE(control.keyboardGrabbed());
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"keyboard refused", "pointer refused",
                                                       "keyboard", "pointer", "pointer off"}));
}

TEST(InputCaptureControl, TheChordReleasesUntilTheNextClick) {
    FakeGrabber desktop;
    InputCaptureControl control(desktop);
    control.update(engaged);
    // Control+Alt+T is a shortcut for the remote side, not the chord.
    EXPECT_FALSE(control.keyEvent(leftControl, true, true, false));
    // Both modifiers are down together, so the chord counts as held from here, yet nothing is
    // released until both are up.
    EXPECT_FALSE(control.keyEvent(leftAlt, true, true, true));
    // A key press while the modifiers are down spoils the chord; the key's release in the next
    // step changes nothing.
    EXPECT_FALSE(control.keyEvent(letterT, true, true, true));
    EXPECT_FALSE(control.keyEvent(letterT, false, true, true));
    EXPECT_FALSE(control.keyEvent(leftAlt, false, true, false));
    // Both are up, but the chord was spoiled, so the grab stays. The flags are cleared here, which
    // lets the clean chord further down succeed.
    EXPECT_FALSE(control.keyEvent(leftControl, false, false, false));
    EXPECT_TRUE(control.keyboardGrabbed());
    // Control alone is not the chord either.
    EXPECT_FALSE(control.keyEvent(leftControl, true, true, false));
    // The two were never down together, so there is no chord to complete.
    EXPECT_FALSE(control.keyEvent(leftControl, false, false, false));
    // Right Alt, then Control, released in any order.
    EXPECT_FALSE(control.keyEvent(rightAlt, true, false, true));
    EXPECT_FALSE(control.keyEvent(leftControl, true, true, true));
    EXPECT_FALSE(control.keyEvent(rightAlt, false, true, false));
    // The last modifier to come up completes the chord, and the grab is already gone when the call
    // returns true.
    EXPECT_TRUE(control.keyEvent(leftControl, false, false, false));
    EXPECT_FALSE(control.keyboardGrabbed());
    EXPECT_TRUE(control.releasedByChord());
    // Focus coming back does not take it again; a click does.
    control.update(InputCaptureConditions{});
    // All conditions hold again, but the chord's release still blocks the grab.
    control.update(engaged);
    EXPECT_FALSE(control.keyboardGrabbed());
    control.canvasClicked();
    EXPECT_TRUE(control.keyboardGrabbed());
    // One release for the whole chord sequence: the empty conditions after it found nothing left
    // to let go.
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"keyboard", "keyboard off", "keyboard"}));
}

TEST(InputCaptureControl, LetsGoWhenDestroyed) {
    FakeGrabber desktop;
    {
        // The inner block destroys the control before the log is checked, while the grabber it
        // refers to is still alive.
        InputCaptureControl control(desktop);
        InputCaptureConditions trackpad = engaged;
        trackpad.relativePointer = true;
        control.update(trackpad);
    }
    EXPECT_EQ(desktop.calls,
              (std::vector<std::string>{"keyboard", "pointer", "keyboard off", "pointer off"}));
}

}  // namespace
}  // namespace kx
