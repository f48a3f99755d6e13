#pragma once
// HostTray: the host's tray icon and its popover. The icon (our own drawings, one per status)
// is chosen again on every status change, its tooltip "Vantorix". A click opens the popover in
// a widget popup under the icon, clamped to the screen, or at the pointer when the tray gives
// no place; a click outside closes it. Without a tray host the icon waits and is shown once
// one appears; the presenter then hides the main window on close instead of minimising it.
// Main thread.

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

#include "Vantorix_Host/HostAppState.hpp"

class QQmlEngine;
class QQuickWidget;
class QWidget;

namespace kx {

class QtAppLanguage;
class QtPresenter;
class TrayPopoverModel;

// True when a compositing manager owns the X screen's _NET_WM_CM_S<n> selection.
bool compositingManagerRuns();

class HostTray final : public QObject {
    Q_OBJECT

  public:
    HostTray(HostAppState& state, TrayPopoverModel& model, QtAppLanguage& language,
             QQmlEngine& engine, QtPresenter& presenter, QObject* parent = nullptr);
    ~HostTray() override;

    bool shown() const { return icon_.isVisible(); }
    QWidget* popover() const;
    void showPopover();

  signals:
    void shownChanged(bool shown);

  private:
    void updateIcon();
    void pollTrayHost();

    HostAppState& state_;
    TrayPopoverModel& model_;
    QtAppLanguage& language_;
    QQmlEngine& engine_;
    QtPresenter& presenter_;
    QSystemTrayIcon icon_;
    QTimer poll_;
    std::unique_ptr<QWidget> popup_;
    QQuickWidget* view_ = nullptr;
    ObservationRegistry<HostAppProperty>::Token token_ = 0;
    HostStatusKind shownKind_ = HostStatusKind::ready;
    bool iconSet_ = false;
};

}  // namespace kx
