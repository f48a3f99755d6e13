/*
 * Turns the host state into values the tray view can bind to, and the view's clicks into host
 * operations. Text and colours are computed from the state at each read, so one changed() signal
 * makes the bindings read them again; the rows are cached and have a signal of their own. Clicks
 * go through activate() or the named methods to the supplied callbacks, and an empty callback is
 * ignored. Asynchronous ones are spawned on the main executor. Quitting takes two steps while
 * sessions are active: a request raises the confirmation, and a second call carries it out.
 */
#include "Vantorix_Host/ui/TrayPopoverModel.hpp"

#include <QVariantMap>

#include "Vantorix_Host/HostBootstrap.hpp"
#include "Vantorix_Host/presentation/MenuBarRules.hpp"
#include "Vantorix_Host/ui/QtHostPalette.hpp"
#include "Vantorix_Host/ui/QtText.hpp"

namespace kx {

TrayPopoverModel::TrayPopoverModel(HostAppState& state, AppLanguageManager& languages,
                                   Executor& main, Actions actions, QObject* parent)
    : QObject(parent),
      state_(state),
      languages_(languages),
      main_(main),
      actions_(std::move(actions)) {
    stateToken_ = state_.observations().observe([this](HostAppProperty) {
        // The rows are rebuilt before changed() goes out, so a handler of that signal already
        // reads rows that match the state.
        refreshRows();
        emit changed();
    });
    languageToken_ = languages_.observations().observe([this](AppLanguageManager::Property p) {
        if (p != AppLanguageManager::Property::revision) return;
        refreshRows();
        emit changed();
    });
    // Observers report later changes only; this fills the rows for the first reading.
    refreshRows();
}

TrayPopoverModel::~TrayPopoverModel() {
    // Both observers capture `this` and are removed before the members they use are destroyed.
    state_.observations().remove(stateToken_);
    languages_.observations().remove(languageToken_);
}

QString TrayPopoverModel::deviceName() const {
    return q(state_.deviceName());
}

QString TrayPopoverModel::statusTitle() const {
    return q(title(state_.statusKind()));
}

QColor TrayPopoverModel::statusColor() const {
    return toQColor(kx::statusColor(state_.statusKind()));
}

void TrayPopoverModel::setControllerRowShown(bool shown) {
    controllerRowShown_ = shown;
    refreshRows();
}

void TrayPopoverModel::refreshRows() {
    QVariantList out;
    for (const auto& row : menuRows(state_, controllerRowShown_)) {
        QVariantMap item;
        item["action"] = static_cast<int>(row.action);
        item["divider"] = row.action == MenuBarAction::divider;
        item["icon"] = q(row.icon);
        item["title"] = q(row.title);
        item["count"] = row.trailingCount ? q(*row.trailingCount) : QString();
        // Transparent stands for "no accent", since the map needs a colour in each row.
        item["accent"] = row.accent ? toQColor(*row.accent) : QColor(Qt::transparent);
        item["disabled"] = row.disabled;
        out.push_back(item);
    }
    // The whole list is compared by value. A state change that touches no row, such as a second
    // more of elapsed time, ends here and leaves the view's delegates in place.
    if (out == rows_) return;
    rows_ = std::move(out);
    emit rowsChanged();
}

QString TrayPopoverModel::viewerLine() const {
    const auto& session = state_.activeSession();
    return session ? q(sessionCard(*session, state_.sessionElapsedSeconds()).viewerLine)
                   : QString();
}

QString TrayPopoverModel::qualityLine() const {
    const auto& session = state_.activeSession();
    return session ? q(sessionCard(*session, state_.sessionElapsedSeconds()).qualityLine)
                   : QString();
}

QColor TrayPopoverModel::qualityColor() const {
    const auto& session = state_.activeSession();
    // The elapsed time is passed as 0 because only the card's colour is used; the lines above need
    // the real seconds.
    return session ? toQColor(sessionCard(*session, 0).qualityColor) : QColor(Qt::transparent);
}

bool TrayPopoverModel::remoteMicLive() const {
    return state_.activeSession() && state_.activeSession()->remoteMicLive;
}

QString TrayPopoverModel::micText() const {
    const auto& session = state_.activeSession();
    return session ? q(sessionCard(*session, 0).micText) : QString();
}

QString TrayPopoverModel::operationError() const {
    return state_.operationError() ? q(*state_.operationError()) : QString();
}

QString TrayPopoverModel::pauseTitle() const {
    // The same pauseRow() decides the title here and the operation in pauseOrResume(), so the two
    // cannot disagree for a given state.
    return q(pauseRow(state_.isPaused(), hasSession()).title);
}

void TrayPopoverModel::setOpaqueBackdrop(bool opaque) {
    if (opaqueBackdrop_ == opaque) return;
    opaqueBackdrop_ = opaque;
    emit backdropChanged();
}

void TrayPopoverModel::run(std::function<Task<>()> action) {
    if (!action) return;
    spawn(main_, action());
}

// Takes the number that refreshRows() put into the row's "action". A number that matches no case
// does nothing.
void TrayPopoverModel::activate(int action) {
    using A = MenuBarAction;
    const auto open = [this](HostWindowPage page, bool wizard) {
        if (actions_.openMainWindow) actions_.openMainWindow(page, wizard);
    };
    switch (static_cast<A>(action)) {
        case A::divider:
            break;
        case A::openController:
            if (actions_.openControllerWindow) actions_.openControllerWindow();
            break;
        case A::continueScreenSetup:
            // Opens as the wizard only while no viewer is paired; with one or more, the same page
            // opens as a plain page.
            open(HostWindowPage::permissions, state_.pairedViewers().empty());
            break;
        case A::pauseOrResume:
            pauseOrResume();
            break;
        case A::addViewer:
            // Checked at the click too, and not only in the row: adding a viewer needs a host that
            // is not paused, has no session and holds the screen permission. Otherwise the click
            // is dropped without a message.
            if (state_.isPaused() || hasSession() ||
                state_.screenPermission() != ScreenCapturePermissionState::authorized)
                break;
            open(HostWindowPage::pair, true);
            break;
        case A::pairedDevices:
            open(HostWindowPage::devices, false);
            break;
        case A::permissions:
            open(HostWindowPage::permissions, false);
            break;
        case A::history:
            open(HostWindowPage::history, false);
            break;
        case A::settings:
            open(HostWindowPage::settings, false);
            break;
        case A::exportDiagnostics:
            exportDiagnostics();
            break;
        case A::quit:
            requestQuit();
            break;
    }
}

void TrayPopoverModel::openSettings() {
    if (actions_.openMainWindow) actions_.openMainWindow(HostWindowPage::settings, false);
}

void TrayPopoverModel::stopNow() {
    run(actions_.stopSessionNow);
}

void TrayPopoverModel::pauseOrResume() {
    // Pausing during a session is a different operation from the plain toggle, and the row says
    // which applies.
    if (pauseRow(state_.isPaused(), hasSession()).pausesRunningSession)
        run(actions_.pauseAccepting);
    else
        run(actions_.togglePaused);
}

void TrayPopoverModel::exportDiagnostics() {
    run(actions_.exportDiagnostics);
}

void TrayPopoverModel::requestQuit() {
    if (HostBootstrap::hasActiveSessions(state_)) {
        // Repeated requests keep the confirmation up without announcing it again. If the sessions
        // have ended meanwhile, the check above fails and the request terminates at once.
        if (!confirmQuit_) {
            confirmQuit_ = true;
            emit changed();
        }
        return;
    }
    if (actions_.terminate) actions_.terminate();
}

void TrayPopoverModel::cancelQuit() {
    if (!confirmQuit_) return;
    confirmQuit_ = false;
    emit changed();
}

void TrayPopoverModel::confirmQuitNow() {
    // The callbacks are passed as parameters, not captured: the coroutine frame keeps its
    // parameters across the co_await, while the lambda object is gone once this statement ends.
    // Terminating comes after the await, so the sessions' end has completed by then.
    spawn(main_, [](std::function<Task<>()> end, std::function<void()> terminate) -> Task<> {
        if (end) co_await end();
        if (terminate) terminate();
    }(actions_.endSessionsForQuit, actions_.terminate));
}

}  // namespace kx
