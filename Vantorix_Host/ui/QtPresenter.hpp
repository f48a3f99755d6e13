#pragma once
// QtPresenter: the host's windows on Qt Quick. The main window is made once, on the first
// opening, with the page and wizard mode already set, and afterwards only shown, raised and
// activated; closing it hides it while a tray item can bring it back and minimises it
// otherwise. Each approval request gets a new approval window (an open one is closed first),
// centred, raised, activated and marked urgent; a window manager that refuses it the focus
// still keeps it on top. Main thread.
//
// The window for controlling another computer (the viewer's) is the program's to make: once
// given, opening it opens or fronts that window; without one (a build without it), opening it
// opens the main window instead: on the paired devices after onboarding, else in the wizard.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "Vantorix_Host/HostPorts.hpp"

class QQmlComponent;
class QQmlEngine;

namespace kx {

class HostAppState;
class MainWindowDrafts;
class QtAppLanguage;
class QtHostState;

class QtPresenter final : public QObject, public HostPresenter {
    Q_OBJECT
    Q_PROPERTY(bool trayItemShown READ trayItemShown NOTIFY trayItemShownChanged)
    // The tray popover's actions, also offered by the main window while there is no tray.
    Q_PROPERTY(QObject* menu READ menu CONSTANT)
    // Whether the window for controlling another computer exists in this program.
    Q_PROPERTY(bool controllerWindowAvailable READ controllerWindowAvailable NOTIFY
                   controllerWindowAvailableChanged)

  public:
    explicit QtPresenter(QObject* parent = nullptr);
    ~QtPresenter() override;

    // The windows' engine and the objects they bind to; before any window opens. Throws
    // std::runtime_error with the QML errors when a window's component cannot be loaded.
    void attach(QQmlEngine& engine, HostAppState& state, QtHostState& host,
                MainWindowDrafts& drafts, QtAppLanguage& language);

    void openMainWindow(HostWindowPage page, bool wizard) override;
    Q_INVOKABLE void openControllerWindow() override;
    void showApprovalPanel() override;
    void closeApprovalPanel() override;
    void bringToFront() override;

    // The sidebar's "collapse" and the pages' "done".
    Q_INVOKABLE void closeWindow();
    // Whether a tray item shows this program (it can bring a hidden window back).
    void setTrayItemShown(bool shown);
    bool trayItemShown() const { return trayItemShown_; }
    void setMenu(QObject* menu) { menu_ = menu; }
    QObject* menu() const { return menu_.data(); }
    // The objects the main window's further pages bind to (history, settings), before it opens.
    void setPages(QObject* pages) { pages_ = pages; }

    // The window for controlling another computer: `open` makes it on first use and shows it or
    // brings it to the front; `window` is it once made.
    struct ControllerWindow {
        std::function<void()> open;
        std::function<QQuickWindow*()> window;
    };
    void setControllerWindow(ControllerWindow controller);
    bool controllerWindowAvailable() const { return static_cast<bool>(controller_.open); }

    // Before the objects the windows bind to go.
    void destroyWindows();

    QQuickWindow* mainWindow() const { return main_; }
    QQuickWindow* approvalWindow() const { return approval_; }

  signals:
    // A window was made: "main" or "approval".
    void windowCreated(QQuickWindow* window, const QString& name);
    void trayItemShownChanged();
    void controllerWindowAvailableChanged();

  private:
    QQuickWindow* create(QQmlComponent& component, const QString& name,
                         const QVariantMap& properties);
    static void front(QQuickWindow& window);

    QQmlEngine* engine_ = nullptr;
    HostAppState* state_ = nullptr;
    QtHostState* host_ = nullptr;
    MainWindowDrafts* drafts_ = nullptr;
    QtAppLanguage* language_ = nullptr;
    std::unique_ptr<QQmlComponent> mainComponent_;
    std::unique_ptr<QQmlComponent> approvalComponent_;
    QPointer<QQuickWindow> main_;
    QPointer<QQuickWindow> approval_;
    bool trayItemShown_ = false;
    QPointer<QObject> pages_;
    QPointer<QObject> menu_;
    ControllerWindow controller_;
};

}  // namespace kx
