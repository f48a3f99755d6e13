#include "Vantorix_Host/ui/HostWindowSnapshots.hpp"

#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Host/ui/QtPresenter.hpp"

namespace kx {

HostWindowSnapshots::HostWindowSnapshots(QString folder, QtHostState& host, QtPresenter& presenter,
                                         QObject* parent)
    : QObject(parent), host_(host), snapshots_(std::move(folder)) {
    connect(&presenter, &QtPresenter::windowCreated, this,
            [this](QQuickWindow* window, const QString& name) {
                if (name != "main" && name != "approval") return;
                snapshots_.watch(window, name, [this, name] { return view(name); });
            });
    for (auto signal : {&QtHostState::pageChanged, &QtHostState::pairPageChanged,
                        &QtHostState::successPageChanged, &QtHostState::approvalChanged,
                        &QtHostState::permissionsChanged, &QtHostState::sidebarChanged,
                        &QtHostState::checkedFlashChanged, &QtHostState::devicesChanged,
                        &QtHostState::editorChanged})
        connect(&host_, signal, &snapshots_, &WindowSnapshots::schedule);
}

WindowSnapshots::View HostWindowSnapshots::view(const QString& name) const {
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
    // The countdown alone is no change worth a grab; the status line, the errors, the
    // re-check's note and the device editor are.
    return {what, host_.statusText() + '\n' + host_.pairingErrorLine() + '\n' +
                      host_.approvalRequest() + (host_.checkedFlash() ? "\nchecked" : "") +
                      (host_.editorOpen() ? "\neditor " + host_.editingName() : "")};
}

}  // namespace kx
