#pragma once
// HostInputController: turns a viewer's "input" and "pointer" channel messages into injected
// actions on the shared display. It maps normalised positions into the display, keeps its own
// pointer for relative moves, drops stale pointer messages by sequence number, tracks every
// button and key it pressed and releases them when control is withdrawn, when the input
// permission is lost or when asked.
//
// Any thread may call it. Actions are handed to the sink while the controller's lock is held,
// so the sink's queue has them in the order the tracked state changed: a release built by
// releaseAll can never overtake the press it releases.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "input/DisplayBounds.hpp"
#include "input/HostInputSink.hpp"
#include "protocol/InputChannelMessage.hpp"

namespace kx {

class HostInputController {
  public:
    HostInputController(DisplayBounds displayBounds, bool controlAllowed,
                        std::shared_ptr<HostInputSink> sink,
                        std::function<bool()> checkAccessibility);

    // Replaces the display and moves the pointer into it; injects nothing.
    void updateDisplayBounds(DisplayBounds bounds);
    // A new viewer numbers its pointer messages from the start again.
    void resetPointerSequence();
    // Turning control off releases everything held.
    void setControlAllowed(bool allowed);
    // Releases every held button and key; works whether or not control is allowed.
    void releaseAll();

    // One pointer message: a normalised position (isRelative false) or point deltas. Returns
    // the control check's result (true also when the message was stale).
    bool handlePointerMove(double x, double y, std::uint64_t seq, bool isRelative);
    // One input message. False only when the control check refused it.
    bool handleInput(const InputChannelMessage& message);

    std::set<std::uint16_t> pressedKeysSnapshot() const;
    std::set<MouseButton> pressedButtonsSnapshot() const;
    std::pair<double, double> cursorPosition() const;
    // Code points of text messages beyond the per-message limit, left untyped.
    std::uint64_t droppedTextCodePoints() const { return droppedText_.load(); }

    // Evdev codes of the modifier keys.
    static constexpr std::uint16_t kLeftShift = 42, kRightShift = 54, kLeftControl = 29,
                                   kRightControl = 97, kLeftAlt = 56, kRightAlt = 100,
                                   kLeftSuper = 125, kRightSuper = 126, kCapsLock = 58;
    static bool isModifierKey(std::uint16_t keyCode);

  private:
    bool ensureControlAllowed();
    // Both take lock_.
    void releaseAllLocked();
    void send(InjectedInputAction action);

    mutable std::mutex lock_;
    std::shared_ptr<HostInputSink> sink_;
    std::function<bool()> checkAccessibility_;
    DisplayBounds displayBounds_;
    bool controlAllowed_;
    std::uint64_t lastPointerSeq_ = 0;
    double cursorX_;
    double cursorY_;
    std::set<MouseButton> pressedButtons_;
    std::set<std::uint16_t> pressedKeys_;
    ModifiersMessage currentModifiers_;
    std::atomic<std::uint64_t> droppedText_{0};
};

}  // namespace kx
