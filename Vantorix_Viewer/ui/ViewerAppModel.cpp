/*
 * Turns the viewer's state into values, texts and signals that QML can bind to, and the user's
 * actions into calls on the core. Most of what the screen shows travels in a circle: an action
 * changes the state or starts a task, the state reports the changed property to observed(), and
 * the signals sent there make QML read the getters again. The open dialog, the rename draft and
 * the rename error are held here instead and announced where they are set. Work that has to wait
 * runs as a task on the main executor, so the calls from QML return without its result.
 */
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

#include <QColor>
#include <QTimer>

#include <algorithm>
#include <array>

#include "KXSession/PairingCodeDigits.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Viewer/core/ViewerText.hpp"
#include "Vantorix_Viewer/core/presentation/HomeDialogRules.hpp"
#include "Vantorix_Viewer/core/presentation/HomeScreenRules.hpp"
#include "Vantorix_Viewer/ui/QtSessionScreen.hpp"

namespace kx {

namespace {

// Looks the key up on each call and keeps nothing, so after a change of language it is enough to
// make QML read the getters again.
QString text(std::string_view key) {
    return QString::fromStdString(L10n::localized(key));
}

QString named(std::string_view key, const std::string& name) {
    return QString::fromStdString(L10n::format(key, {name}));
}

// The drawing of a host: its kind from its name and model.
QString kindOf(const PairedHostRecord& host) {
    // fromUtf8 gets a bare pointer here and reads up to a terminating zero, so rawValue must give
    // a whole zero-ended string and not a slice of a longer one.
    return QString::fromUtf8(rawValue(detectFormFactor(host.name, host.model)).data());
}

// Adding 0.5 rounds the opacity to the nearest step where the cast alone would cut it off: 0.5 *
// 255 is 127.5, which becomes 128 and not 127.
QColor color(HostColor c) {
    return QColor(c.red, c.green, c.blue, int(c.opacity * 255 + 0.5));
}

// The dialogs that show the selected host, and show nothing while none is selected.
constexpr std::array<std::string_view, 6> hostDialogs{
    "deviceOptions", "rename", "removeDevice", "accessPermission", "quickUnlock", "offlineHelp"};

// A name outside the list, such as "addDevice" or "preDepartureTest", can be shown with no host
// selected.
bool needsHost(const QString& modal) {
    const std::string name = modal.toStdString();
    return std::find(hostDialogs.begin(), hostDialogs.end(), name) != hostDialogs.end();
}

// sessionPhase() passes the result on as a bare pointer, so what is returned here must stay a
// string literal.
std::string_view phaseName(ViewerSessionPhase::Case phase) {
    using C = ViewerSessionPhase::Case;
    switch (phase) {
        case C::ended:
            return "ended";
        case C::idle:
            return "idle";
        case C::requesting:
            return "requesting";
        case C::awaitingApproval:
            return "awaitingApproval";
        case C::negotiating:
            return "negotiating";
        case C::connecting:
            return "connecting";
        case C::firstFrame:
            return "firstFrame";
        case C::inputReady:
            return "inputReady";
        case C::reconnecting:
            return "reconnecting";
    }
    // Reached just by a value that is none of the cases above.
    return "idle";
}

}  // namespace

// The rows are a copy of the filtered hosts, taken here and in reload(). The row count and indexes
// a view works with therefore hold between two resets, even if the state's own list has already
// changed.
ViewerHostListModel::ViewerHostListModel(ViewerAppState& state, QObject* parent)
    : QAbstractListModel(parent), state_(state) {
    rows_ = state_.filteredHosts();
}

int ViewerHostListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ViewerHostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& host = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case deviceId:
            return QString::fromStdString(host.deviceId);
        case name:
            return QString::fromStdString(host.name);
        case statusText:
            // The status is worked out at each read from the live connection flag and is not part
            // of the row. Views must be told when that flag changes, which observed() does by
            // reloading the list.
            return text(hostStatus(host, state_.signalingConnected()).text);
        case statusColor:
            return color(hostStatus(host, state_.signalingConnected()).color);
        case kind:
            return kindOf(host);
        case selected: {
            // The selection is also read live and compared by id, so selecting another host leaves
            // rows_ as it is.
            const auto chosen = state_.selectedHost();
            return chosen && chosen->deviceId == host.deviceId;
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> ViewerHostListModel::roleNames() const {
    return {{deviceId, "deviceId"},       {name, "name"},         {statusText, "statusText"},
            {statusColor, "statusColor"}, {selected, "selected"}, {kind, "kind"}};
}

// rows_ may change only between the begin and end calls; otherwise attached views would go on
// using indexes into the old list.
void ViewerHostListModel::reload() {
    beginResetModel();
    rows_ = state_.filteredHosts();
    endResetModel();
}

void ViewerHostListModel::selectionChanged() {
    // Reports the one role for all rows, which covers the row that lost the selection and the one
    // that gained it without looking for either. Three rows give the range 0 to 2. An empty list
    // has no valid index to report. Unlike a reset, this lets views keep their delegates.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {selected});
}

ViewerAppModel::ViewerAppModel(ViewerCore& core, Executor& main, QObject* parent)
    : QObject(parent), core_(core), state_(core.state()), main_(main), hosts_(core.state()) {
    // The callback captures this, so the registration must not outlast the model; the destructor
    // ends it.
    observation_ =
        state_.observations().observe([this](ViewerAppProperty property) { observed(property); });
    drawer_ = new QtDrawerModel(core, main, this);
}

ViewerAppModel::~ViewerAppModel() {
    // The state belongs to the core and can outlive this model. Left registered, the callback
    // would run on a destroyed object at the next change.
    state_.observations().remove(observation_);
}

// The place where a state change becomes QML signals. A getter that starts to read another state
// property needs its signal sent from that property's case here, or QML keeps showing the old
// value.
void ViewerAppModel::observed(ViewerAppProperty property) {
    using P = ViewerAppProperty;
    switch (property) {
        case P::isAppLocked:
        case P::isAuthenticatingBiometrics:
            emit lockChanged();
            break;
        case P::signalingConnected:
            // The connection flag feeds the status of the rows, the banner and the connect button
            // of the selected host, hence the reload and both signals.
            hosts_.reload();
            emit signalingChanged();
            emit selectionChanged();
            break;
        case P::showSignalingDisconnectedBanner:
            emit signalingChanged();
            break;
        case P::homeNoticeBanner:
            emit noticeChanged();
            break;
        case P::pairedHosts:
        case P::searchQuery:
            // The rows are renewed before the signals go out, so a slot that reacts to them finds
            // the new list.
            hosts_.reload();
            emit hostsChanged();
            emit selectionChanged();
            emit modalChanged();  // a host dialog shows only with a host
            break;
        case P::selectedHostId:
            // The rows themselves stay the same, so just their selected role is refreshed and the
            // list is not reset.
            hosts_.selectionChanged();
            emit selectionChanged();
            emit modalChanged();
            if (!state_.isShowingSession()) core_.signaling().prewarmConnection();
            break;
        case P::localViewOnlyOverride:
        case P::savedUnlockHostIds:
            // Neither property touches the list; they feed the access and quick unlock values,
            // which are shown for the selected host.
            emit selectionChanged();
            break;
        case P::pendingPairing:
        case P::isPairingBusy:
        case P::pairingError:
        case P::recentlyPairedHost:
            emit pairingChanged();
            break;
        case P::isRunningPreDepartureTest:
        case P::preDepartureReport:
            emit testChanged();
            break;
        case P::isShowingSession:
        case P::sessionPhase:
        case P::sessionErrorText:
            emit sessionChanged();
            break;
        case P::pendingReviewPrompt:
            // The flag is used as a one-time event. reviewPromptRaised() sets it back to false,
            // and a report of that change ends at this test.
            if (state_.pendingReviewPrompt()) reviewPromptRaised();
            break;
        default:
            break;
    }
}

QString ViewerAppModel::lockTitle() const {
    return named("%@ 已锁定", "Vantorix");
}

QString ViewerAppModel::lockExplanation() const {
    return QString::fromStdString(ViewerAppLock::lockExplanation());
}

QString ViewerAppModel::noticeBanner() const {
    // No notice becomes an empty string, as QML has no optional to test. pairingError() and
    // sessionErrorText() do the same.
    return QString::fromStdString(state_.homeNoticeBanner().value_or(""));
}

QString ViewerAppModel::selectedKind() const {
    const auto host = state_.selectedHost();
    // "mini" is the drawing used while no host is selected.
    return host ? kindOf(*host) : QString("mini");
}

QString ViewerAppModel::selectedName() const {
    const auto host = state_.selectedHost();
    return host ? QString::fromStdString(host->name) : QString();
}

namespace {
// The label, the arrow, canConnect and the action in pressConnect() all start from these flags,
// worked out afresh each time, so the button does what it shows. With no host selected the flags
// keep their defaults.
HostConnectFlags flagsOf(const ViewerAppState& state) {
    const auto host = state.selectedHost();
    if (!host) return {};
    return connectFlags(*host, state.signalingConnected(), state.localViewOnlyOverride());
}
}  // namespace

bool ViewerAppModel::canConnect() const {
    return flagsOf(state_).canConnect;
}
bool ViewerAppModel::viewOnly() const {
    return flagsOf(state_).viewOnly;
}
QString ViewerAppModel::connectLabel() const {
    return text(connectButton(flagsOf(state_)).label);
}
bool ViewerAppModel::connectShowsArrow() const {
    return connectButton(flagsOf(state_)).showsArrow;
}
QString ViewerAppModel::accessValue() const {
    return text(accessRowValue(viewOnly()));
}

QString ViewerAppModel::quickUnlockValue() const {
    const auto host = state_.selectedHost();
    // With no host selected, an empty id is looked up among the saved ones.
    return text(quickUnlockRowValue(state_.savedUnlockHostIds(), host ? host->deviceId : ""));
}

QString ViewerAppModel::quickUnlockSymbol() const {
    return QString::fromUtf8(
        MacUnlockCredentialStore::quickUnlockSymbol(MacUnlockCredentialStore::biometryKind())
            .data());
}

bool ViewerAppModel::accessChoiceOffered() const {
    const auto host = state_.selectedHost();
    // The kx:: is needed: inside the class the plain name finds this member function, which takes
    // no argument. The same goes for addDeviceStep().
    return host && kx::accessChoiceOffered(*host);
}

QString ViewerAppModel::offlineReason() const {
    const auto host = state_.selectedHost();
    if (!host) return {};
    return named(offlineHelpReason(*host, state_.signalingConnected()), host->name);
}

bool ViewerAppModel::modalShown() const {
    // activeModal_ keeps its name when the selection goes away, so a host dialog is merely hidden
    // and comes back with the next selection unless it was closed meanwhile. With no host,
    // "rename" gives false and "addDevice" gives true.
    return !activeModal_.isEmpty() && (!needsHost(activeModal_) || hasSelection());
}

void ViewerAppModel::setRenameDraft(const QString& draft) {
    // Stops here when a text field bound both ways writes back the value it has just been given.
    if (draft == renameDraft_) return;
    renameDraft_ = draft;
    emit renameChanged();
}

bool ViewerAppModel::renameSavable() const {
    return RenameRules::savable(renameDraft_.toStdString());
}

QString ViewerAppModel::addDeviceStep() const {
    // The step is not stored but follows from the pairing state, so pairingChanged also announces
    // a change of step.
    switch (kx::addDeviceStep(state_.recentlyPairedHost().has_value(),
                              state_.pendingPairing().has_value())) {
        case AddDeviceStep::success:
            return "success";
        case AddDeviceStep::verification:
            return "verification";
        case AddDeviceStep::form:
            break;
    }
    return "form";
}

QString ViewerAppModel::pairingError() const {
    return QString::fromStdString(state_.pairingError().value_or(""));
}

QString ViewerAppModel::pendingHostName() const {
    const auto& pending = state_.pendingPairing();
    return pending ? QString::fromStdString(pending->hostName) : QString();
}

QString ViewerAppModel::pendingSasCode() const {
    const auto& pending = state_.pendingPairing();
    return pending ? QString::fromStdString(pending->sasCode) : QString();
}

QString ViewerAppModel::pairedTitle() const {
    const auto& host = state_.recentlyPairedHost();
    return host ? named("已成功配对「%@」", host->name) : QString();
}

QString ViewerAppModel::pairedAccessLine() const {
    const auto& host = state_.recentlyPairedHost();
    if (!host) return {};
    // The access text is itself a key and has to be translated before it goes into the sentence.
    return named("授予权限：%@", L10n::localized(grantedAccessText(host->access)));
}

QString ViewerAppModel::testContent() const {
    switch (preDepartureContent(state_.isRunningPreDepartureTest(),
                                state_.preDepartureReport().has_value())) {
        case PreDepartureContent::running:
            return "running";
        case PreDepartureContent::report:
            return "report";
        case PreDepartureContent::empty:
            break;
    }
    return "empty";
}

bool ViewerAppModel::testSucceeded() const {
    const auto& report = state_.preDepartureReport();
    // False also while there is no report; testContent() tells a failed test from a missing one.
    return report && report->succeeded;
}

QString ViewerAppModel::testVerdict() const {
    const auto& report = state_.preDepartureReport();
    if (!report) return {};
    return report->succeeded ? named("试连通过：%@", report->hostName) : text("试连未通过");
}

bool ViewerAppModel::testLocalNetworkWarning() const {
    const auto& report = state_.preDepartureReport();
    return report && showsLocalNetworkWarning(*report);
}

QVariantList ViewerAppModel::testLines() const {
    QVariantList lines;
    const auto& report = state_.preDepartureReport();
    if (!report) return lines;
    // Each line becomes a map that QML reads by the keys "label" and "value"; both texts are
    // translated here, so a new language needs testChanged to rebuild the list.
    for (const auto& line : reportLines(*report))
        lines.push_back(QVariantMap{{"label", text(line.label)}, {"value", text(line.value)}});
    return lines;
}

QString ViewerAppModel::sessionPhase() const {
    return QString::fromUtf8(phaseName(state_.sessionPhase().value).data());
}

QString ViewerAppModel::sessionErrorText() const {
    return QString::fromStdString(state_.sessionErrorText().value_or(""));
}

void ViewerAppModel::windowShown() {
    core_.refreshLocalHostInstalled();
    core_.signaling().prewarmConnection();
}

void ViewerAppModel::unlock(const QString& password) {
    // Returns before the outcome is known. QML learns it through lockChanged, when the state's
    // lock properties change.
    spawnCatching(main_, core_.appLock().unlockApp(password.toStdString()), "unlock");
}

void ViewerAppModel::restartSignaling() {
    core_.signaling().restartSignaling();
}

void ViewerAppModel::dismissNotice() {
    state_.setHomeNoticeBanner(std::nullopt);
}

void ViewerAppModel::selectHost(const QString& deviceId) {
    state_.setSelectedHostId(deviceId.toStdString());
}

void ViewerAppModel::pressConnect() {
    const auto host = state_.selectedHost();
    if (!host) return;
    // Asks the same rule that gave the button its label, with the flags as they are at the press.
    // Any action but connect opens the help.
    if (connectButton(flagsOf(state_)).action == ConnectAction::connect)
        core_.sessions().connect(*host, false);
    else
        setActiveModal("offlineHelp");
}

void ViewerAppModel::connectAnyway() {
    // The host is read before the dialog closes, and canConnect is deliberately not asked. With no
    // host selected the dialog just closes.
    const auto host = state_.selectedHost();
    setActiveModal({});
    if (host) core_.sessions().connect(*host, false);
}

void ViewerAppModel::disconnect() {
    spawnCatching(main_, core_.sessions().disconnect(true), "disconnect");
}

void ViewerAppModel::windowClosing() {
    // Read before disconnect(), which may change the state; windowClosed has to tell whether a
    // session was showing when the close began.
    const bool endingSession = state_.isShowingSession();
    if (endingSession) disconnect();
    emit windowClosed(endingSession);
}

void ViewerAppModel::openModal(const QString& modal) {
    setActiveModal(modal);
}

void ViewerAppModel::closeModal() {
    setActiveModal({});
}

// Every change of dialog goes through here, and an empty name closes. Leaving a dialog drops the
// last rename error, so the rename dialog does not open again with an old refusal. Asking for the
// dialog that is already open changes nothing and keeps its error.
void ViewerAppModel::setActiveModal(QString modal) {
    if (modal == activeModal_) return;
    activeModal_ = std::move(modal);
    if (!renameError_.isEmpty()) {
        renameError_.clear();
        emit renameChanged();
    }
    emit modalChanged();
}

void ViewerAppModel::beginAddDevice() {
    // Clears what an earlier pairing left behind before the dialog opens, since its step, texts
    // and buttons are read from these four values.
    state_.setPendingPairing(std::nullopt);
    state_.setPairingError(std::nullopt);
    state_.setRecentlyPairedHost(std::nullopt);
    state_.setIsPairingBusy(false);
    setActiveModal("addDevice");
}

void ViewerAppModel::beginRename() {
    const auto host = state_.selectedHost();
    if (!host) return;
    // The draft is filled before the dialog opens, so its field starts with the current name and
    // not with the last draft.
    setRenameDraft(QString::fromStdString(host->name));
    setActiveModal("rename");
}

void ViewerAppModel::saveRename() {
    const auto host = state_.selectedHost();
    // The rule is tested here as well as in the getter, so a call with a draft that cannot be
    // saved starts nothing.
    if (!host || !renameSavable()) return;
    spawnCatching(main_, renameTask(this, *host, renameDraft_.toStdString()), "rename");
}

// The host and the draft are taken by value: they then live in the coroutine's frame through the
// wait, whatever the user selects or types meanwhile. The QPointer turns null if the model is
// deleted during the wait.
Task<> ViewerAppModel::renameTask(QPointer<ViewerAppModel> self, PairedHostRecord host,
                                  std::string draft) {
    // Taken from self before the wait, so that the core is at hand afterwards without going
    // through the model.
    ViewerCore& core = self->core_;
    const auto errorBefore = core.state().storeError();
    co_await core.hosts().renameHost(host, draft);
    // The model may have been deleted during the wait, so this test must come before any further
    // use of self.
    if (!self) co_return;
    // The store's own text only when this rename gave it.
    const auto storeError =
        core.state().storeError() != errorBefore ? core.state().storeError() : std::nullopt;
    // Judged from the host list as it stands after the rename, not from the copy in host.
    const auto refusal =
        RenameRules::refusal(core.state().pairedHosts(), host.deviceId, draft, storeError);
    // Only the rename dialog is closed or told: another dialog may be open by now.
    if (self->activeModal_ != "rename") co_return;
    if (refusal) {
        // A refusal leaves the dialog open with its reason. Success closes it, and
        // setActiveModal() clears the error of an earlier try.
        self->renameError_ = text(*refusal);
        emit self->renameChanged();
    } else {
        self->setActiveModal({});
    }
}

void ViewerAppModel::confirmRemove() {
    const auto host = state_.selectedHost();
    if (!host) return;
    // The dialog stays open until the removal has finished. If the removal throws, removeTask()
    // never reaches its closing line and the dialog remains.
    spawnCatching(main_, removeTask(this, *host), "remove");
}

Task<> ViewerAppModel::removeTask(QPointer<ViewerAppModel> self, PairedHostRecord host) {
    co_await self->core_.hosts().removeHost(host);
    // Closes the removal's own dialog only, never one opened meanwhile.
    if (self && self->activeModal_ == "removeDevice") self->setActiveModal({});
}

void ViewerAppModel::chooseViewOnly(bool viewOnly) {
    state_.setLocalViewOnlyOverride(viewOnly);
    setActiveModal({});
}

void ViewerAppModel::startTest(PairedHostRecord host) {
    setActiveModal("preDepartureTest");
    // The lambda captures nothing on purpose. Its parameters are copied into the coroutine's
    // frame, while captures would sit in the temporary lambda and be gone at the end of this
    // statement. The core is passed as a plain pointer and must outlive the test.
    spawnCatching(
        main_,
        [](ViewerCore* core, PairedHostRecord record) -> Task<> {
            co_await core->preDepartureTest().runPreDepartureTest(std::move(record));
        }(&core_, std::move(host)),
        "pre-departure test");
}

void ViewerAppModel::startPreDepartureTest() {
    if (const auto host = state_.selectedHost()) startTest(*host);
}

void ViewerAppModel::testPairedHost() {
    const auto host = state_.recentlyPairedHost();
    if (!host) return;
    // Selects the new host first, so the detail behind the dialog belongs to the host under test.
    state_.setSelectedHostId(host->deviceId);
    startTest(*host);
}

QString ViewerAppModel::filterCode(const QString& typed) const {
    return QString::fromStdString(PairingCodeDigits::fieldText(typed.toStdString()));
}

bool ViewerAppModel::codeButtonEnabled(const QString& code) const {
    return codePairingButton(code.toStdString(), state_.isPairingBusy()).enabled;
}

QString ViewerAppModel::codeButtonTitle() const {
    // Just the title is used, so an empty code will do; codeButtonEnabled() is the one that needs
    // the typed text. linkButtonTitle() works the same way.
    return text(codePairingButton("", state_.isPairingBusy()).title);
}

bool ViewerAppModel::linkButtonEnabled(const QString& link) const {
    return linkPairingButton(link.toStdString(), state_.isPairingBusy()).enabled;
}

QString ViewerAppModel::linkButtonTitle() const {
    return text(linkPairingButton("", state_.isPairingBusy()).title);
}

void ViewerAppModel::pairWithCode(const QString& code) {
    // A call that comes while the button would be disabled starts nothing, whatever QML lets
    // through.
    if (!codeButtonEnabled(code)) return;
    spawnCatching(main_, core_.pairing().pairWithCode(code.toStdString()), "pairing by code");
}

void ViewerAppModel::pairWithLink(const QString& link) {
    if (!linkButtonEnabled(link)) return;
    // The link is trimmed just for the pairing; the button rule above gets it as typed.
    spawnCatching(main_, core_.pairing().pairWithLink(ViewerText::trimmed(link.toStdString())),
                  "pairing by link");
}

void ViewerAppModel::reviewPromptRaised() {
    // Lowered at once, so that raising it again is a new change and is reported again.
    state_.setPendingReviewPrompt(false);
    // The session and the dialog are looked at when the time is up, not now, so one opened during
    // the delay counts. Giving this as the timer's context drops the call if the model is deleted
    // first.
    QTimer::singleShot(ReviewPromptGate::delayMs, this, [this] {
        if (ReviewPromptGate::shouldRequest(state_.isShowingSession(), !activeModal_.isEmpty()))
            core_.requestReview();
    });
}

QVariantMap ViewerAppModel::metrics(double width, double height) const {
    // QML reads these values by key, and a key that is missing reads as undefined without stopping
    // the program. A key renamed here must be renamed in QML too.
    const auto m = HomeMetrics::forSize(width, height);
    return {{"unit", m.unit},
            {"listWidth", m.listWidth},
            {"detailWidth", m.detailWidth},
            {"rowNameSize", m.rowNameSize},
            {"listPadding", m.listPadding},
            {"listTitleSize", m.listTitleSize},
            {"plusSize", m.plusSize},
            {"plusFrame", m.plusFrame},
            {"rowIconSize", m.rowIconSize},
            {"rowDotSize", m.rowDotSize},
            {"rowMinimumHeight", m.rowMinimumHeight},
            {"rowCornerRadius", m.rowCornerRadius},
            {"rowSpacing", m.rowSpacing},
            {"heroHeight", m.heroHeight},
            {"detailTitleSize", m.detailTitleSize},
            {"connectFontSize", m.connectFontSize},
            {"connectWidth", m.connectWidth},
            {"connectHeight", m.connectHeight},
            {"connectCornerRadius", m.connectCornerRadius},
            {"detailRowMinimumHeight", m.detailRowMinimumHeight},
            {"detailRowFontSize", m.detailRowFontSize},
            {"cardWidth", m.cardWidth},
            {"ellipsisSize", m.ellipsisSize},
            {"emptyTitleSize", m.emptyTitleSize}};
}

QSize ViewerAppModel::minimumWindowSize() const {
    using namespace ViewerWindowSize;
    // The session has its own minimum, so the result can change whenever sessionChanged is sent.
    return state_.isShowingSession() ? QSize(int(sessionMinimumWidth), int(sessionMinimumHeight))
                                     : QSize(int(minimumWidth), int(minimumHeight));
}

QString ViewerAppModel::hostStatusTitle() const {
    // The callbacks of hostSide_ may be unset. The title is then empty, the color is mint and
    // openHostWindow() does nothing.
    return hostSide_.statusTitle ? QString::fromStdString(hostSide_.statusTitle()) : QString();
}

QColor ViewerAppModel::hostStatusColor() const {
    return color(hostSide_.statusColor ? hostSide_.statusColor() : HostPalette::mint);
}

void ViewerAppModel::setHostSide(HostSide side) {
    // Replaces all callbacks together. The title and color are asked through them at each read and
    // not kept, so the signal is what makes QML ask the new ones.
    hostSide_ = std::move(side);
    emit hostSideChanged();
}

void ViewerAppModel::openHostDownloadPage() {
    if (urlOpener_) urlOpener_->open(hostDownloadURL());
}

void ViewerAppModel::openHostWindow() {
    if (hostSide_.open) hostSide_.open();
}

// The language must be switched before this call, because bindings read the getters again while
// the signals go out. The list is reset since its status texts are translated inside data(), and
// the drawer passes the change on for its own texts.
void ViewerAppModel::retranslate() {
    hosts_.reload();
    emit hostSideChanged();
    emit textsChanged();
    emit selectionChanged();
    emit pairingChanged();
    emit testChanged();
    emit renameChanged();
    drawer_->retranslate();
}

QObject* ViewerAppModel::session() {
    // Made at the first call and returned again by later ones. As a child of this model it is
    // deleted with it.
    if (!session_) session_ = new QtSessionScreen(core_, main_, this);
    return session_;
}

}  // namespace kx
