/*
 * Names what the host's windows currently show and asks for snapshots when that changes. Windows
 * are registered as the presenter creates them, the popover when an application-wide event filter
 * sees it shown. The state and menu signals lead to WindowSnapshots::schedule, and the callbacks
 * view() and popoverView() each return a name plus a signature of the finer content.
 */
#include "Vantorix_Host/ui/HostWindowSnapshots.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Host/ui/QtPresenter.hpp"
#include "Vantorix_Host/ui/TrayPopoverModel.hpp"

namespace kx {

HostWindowSnapshots::HostWindowSnapshots(QString folder, QtHostState& host, QtPresenter& presenter,
                                         QObject* parent)
    : QObject(parent), host_(host), menu_(presenter.menu()), snapshots_(std::move(folder)) {
    connect(&presenter, &QtPresenter::windowCreated, this,
            [this](QQuickWindow* window, const QString& name) {
                // Windows with other names are left to whoever calls snapshots().
                if (name != "main" && name != "approval") return;
                // The callback holds the window through a QPointer, so it sees null rather than a
                // dangling pointer once the window is gone.
                snapshots_.watch(window, name,
                                 [this, name, shown = QPointer<QQuickWindow>(window)] {
                                     return view(name, shown);
                                 });
            });
    // A new QtHostState signal whose change should show up in view() has to be added to this list.
    // The array works because these signals all have the same signature.
    for (auto signal : {&QtHostState::pageChanged, &QtHostState::pairPageChanged,
                        &QtHostState::successPageChanged, &QtHostState::approvalChanged,
                        &QtHostState::permissionsChanged, &QtHostState::sidebarChanged,
                        &QtHostState::checkedFlashChanged, &QtHostState::devicesChanged,
                        &QtHostState::editorChanged})
        connect(&host_, signal, &snapshots_, &WindowSnapshots::schedule);
    // The menu's quit confirmation and rows; the popover is found when it is first shown.
    if (auto* menu = qobject_cast<TrayPopoverModel*>(menu_.data())) {
        connect(menu, &TrayPopoverModel::changed, &snapshots_, &WindowSnapshots::schedule);
        connect(menu, &TrayPopoverModel::rowsChanged, &snapshots_, &WindowSnapshots::schedule);
    }
    // Installed on the application because the popover does not exist until it is first opened.
    qApp->installEventFilter(this);
}

bool HostWindowSnapshots::eventFilter(QObject* watched, QEvent* event) {
    // Runs for every event of the application's main thread objects, so the cheap type test comes
    // first. The object name must match the one HostTray gives its popup. The popover_ test stops
    // the same popup from being registered again at each opening; as a QPointer it turns null when
    // the popup dies, so a new one would be found.
    if (event->type() == QEvent::Show && watched->isWidgetType() && watched != popover_ &&
        watched->objectName() == QStringLiteral("trayPopover")) {
        popover_ = watched;
        snapshots_.watch(static_cast<QWidget*>(watched), "popover",
                         [this] { return popoverView(); });
    }
    // The filter only watches: false lets the event go on to its receiver.
    return false;
}

bool HostWindowSnapshots::menuConfirmsQuit() const {
    const auto* menu = qobject_cast<const TrayPopoverModel*>(menu_.data());
    return menu && menu->confirmQuit();
}

// Builds the name from suffixes in a fixed order. A wizard on the pair page, confirming a trusted
// device with a menu open, gives "pair-confirmation-trusted-wizard-menu"; the approval window
// gives "request" or "empty".
WindowSnapshots::View HostWindowSnapshots::view(const QString& name,
                                                const QPointer<QQuickWindow>& window) const {
    QString what;
    if (name != "main") {
        what = host_.approvalPending() ? "request" : "empty";
    } else {
        what = host_.currentPage();
        if (host_.currentPage() == "pair") {
            what += "-" + host_.pairPageState();
            if (host_.pairPageState() == "confirmation")
                what += host_.pairingTrustedWithoutConfirm() ? "-trusted" : "-confirm";
        }
        if (host_.currentPage() == "permissions")
            what += host_.permissionsButtonDisabled() ? "-blocked" : "-open";
        if (host_.isWizardMode()) what += "-wizard";
    }
    // The window may be gone by now, in which case the menu test is skipped.
    if (window && WindowSnapshots::showsPopup(*window)) what += "-menu";
    // The countdown alone is no change worth a grab; the status line, the errors, the
    // re-check's note, the device editor and the quit confirmation are.
    return {what, host_.statusText() + '\n' + host_.pairingErrorLine() + '\n' +
                      host_.approvalRequest() + (host_.checkedFlash() ? "\nchecked" : "") +
                      (host_.editorOpen() ? "\neditor " + host_.editingName() : "") +
                      (menuConfirmsQuit() ? "\nquit" : "")};
}

WindowSnapshots::View HostWindowSnapshots::popoverView() const {
    const auto* menu = qobject_cast<const TrayPopoverModel*>(menu_.data());
    // Without a model the popover still gets a valid name, with an empty signature.
    if (!menu) return {"idle", {}};
    QString what = menu->hasSession() ? "session" : "idle";
    if (menu->confirmQuit()) what += "-quit";
    // The elapsed seconds alone are no change; the rows, the status and an error are.
    QString signature = menu->statusTitle() + '\n' + menu->operationError();
    // A row that only switches between enabled and disabled changes the signature too, through the
    // added suffix.
    for (const QVariant& row : menu->rows()) {
        const QVariantMap entry = row.toMap();
        signature += '\n' + entry.value("title").toString() +
                     (entry.value("disabled").toBool() ? " (disabled)" : "");
    }
    return {what, signature};
}

}  // namespace kx
