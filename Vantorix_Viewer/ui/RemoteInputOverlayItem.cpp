/*
 * Feeds Qt's mouse, wheel, hover and key events for one item into a translator bound to the
 * current session object, and keeps the X11 grabs in step with focus and window state. The event
 * handlers build a LocalInputEvent and pass it to handle, which drops it when there is no
 * translator. Focus, visibility, activation and session changes meet in refresh, which releases
 * held input when the layer stops being engaged and then runs updateCapture. relativePointer_ and
 * virtualCursor_ are shared by the pointer paths and decide where an event takes place. The
 * capture objects depend on each other, so they are built desktop first and torn down in the order
 * notifier, control, desktop.
 */
#include "Vantorix_Viewer/ui/RemoteInputOverlayItem.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QStyleHints>
#include <algorithm>

#include "Vantorix_Viewer/ui/X11InputCapture.hpp"
#include "Vantorix_Viewer/ui/X11KeyboardState.hpp"
#include "input/HIDToEvdevKeyCode.hpp"
#include "input/ViewerPointerState.hpp"

namespace kx {

namespace {

// evdev codes of the modifier keys.
enum : std::uint16_t {
    leftControl = 29,
    leftShift = 42,
    rightShift = 54,
    leftAlt = 56,
    rightControl = 97,
    rightAlt = 100,
    leftSuper = 125,
    rightSuper = 126,
};

// Gives null when there is no application object or the platform is not X11; updateCapture then
// builds no capture.
_XDisplay* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

}  // namespace

RemoteInputOverlayItem::RemoteInputOverlayItem(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptedMouseButtons(Qt::AllButtons);
    // Movement without a pressed button reaches the item as hover events alone, so hoverMoveEvent
    // depends on this.
    setAcceptHoverEvents(true);
    // Keys have to arrive as key events with scan codes, not as text composed by an input method.
    setFlag(ItemAcceptsInputMethod, false);
    setActiveFocusOnTab(false);
}

RemoteInputOverlayItem::~RemoteInputOverlayItem() {
    // The notifier watches a descriptor obtained from desktop_, and capture_ works on a reference
    // to *desktop_, so both must go before it.
    rawNotifier_.reset();
    capture_.reset();  // lets go of the grabs first
    desktop_.reset();
    // input_ clears itself when the session object dies. The translator works through that
    // object's port, so a release is sent only while the object still exists.
    if (input_ && translator_ && translator_->holdsAnything()) translator_->releaseAll();
}

std::optional<std::uint16_t> RemoteInputOverlayItem::evdevCode(quint32 nativeScanCode) {
    // Codes 0 to 8 would give zero or wrap below it, and 65543 is the largest whose result still
    // fits 16 bits. For example, keycode 38 becomes 30.
    if (nativeScanCode <= 8 || nativeScanCode > 0xFFFF + 8) return std::nullopt;
    return static_cast<std::uint16_t>(nativeScanCode - 8);
}

LocalModifiers RemoteInputOverlayItem::modifiersAfter(Qt::KeyboardModifiers m,
                                                      std::optional<std::uint16_t> evdev, bool down,
                                                      bool capsLock) {
    // A right Alt that is the third-level shift (AltGr) is reported as the group switch, not as
    // Alt, on keys typed while it is held; it is the host's option all the same.
    LocalModifiers out{.shift = m.testFlag(Qt::ShiftModifier),
                       .control = m.testFlag(Qt::ControlModifier),
                       .option = m.testAnyFlags(Qt::AltModifier | Qt::GroupSwitchModifier),
                       .command = m.testFlag(Qt::MetaModifier),
                       .capsLock = capsLock};
    // Without a key code the event's own key is unknown, so the toolkit's flags stand as they are.
    if (!evdev) return out;
    // The event's own key overrides the flag. Left Shift (42) going down with no flags set still
    // gives shift = true, and its release with the Shift flag still set gives false.
    switch (*evdev) {
        case leftShift:
        case rightShift:
            out.shift = down;
            break;
        case leftControl:
        case rightControl:
            out.control = down;
            break;
        case leftAlt:
        case rightAlt:
            out.option = down;
            break;
        case leftSuper:
        case rightSuper:
            out.command = down;
            break;
        default:
            break;
    }
    return out;
}

LocalButton RemoteInputOverlayItem::localButton(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return LocalButton::left;
        case Qt::RightButton:
            return LocalButton::right;
        case Qt::BackButton:
            return LocalButton::back;
        case Qt::ForwardButton:
            return LocalButton::forward;
        // The middle button and every button without a case of its own share this value.
        default:
            return LocalButton::middle;
    }
}

