/*
 * Turns each window event into port calls and records what it has sent down, so that one release
 * can undo it. handle() picks the path by event type; button() and key() check the gate
 * themselves, the other types check it in handle(). Held keys, held buttons and the last sent
 * modifiers form the shared state that refreshGate() reads when the gate closes. Positions go out
 * normalized to the picture, through the port's transform.
 */
#include "Vantorix_Viewer/core/input/LocalInputTranslator.hpp"

#include <algorithm>

#include "input/HIDToEvdevKeyCode.hpp"

namespace kx {

namespace {
constexpr std::uint32_t capsLockUsage = 57;
}  // namespace

bool LocalInputTranslator::isModifierUsage(std::uint32_t usage) {
    return usage == capsLockUsage || (usage >= 224 && usage <= 231);
}

// Momentum bits win over gesture bits: changed in both gives momentumChanged. A momentum value
// without began, changed, ended or cancelled falls through to the gesture phase, and mayBegin
// alone gives none.
ScrollPhase LocalInputTranslator::scrollPhase(unsigned phase, unsigned momentum) {
    namespace P = LocalScrollPhase;
    if (momentum & P::began) return ScrollPhase::momentumBegan;
    if (momentum & P::changed) return ScrollPhase::momentumChanged;
    if (momentum & (P::ended | P::cancelled)) return ScrollPhase::momentumEnded;
    if (phase & P::began) return ScrollPhase::began;
    if (phase & (P::ended | P::cancelled)) return ScrollPhase::ended;
    if (phase & (P::changed | P::stationary)) return ScrollPhase::changed;
    return ScrollPhase::none;
}

bool LocalInputTranslator::holdsAnything() const {
    const auto& m = sentModifiers_;
    return !heldKeys_.empty() || !heldButtons_.empty() || m.shift || m.control || m.option ||
           m.command;
}

void LocalInputTranslator::forgetHeld() {
    heldKeys_.clear();
    heldButtons_.clear();
    // Caps lock is a locked state rather than a held key, so it survives, and holdsAnything()
    // leaves it out.
    sentModifiers_ = LocalModifiers{.capsLock = sentModifiers_.capsLock};
    clicks_.reset();
}

void LocalInputTranslator::releaseAll() {
    forgetHeld();
    port_.releaseAll();
}

void LocalInputTranslator::windowHidden() {
    forgetHeld();
    port_.enterBackground();
}

void LocalInputTranslator::setInputDisabled(bool disabled) {
    disabled_ = disabled;
    refreshGate();
}

void LocalInputTranslator::refreshGate() {
    // releaseAll() empties the held state, so a second call with the gate still closed sends
    // nothing.
    if (!gateOpen() && holdsAnything()) releaseAll();
}

std::pair<double, double> LocalInputTranslator::point(const LocalInputEvent& e) const {
    // A layer not yet laid out, 0 by 0, counts as 1 by 1.
    const double w = std::max(e.layerWidth, 1.0);
    const double h = std::max(e.layerHeight, 1.0);
    return port_.pictureTransform(w, h).normalizedPoint(e.x, e.y);
}

void LocalInputTranslator::sendModifiers(const LocalModifiers& m) {
    sentModifiers_ = m;
    port_.sendModifiers(
        ModifiersMessage{m.shift, m.control, m.option, m.command, m.capsLock, false});
}

void LocalInputTranslator::button(const LocalInputEvent& e, bool down) {
    std::optional<MouseButton> which;
    if (e.button == LocalButton::left) which = MouseButton::left;
    if (e.button == LocalButton::right) which = MouseButton::right;
    if (!which) return;  // middle, back and forward never reach the host
    // Counted before the gate, so a press while disabled still breaks a click series.
    std::int64_t clicks = 1;
    if (down) {
        // Time and distance are judged in layer points, before the position is normalized to the
        // picture.
        const std::int64_t count = clicks_.press(static_cast<int>(*which), e.x, e.y, e.timeMs);
        if (*which == MouseButton::left) leftClicks_ = count;
    }
    // A release carries the count of the last left press: the second press of a double click goes
    // out as 2, and so does its release. The right button keeps 1.
    if (*which == MouseButton::left) clicks = std::max<std::int64_t>(leftClicks_, 1);
    if (!gateOpen()) return;
    const auto [x, y] = point(e);
    if (down)
        heldButtons_.insert(*which);
    else
        heldButtons_.erase(*which);
    port_.sendMouseButton(*which, down, x, y, clicks);
}

void LocalInputTranslator::key(const LocalInputEvent& e, bool down) {
    if (!gateOpen()) return;
    // The window system repeats a held key as release and press pairs: the releases go.
    if (!down && e.autoRepeat) return;
    const std::optional<std::uint32_t> usage =
        e.evdevKeyCode ? HIDToEvdevKeyCode::hidUsage(*e.evdevKeyCode) : std::nullopt;
    if (usage && isModifierUsage(*usage)) {
        // A modifier key goes out as state alone and never enters heldKeys_; sentModifiers_ tracks
        // it instead.
        sendModifiers(e.modifiers);
        return;
    }
    if (down) {
        // Modifiers go before a key press and after a key release, so the remote side has Shift
        // down before the letter that needs it. A key without a usage still updates them.
        sendModifiers(e.modifiers);
        if (!usage) return;
        heldKeys_.insert(*usage);
        port_.sendKey(*usage, true);
        return;
    }
    if (usage) {
        heldKeys_.erase(*usage);
        port_.sendKey(*usage, false);
    }
    sendModifiers(e.modifiers);
}

void LocalInputTranslator::handle(const LocalInputEvent& e) {
    using T = LocalInputEvent::Type;
    switch (e.type) {
        case T::move: {
            if (!gateOpen()) return;
            const auto [x, y] = point(e);
            // Counted after the gate, so dropped moves leave no gap; the counter starts at 1,
            // which makes the first move 2.
            ++pointerSeq_;
            port_.sendPointerMove(pointerSeq_, x, y);
            return;
        }
        case T::buttonDown:
        case T::buttonUp:
            button(e, e.type == T::buttonDown);
            return;
        case T::scroll: {
            if (!gateOpen()) return;
            const auto [x, y] = point(e);
            port_.sendScroll(e.scrollDx, e.scrollDy,
                             e.preciseScroll ? ScrollUnit::pixel : ScrollUnit::line,
                             scrollPhase(e.phase, e.momentumPhase), x, y);
            return;
        }
        case T::keyDown:
        case T::keyUp:
            key(e, e.type == T::keyDown);
            return;
        case T::modifiersChanged:
            if (gateOpen()) sendModifiers(e.modifiers);
            return;
    }
}

}  // namespace kx
