#pragma once
// ViewerProgramWindow: the viewer window of a program over its viewer core: the window's
// object, the settings modal's object, the desktop's web-page opener and the interface
// language (every language change retranslates the window, sets its locale and mirrors it for
// a right-to-left language, live). The window is made on the first showOrFront(), centred,
// and kept: a close only hides it, and showOrFront() brings the same window back. Main thread.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <memory>

#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/ui/DesktopURLOpener.hpp"

class QQmlEngine;

namespace kx {

class AppLanguageManager;
class QtAppLanguage;
class WindowSnapshots;
class QtSettingsModel;
class ViewerAppModel;

class ViewerProgramWindow final : public QObject {
    Q_OBJECT

  public:
    // Web pages open through `urlOpener` (none: the desktop's handler). Throws
    // std::runtime_error with the QML errors when the window cannot be made.
    ViewerProgramWindow(QQmlEngine& engine, ViewerCore& core, Executor& main,
                        AppLanguageManager& languages, URLOpener* urlOpener = nullptr,
                        QObject* parent = nullptr);
    ~ViewerProgramWindow() override;

    // Makes the window on the first call; shows it, raises it and asks for the focus.
    void showOrFront();
    QQuickWindow* window() const { return window_; }
    ViewerAppModel& model() { return *model_; }

    // What the window shows now, as a word for file names: "lock", "session", the open
    // dialog ("addDevice-code", "rename", ...) or "home".
    QString shownView() const;
    // shownView() with the texts whose change is worth a new picture.
    QString shownSignature() const;
    // Test runs: the window goes into `snapshots` as "viewer" once made.
    void recordInto(WindowSnapshots& snapshots);

  signals:
    void windowCreated(QQuickWindow* window);
    // The owner closed the window; `endingSession`: the session it showed is being ended.
    void closed(bool endingSession);
    // Something the window shows changed.
    void viewChanged();

  private:
    void applyLanguage();

    QQmlEngine& engine_;
    DesktopURLOpener desktopOpener_;
    URLOpener& opener_;
    std::unique_ptr<ViewerAppModel> model_;
    std::unique_ptr<QtSettingsModel> settings_;
    std::unique_ptr<QtAppLanguage> language_;
    QPointer<QQuickWindow> window_;
};

}  // namespace kx