// Fills the delta and phase fields of an event whose position the caller has already set. It is
// static and keeps its memory in inMomentum, so the caller must pass the same variable for
// successive events.
void RemoteInputOverlayItem::wheel(QPoint angleDelta, QPointF pixelDelta, Qt::ScrollPhase phase,
                                   bool& inMomentum, LocalInputEvent& e) {
    namespace P = LocalScrollPhase;
    e.type = LocalInputEvent::Type::scroll;
    e.phase = 0;
    e.momentumPhase = 0;
    // Pixel deltas mark a precise device; an event without them is measured in wheel notches.
    e.preciseScroll = !pixelDelta.isNull();
    if (!e.preciseScroll) {
        // With a notch of 120, an angle delta of 240 scrolls two lines and -120 scrolls one line
        // the other way.
        e.scrollDx = angleDelta.x() / LocalInputTranslator::wheelNotch;
        e.scrollDy = angleDelta.y() / LocalInputTranslator::wheelNotch;
        // A notched step ends any momentum run, so a later momentum event starts with began again.
        inMomentum = false;
        return;
    }
    e.scrollDx = pixelDelta.x();
    e.scrollDy = pixelDelta.y();
    // With pixel deltas throughout, the sequence Begin, Update, Momentum, Momentum, End yields
    // phase began, phase changed, then momentumPhase began, changed, ended. At most one of the two
    // phase fields is set for an event.
    switch (phase) {
        case Qt::ScrollBegin:
            inMomentum = false;
            e.phase = P::began;
            break;
        case Qt::ScrollUpdate:
            e.phase = P::changed;
            break;
        case Qt::ScrollMomentum:
            e.momentumPhase = inMomentum ? P::changed : P::began;
            inMomentum = true;
            break;
        case Qt::ScrollEnd:
            // The end closes whichever phase was running: momentum if a momentum event came since
            // the last begin, otherwise the direct scroll.
            if (inMomentum)
                e.momentumPhase = P::ended;
            else
                e.phase = P::ended;
            inMomentum = false;
            break;
        // A precise device that reports no phases sends its pixels with both phase fields left at
        // 0.
        case Qt::NoScrollPhase:
            break;
    }
}

// Swaps the session. The old one is disconnected and its held input released through the old
// translator before that is destroyed; after the swap nothing could release it. Passing null
// leaves the layer without a translator.
void RemoteInputOverlayItem::setInput(QtSessionInput* input) {
    if (input_ == input) return;
    if (input_) disconnect(input_, nullptr, this, nullptr);
    if (input_ && translator_ && translator_->holdsAnything()) translator_->releaseAll();
    input_ = input;
    translator_.reset();
    if (input_) {
        translator_ = std::make_unique<LocalInputTranslator>(input_->port());
        // A new translator has to learn the gate's present state at once, as setInputDisabled
        // reports later changes only.
        translator_->setInputDisabled(gateClosed());
        // Double clicks are recognised with the desktop's own time and distance settings.
        const QStyleHints* hints = QGuiApplication::styleHints();
        translator_->configureClicks(hints->mouseDoubleClickInterval(),
                                     hints->mouseDoubleClickDistance());
        virtualCursor_ = input_->virtualCursor();
        connect(input_, &QtSessionInput::changed, this, &RemoteInputOverlayItem::modelChanged);
        // Its port goes with it.
        connect(input_, &QObject::destroyed, this, [this] {
            // QPointer is cleared before destroyed is emitted, so modelChanged sees no session
            // here: trackpad mode turns off and the capture conditions that need a session become
            // false.
            translator_.reset();
            modelChanged();
        });
        // The state's cursor, or the picture under it, moved.
        connect(input_, &QtSessionInput::virtualCursorChanged, this, [this] {
            if (input_) virtualCursor_ = input_->virtualCursor();
            emit virtualCursorChanged();
        });
        // Before completion the size may not be final; componentComplete makes the report in that
        // case.
        if (isComponentComplete()) input_->reportViewportSize(size());
    }
    emit inputChanged();
    modelChanged();
    emit virtualCursorChanged();
}

bool RemoteInputOverlayItem::gateClosed() const {
    return inputDisabled_ || (input_ && input_->appLocked());
}

