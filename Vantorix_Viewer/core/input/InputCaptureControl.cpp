/*
 * Keeps the desktop grabs in step with the latest conditions and the release chord. Changed
 * conditions, a canvas click and a completed chord each update their own state and then run
 * apply(), which compares what is wanted with keyboard_ and pointer_ and calls the grabber just
 * for the difference. A refused take leaves its flag false, so the next apply() asks again.
 */
#include "Vantorix_Viewer/core/input/InputCaptureControl.hpp"

namespace kx {

namespace {
// Left and right Control and Alt.
bool isChordKey(std::uint32_t usage) {
    return usage == 224 || usage == 226 || usage == 228 || usage == 230;
}
}  // namespace

InputCaptureControl::~InputCaptureControl() {
    if (keyboard_) grabber_.releaseKeyboard();
    if (pointer_) grabber_.releasePointer();
}

bool InputCaptureControl::wantsCapture() const {
    const auto& c = conditions_;
    return !releasedByChord_ && c.sessionLive && c.inputEnabled && c.canvasFocused &&
           c.windowActive && c.windowShown;
}

void InputCaptureControl::apply() {
    const bool wantKeyboard = wantsCapture();
    // Depends on the keyboard being wanted, not granted: a refused keyboard grab does not stop the
    // pointer capture.
    const bool wantPointer = wantKeyboard && conditions_.relativePointer;
    if (keyboard_ && !wantKeyboard) {
        grabber_.releaseKeyboard();
        keyboard_ = false;
    }
    if (pointer_ && !wantPointer) {
        grabber_.releasePointer();
        pointer_ = false;
    }
    if (!keyboard_ && wantKeyboard) keyboard_ = grabber_.grabKeyboard();
    if (!pointer_ && wantPointer) pointer_ = grabber_.capturePointer();
}

void InputCaptureControl::update(const InputCaptureConditions& conditions) {
    conditions_ = conditions;
    apply();
}

void InputCaptureControl::canvasClicked() {
    releasedByChord_ = false;
    apply();
}

// Decides nothing until Control and Alt are both up, so their release order does not matter. The
// flags are then cleared, so a spoiled chord cannot affect the next one.
bool InputCaptureControl::keyEvent(std::optional<std::uint32_t> usage, bool down, bool controlAfter,
                                   bool altAfter) {
    const bool chordKey = usage && isChordKey(*usage);
    if (down && !chordKey && (controlAfter || altAfter || chordHeld_)) chordSpoiled_ = true;
    if (controlAfter && altAfter) chordHeld_ = true;
    if (controlAfter || altAfter) return false;
    // Both are up again.
    const bool completed = chordHeld_ && !chordSpoiled_;
    chordHeld_ = false;
    chordSpoiled_ = false;
    if (!completed) return false;
    releasedByChord_ = true;
    apply();
    return true;
}

}  // namespace kx
