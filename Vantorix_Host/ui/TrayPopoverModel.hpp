#pragma once
// The tray popover as its view sees it: header, session card, rows and the quit confirmation,
// all drawn from the host state and announced again on every change of it or of the language.
// Its only own value is whether the quit confirmation shows. Actions start main-thread tasks
// through the host's operations and return at once. The main window's fallback menu (no tray)
// uses the same actions. Main thread.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Task.hpp"

namespace kx {

class TrayPopoverModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY changed)
    // Each row: action, icon, title, count ("" for none), accent (transparent for none),
    // disabled, divider.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
    Q_PROPERTY(QString viewerLine READ viewerLine NOTIFY changed)
    Q_PROPERTY(QString qualityLine READ qualityLine NOTIFY changed)
    Q_PROPERTY(QColor qualityColor READ qualityColor NOTIFY changed)
    Q_PROPERTY(bool remoteMicLive READ remoteMicLive NOTIFY changed)
    Q_PROPERTY(QString micText READ micText NOTIFY changed)
    Q_PROPERTY(bool confirmQuit READ confirmQuit NOTIFY changed)
    Q_PROPERTY(QString operationError READ operationError NOTIFY changed)
    // The pause row's title (a key), for the main window's fallback menu.
    Q_PROPERTY(QString pauseTitle READ pauseTitle NOTIFY changed)
    Q_PROPERTY(bool opaqueBackdrop READ opaqueBackdrop NOTIFY backdropChanged)

  public:
    struct Actions {
        std::function<Task<>()> togglePaused;
        std::function<Task<>()> pauseAccepting;
        std::function<Task<>()> stopSessionNow;
        std::function<Task<>()> exportDiagnostics;
        std::function<Task<>()> endSessionsForQuit;
        std::function<void(HostWindowPage, bool)> openMainWindow;
        std::function<void()> openControllerWindow;
        std::function<void()> terminate;  // ends the program
    };

    TrayPopoverModel(HostAppState& state, AppLanguageManager& languages, Executor& main,
                     Actions actions, QObject* parent = nullptr);
    ~TrayPopoverModel() override;

    QString deviceName() const;
    QString statusTitle() const;
    QColor statusColor() const;
    QVariantList rows() const { return rows_; }
    // The row that opens the window for controlling another computer, where this program has it.
    void setControllerRowShown(bool shown);
    bool hasSession() const { return state_.activeSession().has_value(); }
    QString viewerLine() const;
    QString qualityLine() const;
    QColor qualityColor() const;
    bool remoteMicLive() const;
    QString micText() const;
    bool confirmQuit() const { return confirmQuit_; }
    QString operationError() const;
    QString pauseTitle() const;
    bool opaqueBackdrop() const { return opaqueBackdrop_; }
    void setOpaqueBackdrop(bool opaque);

    // A row's action (MenuBarAction as a number).
    Q_INVOKABLE void activate(int action);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void stopNow();
    Q_INVOKABLE void pauseOrResume();
    Q_INVOKABLE void exportDiagnostics();
    // Ends at once without a session; with one, asks first.
    Q_INVOKABLE void requestQuit();
    Q_INVOKABLE void cancelQuit();
    // Ends the sessions (bounded), then the program.
    Q_INVOKABLE void confirmQuitNow();

  signals:
    void changed();
    void rowsChanged();
    void backdropChanged();

  private:
    void run(std::function<Task<>()> action);
    // Announces the rows only when they differ, so that their items are not made again while
    // a click on one of them is delivered.
    void refreshRows();
    QVariantList rows_;
    bool controllerRowShown_ = false;

    HostAppState& state_;
    AppLanguageManager& languages_;
    Executor& main_;
    Actions actions_;
    ObservationRegistry<HostAppProperty>::Token stateToken_ = 0;
    ObservationRegistry<AppLanguageManager::Property>::Token languageToken_ = 0;
    bool confirmQuit_ = false;
    bool opaqueBackdrop_ = true;
};

}  // namespace kx