void RemoteInputOverlayItem::setInputDisabled(bool disabled) {
    if (inputDisabled_ == disabled) return;
    // Stored before gateClosed is asked, because that reads this field. With the app lock on, the
    // gate stays closed even when input is enabled again.
    inputDisabled_ = disabled;
    // Closing the gate with anything held releases it.
    if (translator_) translator_->setInputDisabled(gateClosed());
    emit inputDisabledChanged();
    // Opening the gate takes keyboard focus back, so typing reaches the remote side without
    // another click.
    if (!gateClosed() && isVisible()) forceActiveFocus(Qt::OtherFocusReason);
    refresh();
}

// Runs on each change of the session object and after a swap. It passes on the gate, since the app
// lock may have changed, and follows the session's trackpad mode before refresh hands that mode to
// the capture.
void RemoteInputOverlayItem::modelChanged() {
    if (translator_) translator_->setInputDisabled(gateClosed());  // also re-checks the session
    const bool relative = input_ && input_->trackpadMode();
    if (relative != relativePointer_) {
        relativePointer_ = relative;
        emit relativePointerChanged();
    }
    refresh();
}

QPointF RemoteInputOverlayItem::layerPoint(QPointF normalized) const {
    if (!input_) return {};
    // The size is kept at 1 or more, so an item not laid out yet does not produce a transform over
    // an empty area. With a picture at x = 100 and 800 wide, a normalised x of 0.5 lands at 500.
    const ViewRect r = input_->port()
                           .pictureTransform(std::max(width(), 1.0), std::max(height(), 1.0))
                           .videoRect();
    return {r.x + normalized.x() * r.width, r.y + normalized.y() * r.height};
}

QPointF RemoteInputOverlayItem::virtualCursor() const {
    return layerPoint(virtualCursor_);
}

// Builds the common part of button, move and scroll events. In trackpad mode the given position is
// ignored, so callers may pass an empty one.
LocalInputEvent RemoteInputOverlayItem::pointerEvent(LocalInputEvent::Type type, QPointF position,
                                                     quint64 timestamp) const {
    LocalInputEvent e;
    e.type = type;
    // In trackpad mode everything happens at the virtual cursor.
    const QPointF p = relativePointer_ ? layerPoint(virtualCursor_) : position;
    e.x = p.x();
    e.y = p.y();
    e.layerWidth = width();
    e.layerHeight = height();
    e.timeMs = static_cast<std::int64_t>(timestamp);
    return e;
}

void RemoteInputOverlayItem::handle(const LocalInputEvent& event) {
    if (translator_) translator_->handle(event);
}

bool RemoteInputOverlayItem::event(QEvent* event) {
    // Every key belongs to the remote side: no shortcut of the window takes it first.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which then arrives
        // in keyPressEvent.
        event->accept();
        return true;
    }
    return QQuickItem::event(event);
}

void RemoteInputOverlayItem::button(QMouseEvent* event, bool down) {
    event->accept();
    const Qt::MouseButton which = event->button();
    if (down) {
        // A click always gives the layer keyboard focus, also while input is disabled.
        forceActiveFocus(Qt::MouseFocusReason);
        // The button is remembered so that its release is dropped as well; otherwise the remote
        // side would get a release without a press. Each button is tracked by itself.
        if (window() && !window()->isActive()) {
            // The first click into an inactive window only activates it.
            swallowed_.insert(which);
            window()->requestActivate();
            return;
        }
        // The capture control hears of the click before the click is sent on. With the gate
        // closed, a click moves focus but does not touch the capture.
        if (capture_ && !gateClosed()) {
            capture_->canvasClicked();
            emit captureChanged();
        }
    } else if (swallowed_.erase(which) > 0) {
        // Erasing the entry makes the next press and release of this button count normally.
        return;
    }
    LocalInputEvent e =
        pointerEvent(down ? LocalInputEvent::Type::buttonDown : LocalInputEvent::Type::buttonUp,
                     event->position(), event->timestamp());
    e.button = localButton(which);
    handle(e);
}

void RemoteInputOverlayItem::mousePressEvent(QMouseEvent* event) {
    button(event, true);
}
void RemoteInputOverlayItem::mouseReleaseEvent(QMouseEvent* event) {
    button(event, false);
}
// The second press of a double click has come as a press already.
void RemoteInputOverlayItem::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

// Shared by mouse moves, which come while a button is held, and hover moves, which come without
// one.
void RemoteInputOverlayItem::move(QPointF position, quint64 timestamp) {
    // Moves count only in the active window; in trackpad mode only raw motion moves.
    if (relativePointer_ || !window() || !window()->isActive()) return;
    handle(pointerEvent(LocalInputEvent::Type::move, position, timestamp));
}

