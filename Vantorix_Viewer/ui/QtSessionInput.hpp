#pragma once
// QtSessionInput: what the session screen's input layer reads of the viewer state (input mode,
// virtual cursor and its style, liveness) and the core's local-input port it sends through.
// One per window, a child of the window's model; each input layer keeps its own translator
// over the port. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/input/LocalInputTranslator.hpp"

namespace kx {

class QtSessionInput final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's model")
    Q_PROPERTY(bool trackpadMode READ trackpadMode NOTIFY changed)
    // "classicMac", "largeWhite" or "largeMac".
    Q_PROPERTY(QString cursorStyle READ cursorStyle NOTIFY changed)
    Q_PROPERTY(bool sessionLive READ sessionLive NOTIFY changed)
    Q_PROPERTY(bool canSendInput READ canSendInput NOTIFY changed)
    // The app lock's overlay covers the session: no input goes out under it.
    Q_PROPERTY(bool appLocked READ appLocked NOTIFY changed)
    // The remote pointer, normalised to the picture (0…1 each); also signalled when the
    // picture moves under it.
    Q_PROPERTY(QPointF virtualCursor READ virtualCursor NOTIFY virtualCursorChanged)

  public:
    QtSessionInput(ViewerAppState& state, LocalInputPort& port, QObject* parent = nullptr);
    ~QtSessionInput() override;

    bool trackpadMode() const { return state_.inputMode() == ViewerInputMode::trackpad; }
    QString cursorStyle() const;
    bool sessionLive() const;
    bool canSendInput() const { return port_.canSendInput(); }
    bool appLocked() const { return state_.isAppLocked(); }
    QPointF virtualCursor() const;

    LocalInputPort& port() { return port_; }
    // The input layer's size, as the session screen's area.
    void reportViewportSize(QSizeF size);

  signals:
    void changed();
    void virtualCursorChanged();

  private:
    ViewerAppState& state_;
    LocalInputPort& port_;
    ObservationRegistry<ViewerAppProperty>::Token observation_{};
};

}  // namespace kx
