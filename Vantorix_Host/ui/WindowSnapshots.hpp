#pragma once
// Test runs' record of the windows: on every change of what a shown window displays (page,
// pair-page state, wizard, approval request, the primary buttons' states, the status line, an
// error, an opened menu of the window, the quit confirmation; not the countdown's seconds) each
// shown window is grabbed into DIR as "NNN-<window>-<what>.png", beside a JSON of its named
// items (objectName): their texts and rectangles in screen pixels, so that a script can read the
// window and click on it. The tray's popover is grabbed the same way as the window "popover". A
// grab of the whole screen goes with each round ("NNN-screen.png"). Files appear whole (written
// aside, then renamed); DIR is made readable by the user alone. Main thread.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace kx {

class QtHostState;
class QtPresenter;

class WindowSnapshots final : public QObject {
    Q_OBJECT

  public:
    WindowSnapshots(QString folder, QtHostState& host, QtPresenter& presenter,
                    QObject* parent = nullptr);

    // The named items of a window as JSON (exposed for tests).
    static QByteArray describe(QQuickWindow& window, const QString& name, const QString& what);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Watched {
        QPointer<QQuickWindow> window;
        QString name;
        QString lastSignature;  // what the last grab showed; none yet: empty
    };
    void watch(QQuickWindow* window, const QString& name);
    void schedule();
    void grabChanged();
    bool grabPopover();
    QString what(const Watched& watched) const;
    void watchMenus(QQuickWindow& window);
    bool menuConfirmsQuit() const;

    QString folder_;
    QtHostState& host_;
    QPointer<QObject> menu_;     // the popover's model, also the main window's menu's
    QPointer<QWidget> popover_;  // the tray's popover, once it was shown
    QString popoverSignature_;
    std::vector<Watched> windows_;
    QTimer settle_;
    int sequence_ = 0;
};

}  // namespace kx