void RemoteInputOverlayItem::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    move(event->position(), event->timestamp());
}

void RemoteInputOverlayItem::hoverMoveEvent(QHoverEvent* event) {
    event->accept();
    move(event->position(), event->timestamp());
}

void RemoteInputOverlayItem::wheelEvent(QWheelEvent* event) {
    event->accept();
    LocalInputEvent e =
        pointerEvent(LocalInputEvent::Type::scroll, event->position(), event->timestamp());
    // inMomentum_ carries the momentum state from one wheel event to the next.
    wheel(event->angleDelta(), event->pixelDelta(), event->phase(), inMomentum_, e);
    handle(e);
}

void RemoteInputOverlayItem::key(QKeyEvent* event, bool down) {
    event->accept();
    LocalInputEvent e;
    e.type = down ? LocalInputEvent::Type::keyDown : LocalInputEvent::Type::keyUp;
    e.evdevKeyCode = evdevCode(event->nativeScanCode());
    // The server repeats a held key as presses alone (see attachWindow): a press of a key
    // still held is a repeat.
    const auto usage = e.evdevKeyCode ? HIDToEvdevKeyCode::hidUsage(*e.evdevKeyCode) : std::nullopt;
    // Asked before handle passes this event on, so it tells what was held earlier. A key held
    // through three presses gives false, true, true. A release counts as a repeat only if Qt marks
    // it so.
    e.autoRepeat =
        event->isAutoRepeat() || (down && usage && translator_ && translator_->holdsKey(*usage));
    e.modifiers = modifiersAfter(event->modifiers(), e.evdevKeyCode, down,
                                 X11KeyboardState::capsLockLocked(x11Display()));
    // The translator gets the key before the capture control does. The control sees real
    // transitions alone, since repeats are filtered out below, and a true result means that the
    // capture properties may have changed.
    handle(e);
    if (capture_ && !e.autoRepeat) {
        if (capture_->keyEvent(usage, down, e.modifiers.control, e.modifiers.option))
            emit captureChanged();
    }
}

void RemoteInputOverlayItem::keyPressEvent(QKeyEvent* event) {
    key(event, true);
}
void RemoteInputOverlayItem::keyReleaseEvent(QKeyEvent* event) {
    key(event, false);
}

void RemoteInputOverlayItem::focusInEvent(QFocusEvent* event) {
    QQuickItem::focusInEvent(event);
    refresh();
}

void RemoteInputOverlayItem::focusOutEvent(QFocusEvent* event) {
    QQuickItem::focusOutEvent(event);
    refresh();
}

void RemoteInputOverlayItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    // The window is null when the item leaves its scene; attachWindow then only tears down.
    if (change == ItemSceneChange) attachWindow(value.window);
    if (change == ItemVisibleHasChanged) {
        // Hiding the layer releases what is held; it cannot see the releases any more.
        if (!value.boolValue && translator_ && translator_->holdsAnything())
            translator_->releaseAll();
        refresh();
    }
}

void RemoteInputOverlayItem::attachWindow(QQuickWindow* window) {
    if (window_) {
        disconnect(windowActive_);
        disconnect(windowVisibility_);
    }
    // The capture belongs to one native window, so it cannot be carried over. updateCapture builds
    // a new one once the new window is shown.
    rawNotifier_.reset();
    capture_.reset();
    desktop_.reset();
    window_ = window;
    if (!window_) return;
    // key relies on this setting: it recognises a repeat by a press arriving for a key still held.
    X11KeyboardState::repeatAsPressesOnly(x11Display());
    windowActive_ = connect(window_, &QWindow::activeChanged, this, [this] { refresh(); });
    windowVisibility_ =
        connect(window_, &QWindow::visibilityChanged, this, [this] { windowVisibilityChanged(); });
}

void RemoteInputOverlayItem::windowVisibilityChanged() {
    // Having no window counts as hidden.
    const auto v = window_ ? window_->visibility() : QWindow::Hidden;
    const bool hidden = v == QWindow::Hidden || v == QWindow::Minimized;
    // Tells the translator on the change to hidden alone, so going from minimised to hidden does
    // not report twice.
    if (hidden && !hidden_ && translator_) translator_->windowHidden();
    hidden_ = hidden;
    refresh();
}

void RemoteInputOverlayItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A pure move of the item leaves the viewport size alone, but the capture rectangle below
    // still has to follow it.
    if (newGeometry.size() != oldGeometry.size() && input_ && isComponentComplete())
        input_->reportViewportSize(newGeometry.size());
    // The normalised cursor has not moved, yet its place in layer coordinates depends on the
    // item's size.
    if (relativePointer_) emit virtualCursorChanged();
    updateCapture();
}

