#pragma once
// The host's windows in a test run's snapshots (see WindowSnapshots): the main window named by
// its page, pair-page state and wizard mode, the approval window by whether a request waits,
// each with "-menu" while one of its menus shows; the tray's popover as the window "popover",
// named "session" or "idle", with "-quit" while it asks to confirm the quit. A change of page,
// request, primary button, status line, error, menu or quit confirmation earns a grab; the
// countdown's and the session's seconds do not. Main thread.

#include <QObject>
#include <QPointer>
#include <QString>

#include "Vantorix_Host/ui/WindowSnapshots.hpp"

namespace kx {

class QtHostState;
class QtPresenter;

class HostWindowSnapshots final : public QObject {
  public:
    HostWindowSnapshots(QString folder, QtHostState& host, QtPresenter& presenter,
                        QObject* parent = nullptr);

    // For the program's further windows.
    WindowSnapshots& snapshots() { return snapshots_; }

  protected:
    // Finds the tray's popover when it first shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    WindowSnapshots::View view(const QString& name, const QPointer<QQuickWindow>& window) const;
    WindowSnapshots::View popoverView() const;
    bool menuConfirmsQuit() const;

    QtHostState& host_;
    QPointer<QObject> menu_;     // the popover's model, also the main window's menu's
    QPointer<QObject> popover_;  // the tray's popover (a QWidget), once it was shown
    WindowSnapshots snapshots_;
};

}  // namespace kx
