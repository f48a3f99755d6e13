#pragma once
// RemoteInputOverlayItem: the session screen's transparent input layer over the video canvas.
// It turns the window's pointer, button, wheel, key and focus events into the plain events of
// a LocalInputTranslator of its own (its pointer sequence starts again with each layer), which
// sends them through the core's one ordered input chain. It draws nothing.
//
// Keys: the X keycode less 8 is the evdev code; modifier keys go out only as the modifier
// state (Alt is option, Super is command); Caps Lock is read from the server, as the toolkit
// never reports it; the server is asked to repeat a held key as presses alone, so the remote
// sees a held key go down once and repeat, and up once. Buttons other than left and right are
// consumed and dropped; a wheel notch (120) is one line, a precise device's pixels keep their
// phases. Moves are dropped while the window is inactive.
//
// Everything held is released when the layer loses focus, the window is deactivated, the layer
// is hidden or input is disabled; a hidden or minimised window counts as the background
// (microphone off). On X11 the layer also holds the keyboard grab and, in trackpad mode, the
// pointer capture, as InputCaptureControl decides; the raw motion of the captured pointer moves
// the virtual cursor, sent as absolute moves. Main thread.

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <set>

#include "Vantorix_Viewer/core/input/InputCaptureControl.hpp"
#include "Vantorix_Viewer/core/input/LocalInputTranslator.hpp"
#include "Vantorix_Viewer/ui/QtSessionInput.hpp"

namespace kx {

class X11InputCapture;

class RemoteInputOverlayItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kx::QtSessionInput* input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(
        bool inputDisabled READ inputDisabled WRITE setInputDisabled NOTIFY inputDisabledChanged)
    Q_PROPERTY(bool keyboardGrabbed READ keyboardGrabbed NOTIFY captureChanged)
    Q_PROPERTY(bool pointerCaptured READ pointerCaptured NOTIFY captureChanged)
    Q_PROPERTY(bool releasedByChord READ releasedByChord NOTIFY captureChanged)
    // Trackpad mode: the pointer moves the virtual cursor by its relative motion.
    Q_PROPERTY(bool relativePointer READ relativePointer NOTIFY relativePointerChanged)
    // The virtual cursor in the layer's coordinates.
    Q_PROPERTY(QPointF virtualCursor READ virtualCursor NOTIFY virtualCursorChanged)

  public:
    explicit RemoteInputOverlayItem(QQuickItem* parent = nullptr);
    ~RemoteInputOverlayItem() override;

    QtSessionInput* input() const { return input_; }
    void setInput(QtSessionInput* input);
    bool inputDisabled() const { return inputDisabled_; }
    void setInputDisabled(bool disabled);
    bool keyboardGrabbed() const { return capture_ && capture_->keyboardGrabbed(); }
    bool pointerCaptured() const { return capture_ && capture_->pointerCaptured(); }
    bool releasedByChord() const { return capture_ && capture_->releasedByChord(); }
    bool relativePointer() const { return relativePointer_; }
    QPointF virtualCursor() const;

    // The mapping from the toolkit's events, on plain values.
    // The evdev code of an X keycode (none for a synthesised event without one).
    static std::optional<std::uint16_t> evdevCode(quint32 nativeScanCode);
    // The modifier state after a key event: the toolkit's modifiers with the event's own
    // modifier key set to its new state, whatever the toolkit made of it (right Alt as AltGr
    // is option too).
    static LocalModifiers modifiersAfter(Qt::KeyboardModifiers modifiers,
                                         std::optional<std::uint16_t> evdev, bool down,
                                         bool capsLock);
    static LocalButton localButton(Qt::MouseButton button);
    // A wheel event's deltas, unit and phase bits; `inMomentum` carries the momentum phase
    // from one event to the next.
    static void wheel(QPoint angleDelta, QPointF pixelDelta, Qt::ScrollPhase phase,
                      bool& inMomentum, LocalInputEvent& event);

  signals:
    void inputChanged();
    void inputDisabledChanged();
    void captureChanged();
    void relativePointerChanged();
    void virtualCursorChanged();

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void componentComplete() override;

  private:
    // Input is disabled or the app lock covers the session.
    bool gateClosed() const;
    LocalInputEvent pointerEvent(LocalInputEvent::Type type, QPointF position,
                                 quint64 timestamp) const;
    QPointF layerPoint(QPointF normalized) const;
    void handle(const LocalInputEvent& event);
    void key(QKeyEvent* event, bool down);
    void button(QMouseEvent* event, bool down);
    void move(QPointF position, quint64 timestamp);
    void attachWindow(QQuickWindow* window);
    void windowVisibilityChanged();
    void refresh();
    void updateCapture();
    void rawMotion();
    void modelChanged();

    QPointer<QtSessionInput> input_;
    std::unique_ptr<LocalInputTranslator> translator_;
    std::unique_ptr<X11InputCapture> desktop_;
    std::unique_ptr<InputCaptureControl> capture_;
    std::unique_ptr<QSocketNotifier> rawNotifier_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowActive_;
    QMetaObject::Connection windowVisibility_;
    bool inputDisabled_ = false;
    bool engaged_ = false;  // focused in the active window
    bool hidden_ = false;   // the window is hidden or minimised
    bool relativePointer_ = false;
    bool inMomentum_ = false;
    QPointF virtualCursor_{0.5, 0.5};      // normalised
    std::set<Qt::MouseButton> swallowed_;  // presses that only activated the window
};

}  // namespace kx
