#pragma once
// LocalInputTranslator: the session screen's local input layer without a window toolkit. It
// turns this machine's pointer, buttons, scrolling, keys and modifier changes, as plain events
// from the window, into calls on a LocalInputPort, which the core's one ordered input chain
// implements: a key can never overtake a click captured before it. Main thread.
//
// Every event passes the gate first: nothing goes out while the layer is disabled (a panel, a
// dialog, no live session) or the session allows no input. The layer remembers which keys,
// buttons and modifiers it sent down; losing focus, deactivation, hiding, and closing the gate
// with anything down send one release of all input, because the window system reports no
// release for a key held while focus moves away.

#include <cstdint>
#include <optional>
#include <set>

#include "Vantorix_Viewer/core/input/ClickCounter.hpp"
#include "input/ViewportTransform.hpp"
#include "protocol/InputChannelMessage.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

class LocalInputPort {
  public:
    virtual ~LocalInputPort() = default;
    virtual bool canSendInput() const = 0;
    // The remote picture in a layer of that size, clamped as it is drawn.
    virtual ViewportTransform pictureTransform(double layerWidth, double layerHeight) const = 0;
    virtual void sendPointerMove(std::uint64_t seq, double x, double y) = 0;
    virtual void sendMouseButton(MouseButton button, bool down, double x, double y,
                                 std::int64_t clicks) = 0;
    virtual void sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double x,
                            double y) = 0;
    virtual void sendKey(std::uint32_t usage, bool down) = 0;
    virtual void sendModifiers(ModifiersMessage modifiers) = 0;
    // Releases every key and button held on the remote side.
    virtual void releaseAll() = 0;
    // The window went into the background: the microphone off and all input released.
    virtual void enterBackground() = 0;
};

enum class LocalButton { left, right, middle, back, forward };

// Scroll phase bits as the gesture reports them.
namespace LocalScrollPhase {
inline constexpr unsigned began = 1;
inline constexpr unsigned stationary = 2;
inline constexpr unsigned changed = 4;
inline constexpr unsigned ended = 8;
inline constexpr unsigned cancelled = 16;
inline constexpr unsigned mayBegin = 32;
}  // namespace LocalScrollPhase

// The modifier state after the event; caps lock is the locked state.
struct LocalModifiers {
    bool shift = false;
    bool control = false;
    bool option = false;   // Alt
    bool command = false;  // Super
    bool capsLock = false;
    bool operator==(const LocalModifiers&) const = default;
};

struct LocalInputEvent {
    enum class Type { move, buttonDown, buttonUp, scroll, keyDown, keyUp, modifiersChanged };
    Type type = Type::move;
    // Position in the layer, origin at its top-left, and the layer's size (points).
    double x = 0;
    double y = 0;
    double layerWidth = 0;
    double layerHeight = 0;
    std::int64_t timeMs = 0;  // monotonic, for the click count
    LocalButton button = LocalButton::left;
    // Deltas as the device gives them: lines for a wheel, pixels for a precise device.
    double scrollDx = 0;
    double scrollDy = 0;
    bool preciseScroll = false;
    unsigned phase = 0;
    unsigned momentumPhase = 0;
    // The key's evdev code; none when the window system gave none.
    std::optional<std::uint16_t> evdevKeyCode;
    bool autoRepeat = false;
    LocalModifiers modifiers;
};

class LocalInputTranslator {
  public:
    // One wheel notch of the window system's angle delta.
    static constexpr double wheelNotch = 120;

    explicit LocalInputTranslator(LocalInputPort& port) : port_(port) {}

    // The desktop's double-click time and distance.
    void configureClicks(std::int64_t intervalMs, double distance) {
        clicks_.configure(intervalMs, distance);
    }
    // A panel, dialog or overlay disables the layer; disabling it with anything held releases
    // all input.
    void setInputDisabled(bool disabled);
    bool inputDisabled() const { return disabled_; }
    // The session's input permission may have changed: a closed gate with anything held
    // releases all input.
    void refreshGate();
    void handle(const LocalInputEvent& event);
    // Focus loss or deactivation of the window: release all input.
    void releaseAll();
    // The window was hidden or minimised: the port's background step (microphone off, release
    // of all input).
    void windowHidden();
    bool holdsAnything() const;
    // Whether the key of this usage went down and has not come up since.
    bool holdsKey(std::uint32_t usage) const { return heldKeys_.contains(usage); }
    std::uint64_t pointerSeq() const { return pointerSeq_; }

    static ScrollPhase scrollPhase(unsigned phase, unsigned momentumPhase);
    // The usage of a modifier or lock key (shift, control, option, command, caps lock): such
    // keys go out only as the modifier state.
    static bool isModifierUsage(std::uint32_t usage);

  private:
    void forgetHeld();
    bool gateOpen() const { return !disabled_ && port_.canSendInput(); }
    std::pair<double, double> point(const LocalInputEvent& e) const;
    void sendModifiers(const LocalModifiers& m);
    void button(const LocalInputEvent& e, bool down);
    void key(const LocalInputEvent& e, bool down);

    LocalInputPort& port_;
    ClickCounter clicks_;
    bool disabled_ = false;
    std::uint64_t pointerSeq_ = 1;
    std::set<std::uint32_t> heldKeys_;
    std::set<MouseButton> heldButtons_;
    std::int64_t leftClicks_ = 1;
    LocalModifiers sentModifiers_;
};

}  // namespace kx
