#pragma once
// ViewerProgram: what VantorixViewer and VantorixHost's viewer window share: the viewer core
// with its Linux ports (ViewerProgramCore) and its window (ViewerProgramWindow), one per user.
// A later start of a viewer that finds the lock taken asks its holder to bring the window to
// the front; the holder listens for that on the lock. Main thread (the Qt loop's executor).

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "Vantorix_Viewer/program/ViewerProgramCore.hpp"
#include "Vantorix_Viewer/program/ViewerProgramWindow.hpp"

class QQmlEngine;

namespace kx {

class AppLanguageManager;
class SettingsStore;

class ViewerProgram final : public QObject {
    Q_OBJECT

  public:
    struct Made {
        std::unique_ptr<ViewerProgram> program;  // none when another viewer holds the lock
        bool openElsewhere = false;
    };
    // Creates the core and the window's objects (the window itself on the first showOrFront)
    // and starts the core. Throws std::runtime_error (an unreadable CA file, broken QML).
    static Made create(ViewerProgramOptions options, QQmlEngine& engine, Executor& main,
                       SettingsStore& settings, AppLanguageManager& languages);
    // As a later start: asks the viewer holding the lock to bring its window to the front.
    static bool askHolderToComeForward();

    ~ViewerProgram() override;

    ViewerCore& core() { return core_->core(); }
    ViewerProgramWindow& window() { return *window_; }
    void showOrFront() { window_->showOrFront(); }

    // What the viewer does, as lines from now on: signaling, pairing (with the safety number),
    // the session's phase, a later start's call.
    void sayChanges(std::function<void(const std::string&)> say);

    // Ends the session on screen, then the core; `done` runs on the main thread afterwards (at
    // once when it has ended already; a call during the shut-down waits for it).
    // `endAskedFor`: the window's close already asked for the end, which is waited for.
    void shutDown(bool endAskedFor, std::function<void()> done);

  private:
    ViewerProgram(std::unique_ptr<ViewerProgramCore> core, QQmlEngine& engine, Executor& main,
                  AppLanguageManager& languages);
    static Task<> runShutDown(ViewerProgram* self, bool endAskedFor);

    Executor& main_;
    std::unique_ptr<ViewerProgramCore> core_;
    std::unique_ptr<ViewerProgramWindow> window_;
    std::function<void(const std::string&)> say_;
    bool shuttingDown_ = false;
    bool stopped_ = false;
    std::vector<std::function<void()>> whenStopped_;
};

}  // namespace kx
