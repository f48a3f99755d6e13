#pragma once
// The viewer window's QML tests' bench: a viewer core on fakes with the window's object over
// it (the core's jobs run on the Qt loop), and setters for the core's state.

#include <QObject>
#include <QSizeF>
#include <memory>

namespace kx::test {

class ViewerWindowBench final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* model READ model CONSTANT)

  public:
    ViewerWindowBench();
    ~ViewerWindowBench() override;

    QObject* model();
    Q_INVOKABLE void setLocked(bool locked);
    Q_INVOKABLE void setShowingSession(bool showing);
    // How many times the session controller was asked to end its session.
    Q_INVOKABLE int disconnects() const;

    // The session screen's fixture: a session of the first host, live or still connecting,
    // then changes to it.
    Q_INVOKABLE void startSession(bool live);
    // A phase by name ("connecting", "firstFrame", "reconnecting", …).
    Q_INVOKABLE void setSessionPhase(const QString& phase);
    Q_INVOKABLE void setFirstFrameRecorded(bool recorded);
    Q_INVOKABLE void setAutoReconnecting(bool on);
    Q_INVOKABLE void setRenderedAnyFrame(bool rendered);
    Q_INVOKABLE void setSessionError(const QString& text);  // "" clears it
    Q_INVOKABLE void setBusyConflict(bool busy);
    Q_INVOKABLE void setNoActiveHost();
    Q_INVOKABLE void setMicEnabled(bool on);
    Q_INVOKABLE void setScreenLocked(bool locked);
    Q_INVOKABLE void setNotice(const QString& text);
    Q_INVOKABLE void setUnlockError(const QString& text, bool needsUpdate);
    Q_INVOKABLE void setViewOnly(bool viewOnly);
    // The active host's unlock password as saved, and saves that fail.
    Q_INVOKABLE void markUnlockSaved();
    Q_INVOKABLE QString savedUnlockPassword() const;
    Q_INVOKABLE void setUnlockSavesFail(bool fail);
    // The state's `activeViewportSize`.
    Q_INVOKABLE QSizeF viewportSize() const;
    // The file handed to the transfer, or "".
    Q_INVOKABLE QString pickedFile() const;
    // How many times the session controller was asked for `call` ("releaseAll",
    // "setMicEnabled false", "disconnect userInitiated"…).
    Q_INVOKABLE int sessionCalls(const QString& call) const;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kx::test
