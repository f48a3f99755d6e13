#pragma once
// EmbeddedViewer: the viewer inside the host program, for controlling another computer from
// this one. The viewer core (with the same per-user lock as VantorixViewer) is made on the
// first open() and kept for the rest of the process; the window shows this machine's host
// status and the host-management button, which opens the host's main window on the page the
// host's state calls for. Closing the window ends a session it shows and only hides it. When
// another viewer of this user holds the lock, open() asks it to come to the front instead.
// Main thread.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <string>

#include "Vantorix_Host/HostTypes.hpp"
#include "Vantorix_Viewer/program/ViewerProgram.hpp"

namespace kx {

class HostAppState;
class WindowSnapshots;

class EmbeddedViewer final : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        ViewerProgramOptions options;
        QQmlEngine* engine = nullptr;
        Executor* main = nullptr;
        SettingsStore* settings = nullptr;
        AppLanguageManager* languages = nullptr;
        HostAppState* host = nullptr;
        std::function<void(HostWindowPage, bool wizard)> openMainWindow;
        std::function<void(const std::string&)> say;
    };
    explicit EmbeddedViewer(Parts parts, QObject* parent = nullptr);
    ~EmbeddedViewer() override;

    void open();
    // The window once made.
    QQuickWindow* window() const;
    // Ends a session on screen and the core (when made); `done` runs afterwards, on the main
    // thread.
    void shutDown(std::function<void()> done);
    // Test runs: the window goes into `snapshots` once made.
    void recordInto(WindowSnapshots& snapshots) { snapshots_ = &snapshots; }

  private:
    void observeHost();

    Parts parts_;
    std::unique_ptr<ViewerProgram> viewer_;
    WindowSnapshots* snapshots_ = nullptr;
    std::uint64_t hostToken_ = 0;
    bool observing_ = false;
};

}  // namespace kx
