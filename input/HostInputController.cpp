#include "input/HostInputController.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "input/HIDToEvdevKeyCode.hpp"
#include "input/UnicodeTextChunker.hpp"

namespace kx {

namespace {

// The left and right key of each modifier that the "mods" message carries.
struct ModifierKeys {
    bool ModifiersMessage::*flag;
    std::uint16_t left;
    std::uint16_t right;
};
constexpr std::array<ModifierKeys, 4> kModifierKeys{{
    {&ModifiersMessage::shift, HostInputController::kLeftShift, HostInputController::kRightShift},
    {&ModifiersMessage::control, HostInputController::kLeftControl,
     HostInputController::kRightControl},
    {&ModifiersMessage::option, HostInputController::kLeftAlt, HostInputController::kRightAlt},
    {&ModifiersMessage::command, HostInputController::kLeftSuper, HostInputController::kRightSuper},
}};

// Release order of buttons: by their wire names as text.
std::vector<MouseButton> buttonsByWireName(const std::set<MouseButton>& buttons) {
    std::vector<MouseButton> out(buttons.begin(), buttons.end());
    std::sort(out.begin(), out.end(),
              [](MouseButton a, MouseButton b) { return wireString(a) < wireString(b); });
    return out;
}

std::optional<MouseButton> draggedButton(const std::set<MouseButton>& held) {
    for (MouseButton b : {MouseButton::left, MouseButton::right, MouseButton::middle,
                          MouseButton::b4, MouseButton::b5}) {
        if (held.count(b)) return b;
    }
    return std::nullopt;
}

}  // namespace

bool HostInputController::isModifierKey(std::uint16_t keyCode) {
    switch (keyCode) {
        case kLeftShift:
        case kRightShift:
        case kLeftControl:
        case kRightControl:
        case kLeftAlt:
        case kRightAlt:
        case kLeftSuper:
        case kRightSuper:
        case kCapsLock:
            return true;
        default:
            return false;
    }
}

HostInputController::HostInputController(DisplayBounds displayBounds, bool controlAllowed,
                                         std::shared_ptr<HostInputSink> sink,
                                         std::function<bool()> checkAccessibility)
    : sink_(std::move(sink)),
      checkAccessibility_(std::move(checkAccessibility)),
      displayBounds_(displayBounds),
      controlAllowed_(controlAllowed),
      cursorX_(displayBounds.x + displayBounds.width * 0.5),
      cursorY_(displayBounds.y + displayBounds.height * 0.5) {}

void HostInputController::send(InjectedInputAction action) {
    sink_->perform(std::move(action));
}

void HostInputController::updateDisplayBounds(DisplayBounds bounds) {
    std::lock_guard guard(lock_);
    displayBounds_ = bounds;
    std::tie(cursorX_, cursorY_) = displayBounds_.clampPoint(cursorX_, cursorY_);
}

void HostInputController::resetPointerSequence() {
    std::lock_guard guard(lock_);
    lastPointerSeq_ = 0;
}

void HostInputController::setControlAllowed(bool allowed) {
    std::lock_guard guard(lock_);
    const bool was = controlAllowed_;
    controlAllowed_ = allowed;
    if (was && !allowed) releaseAllLocked();
}

void HostInputController::releaseAll() {
    std::lock_guard guard(lock_);
    releaseAllLocked();
}

void HostInputController::releaseAllLocked() {
    for (MouseButton b : buttonsByWireName(pressedButtons_)) {
        send(MouseButtonAction{b, false, cursorX_, cursorY_, 1});
    }
    pressedButtons_.clear();
    for (std::uint16_t k : pressedKeys_) {
        if (!isModifierKey(k)) send(KeyAction{k, false, currentModifiers_});
    }
    currentModifiers_ = {};
    for (std::uint16_t k : pressedKeys_) {
        if (isModifierKey(k)) send(KeyAction{k, false, {}});
    }
    pressedKeys_.clear();
}

bool HostInputController::ensureControlAllowed() {
    {
        std::lock_guard guard(lock_);
        if (!controlAllowed_) return false;
    }
    if (checkAccessibility_()) return true;
    std::lock_guard guard(lock_);
    const bool was = controlAllowed_;
    controlAllowed_ = false;
    if (was) releaseAllLocked();
    return false;
}

bool HostInputController::handlePointerMove(double x, double y, std::uint64_t seq,
                                            bool isRelative) {
    if (!ensureControlAllowed()) return false;
    std::lock_guard guard(lock_);
    if (lastPointerSeq_ >= seq) return true;
    lastPointerSeq_ = seq;
    std::tie(cursorX_, cursorY_) = isRelative
                                       ? displayBounds_.clampPoint(cursorX_ + x, cursorY_ + y)
                                       : displayBounds_.mapNormalizedPoint(x, y);
    send(MouseMoveAction{cursorX_, cursorY_, draggedButton(pressedButtons_)});
    return true;
}

bool HostInputController::handleInput(const InputChannelMessage& message) {
    using Kind = InputChannelKind;
    if (message.kind() == Kind::releaseAll) {
        releaseAll();
        return true;
    }
    if (!ensureControlAllowed()) return false;

    if (const auto* m = message.get<Kind::btn>()) {
        std::lock_guard guard(lock_);
        std::tie(cursorX_, cursorY_) = displayBounds_.mapNormalizedPoint(m->x, m->y);
        if (m->down) {
            pressedButtons_.insert(m->b);
        } else {
            pressedButtons_.erase(m->b);
        }
        send(MouseButtonAction{m->b, m->down, cursorX_, cursorY_,
                               std::max<std::int64_t>(m->clicks, 1)});
    } else if (const auto* m = message.get<Kind::scroll>()) {
        std::lock_guard guard(lock_);
        const auto [px, py] = displayBounds_.mapNormalizedPoint(m->x, m->y);
        send(ScrollAction{m->dx, m->dy, m->unit, m->phase, px, py});
    } else if (const auto* m = message.get<Kind::key>()) {
        const auto code = HIDToEvdevKeyCode::evdevKeyCode(m->hid);
        if (!code) return true;
        std::lock_guard guard(lock_);
        if (m->down) {
            pressedKeys_.insert(*code);
        } else {
            pressedKeys_.erase(*code);
        }
        switch (m->hid) {
            case 57:
                if (m->down) currentModifiers_.capsLock = !currentModifiers_.capsLock;
                break;
            case 224:
            case 228:
                currentModifiers_.control = m->down;
                break;
            case 225:
            case 229:
                currentModifiers_.shift = m->down;
                break;
            case 226:
            case 230:
                currentModifiers_.option = m->down;
                break;
            case 227:
            case 231:
                currentModifiers_.command = m->down;
                break;
            default:
                break;
        }
        send(KeyAction{*code, m->down, currentModifiers_});
    } else if (const auto* m = message.get<Kind::mods>()) {
        std::lock_guard guard(lock_);
        const ModifiersMessage next = *m;
        for (const ModifierKeys& mod : kModifierKeys) {
            const bool want = next.*mod.flag;
            if (want == currentModifiers_.*mod.flag) continue;
            if (want) {
                // X derives the modifier state from the held keys: one held key is enough.
                if (!pressedKeys_.count(mod.left) && !pressedKeys_.count(mod.right)) {
                    pressedKeys_.insert(mod.left);
                    send(KeyAction{mod.left, true, next});
                }
            } else {
                // Any key of the modifier still down would keep it in effect.
                for (std::uint16_t code : {mod.left, mod.right}) {
                    if (pressedKeys_.erase(code)) send(KeyAction{code, false, next});
                }
            }
        }
        currentModifiers_ = next;
    } else if (const auto* m = message.get<Kind::text>()) {
        PreparedText prepared = UnicodeTextChunker::prepare(m->s);
        if (prepared.droppedCodePoints) droppedText_ += prepared.droppedCodePoints;
        auto pieces = UnicodeTextChunker::chunks(prepared.utf16, kMaxTextChunkUnits);
        std::lock_guard guard(lock_);
        for (auto& piece : pieces) send(UnicodeChunkAction{std::move(piece)});
    }
    return true;
}

std::set<std::uint16_t> HostInputController::pressedKeysSnapshot() const {
    std::lock_guard guard(lock_);
    return pressedKeys_;
}

std::set<MouseButton> HostInputController::pressedButtonsSnapshot() const {
    std::lock_guard guard(lock_);
    return pressedButtons_;
}

std::pair<double, double> HostInputController::cursorPosition() const {
    std::lock_guard guard(lock_);
    return {cursorX_, cursorY_};
}

}  // namespace kx
