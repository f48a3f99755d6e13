#pragma once
// The host's windows in a test run's snapshots (see WindowSnapshots): the main window named by
// its page, pair-page state and wizard mode, the approval window by whether a request waits.
// A change of page, request, primary button, status line or error earns a grab; the
// countdown's seconds do not. Main thread.

#include <QObject>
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

  private:
    WindowSnapshots::View view(const QString& name) const;

    QtHostState& host_;
    WindowSnapshots snapshots_;
};

}  // namespace kx