void RemoteInputOverlayItem::componentComplete() {
    QQuickItem::componentComplete();
    // setInput and geometryChange hold their reports back until completion, so a session set
    // earlier learns the size here.
    if (input_) input_->reportViewportSize(size());
    if (!gateClosed() && isVisible()) forceActiveFocus(Qt::OtherFocusReason);
    refresh();
}

void RemoteInputOverlayItem::refresh() {
    // Engaged needs all four conditions. Held input is released when the state goes from true to
    // false, so repeated calls while disengaged send nothing more.
    const bool engaged = hasActiveFocus() && window_ && window_->isActive() && isVisible();
    // The window system reports no release for what is held while focus moves away.
    if (engaged_ && !engaged && translator_) translator_->releaseAll();
    engaged_ = engaged;
    updateCapture();
}

void RemoteInputOverlayItem::updateCapture() {
    if (!window_ || !isComponentComplete()) return;
    if (!capture_) {
        _XDisplay* display = x11Display();
        // Leaves the capture unbuilt for now; refresh and geometry changes call this method again
        // and retry.
        if (!display || !window_->isVisible()) return;
        desktop_ = std::make_unique<X11InputCapture>(display, window_->winId());
        capture_ = std::make_unique<InputCaptureControl>(*desktop_);
    }
    // The canvas is given in device pixels within the window. At ratio 1.5, an 800 by 600 item at
    // (10, 20) becomes 1200 by 900 at (15, 30).
    const qreal ratio = window_->devicePixelRatio();
    const QPointF origin = mapToScene(QPointF(0, 0)) * ratio;
    desktop_->setCanvas(qRound(origin.x()), qRound(origin.y()), qRound(width() * ratio),
                        qRound(height() * ratio));
    // Remembered before update, so that captureChanged goes out below when either grab really
    // changed.
    const bool wasKeyboard = capture_->keyboardGrabbed();
    const bool wasPointer = capture_->pointerCaptured();
    capture_->update(InputCaptureConditions{
        .sessionLive = input_ && input_->sessionLive(),
        .inputEnabled = input_ && !gateClosed() && input_->canSendInput(),
        .canvasFocused = hasActiveFocus() && isVisible(),
        .windowActive = window_->isActive(),
        .windowShown = !hidden_ && window_->isVisible(),
        .relativePointer = relativePointer_,
    });
    // Raw motion is listened to while the pointer is captured and no longer. A negative descriptor
    // means there is nothing to watch.
    if (capture_->pointerCaptured() && !rawNotifier_ && desktop_->rawMotionDescriptor() >= 0) {
        rawNotifier_ = std::make_unique<QSocketNotifier>(desktop_->rawMotionDescriptor(),
                                                         QSocketNotifier::Read);
        connect(rawNotifier_.get(), &QSocketNotifier::activated, this,
                &RemoteInputOverlayItem::rawMotion);
    }
    if (!capture_->pointerCaptured()) rawNotifier_.reset();
    if (wasKeyboard != capture_->keyboardGrabbed() || wasPointer != capture_->pointerCaptured())
        emit captureChanged();
}

void RemoteInputOverlayItem::rawMotion() {
    if (!desktop_) return;
    // Taken before the checks, so motion that arrives when it cannot be used is dropped instead of
    // being applied later.
    const auto [dx, dy] = desktop_->takeRawMotion();
    if ((dx == 0 && dy == 0) || !relativePointer_ || !capture_ || !capture_->pointerCaptured())
        return;
    if (!input_) return;
    // The picture's size on screen scales the motion, as a trackpad's does.
    const ViewRect r = input_->port()
                           .pictureTransform(std::max(width(), 1.0), std::max(height(), 1.0))
                           .videoRect();
    // A temporary pointer state starts at the current cursor, applies the motion against the
    // picture's size, and is read back.
    ViewerPointerState pointer(ViewerInputMode::trackpad, virtualCursor_.x(), virtualCursor_.y());
    pointer.moveTrackpad(dx, dy, 1.0, r.width, r.height);
    virtualCursor_ = QPointF(pointer.normalizedX, pointer.normalizedY);
    emit virtualCursorChanged();
    // virtualCursor_ must be updated first, because pointerEvent takes the position from it in
    // trackpad mode. That is why the position passed here is empty.
    handle(pointerEvent(LocalInputEvent::Type::move, {}, 0));
}

}  // namespace kx
