/*
 * Adapts the host state to QML: getters compute texts, colours and rows afresh from HostAppState
 * and the presentation rules, and invokable methods pass the user's choices to HostWindowActions
 * or back into the state. Changes return through one observer, announce(), which maps each state
 * property to the signals of the page groups that read it. Longer actions run as coroutines on the
 * main executor and check a QPointer after waiting. The object itself stores little more than the
 * device editor's drafts and the re-check note.
 */
#include "Vantorix_Host/ui/QtHostState.hpp"

#include <QPointer>

#include "runtime/SleepFor.hpp"

#include "Vantorix_Host/HostWindowPageNames.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/ApprovalText.hpp"
#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"
#include "Vantorix_Host/presentation/MainWindowRules.hpp"
#include "Vantorix_Host/presentation/PairPageRules.hpp"
#include "Vantorix_Host/presentation/PermissionsPageRules.hpp"
#include "Vantorix_Host/presentation/SidebarRules.hpp"
#include "Vantorix_Host/ui/QtHostPalette.hpp"
#include "Vantorix_Host/ui/QtText.hpp"

namespace kx {

QtHostState::QtHostState(HostAppState& state, HostWindowActions& actions, Executor& main,
                         QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(actions),
      main_(main),
      formFactor_(q(rawValue(currentFormFactor()))) {
    // The destructor must give this token back, as the callback captures this.
    token_ = state_.observations().observe([this](HostAppProperty p) { announce(p); });
}

QtHostState::~QtHostState() {
    state_.observations().remove(token_);
}

// The table from state property to signals. A getter that starts to read another property needs
// its signal added under that property, or its bindings keep the old value. For example,
// pairedViewers also emits pairPageChanged because inviteBackTitle() depends on whether the list
// is empty.
void QtHostState::announce(HostAppProperty property) {
    using P = HostAppProperty;
    switch (property) {
        case P::deviceName:
            emit sidebarChanged();
            emit permissionsChanged();
            break;
        case P::isPaused:
        case P::screenPermission:
            emit sidebarChanged();
            emit permissionsChanged();
            emit devicesChanged();
            break;
        case P::signalingConnected:
            emit sidebarChanged();
            break;
        // The editor is told as well, since its note about a running session reads activeSession.
        case P::activeSession:
            emit sidebarChanged();
            emit devicesChanged();
            emit editorChanged();
            break;
        case P::accessibilityGranted:
            emit sidebarChanged();
            emit pairPageChanged();
            emit permissionsChanged();
            emit devicesChanged();
            break;
        case P::pairedViewers:
            emit sidebarChanged();
            emit pairPageChanged();
            emit devicesChanged();
            break;
        case P::audioDriverStatus:
        case P::driverOperationMessage:
        case P::permissionHint:
            emit permissionsChanged();
            break;
        case P::currentWindowPage:
            emit pageChanged();
            break;
        // Wizard mode changes both the page's title and the primary button of the permissions
        // page, hence two signals.
        case P::isWizardMode:
            emit pageChanged();
            emit permissionsChanged();
            break;
        case P::activeInvite:
        case P::pendingPairing:
        case P::inviteRemainingSeconds:
        case P::pairingErrorMessage:
        case P::pairingAccessChoice:
        case P::pairingConfirmEachTimeChoice:
            emit pairPageChanged();
            break;
        case P::lastCompletedViewer:
            emit successPageChanged();
            break;
        case P::pendingApproval:
            emit approvalChanged();
            break;
        // Properties not listed cause no signal from this object; operationError, for one, is
        // handled by the tray.
        default:
            break;
    }
}

QString QtHostState::deviceName() const {
    return q(state_.deviceName());
}

QString QtHostState::statusText() const {
    return q(sidebarStatus(state_).text);
}

QColor QtHostState::statusColor() const {
    return toQColor(sidebarStatus(state_).color);
}

QString QtHostState::currentPage() const {
    return q(rawValue(state_.currentWindowPage()));
}

int QtHostState::wizardStep() const {
    // The kx:: is needed here and in the similar getters below: inside the class the bare name
    // would find the member function and hide the free one.
    return kx::wizardStep(state_.currentWindowPage());
}

QVariantList QtHostState::navigationRows() const {
    QVariantList rows;
    for (const auto& row : hostNavigationRows) {
        // "page" holds the raw value that selectPage() parses back.
        rows.push_back(QVariantMap{
            {"page", q(rawValue(row.page))}, {"symbol", q(row.symbol)}, {"title", q(row.title)}});
    }
    return rows;
}

QStringList QtHostState::wizardStepTitles() const {
    QStringList titles;
    for (auto title : kx::wizardStepTitles) titles.push_back(q(title));
    return titles;
}

QString QtHostState::wizardStepState(int step) const {
    switch (kx::wizardStepState(step, state_.currentWindowPage())) {
        case WizardStepState::done:
            return "done";
        case WizardStepState::current:
            return "current";
        case WizardStepState::pending:
            return "pending";
    }
    // Reached only if the value matches no enumerator; it satisfies the compiler and counts the
    // step as not yet done.
    return "pending";
}

QStringList QtHostState::wizardStepStates() const {
    QStringList states;
    // Steps count from 0, matching the index into wizardStepTitles().
    for (int step = 0; step < static_cast<int>(kx::wizardStepTitles.size()); ++step)
        states.push_back(wizardStepState(step));
    return states;
}

QVariantMap toVariantMap(const DeviceArtworkLayout& l) {
    return {{"tileWidth", l.tileWidth},
            {"tileHeight", l.tileHeight},
            {"cornerRadius", l.cornerRadius},
            {"symbolMaxWidth", l.symbolMaxWidth},
            {"symbolMaxHeight", l.symbolMaxHeight},
            {"glowWidth", l.glowWidth},
            {"glowHeight", l.glowHeight},
            {"glowStartRadius", l.glowStartRadius},
            {"glowEndRadius", l.glowEndRadius},
            {"glowOpacity", l.glowOpacity},
            {"borderWidth", l.borderWidth},
            {"shadowBlur", l.shadowBlur},
            {"shadowOffsetY", l.shadowOffsetY},
            {"symbolShadowBlur", l.symbolShadowBlur},
            {"symbolShadowOffsetY", l.symbolShadowOffsetY}};
}

QVariantMap QtHostState::artworkLayout(bool compact, double width, double height) const {
    // The form factor was turned into text at construction; a text that does not parse back is
    // treated as mini.
    const auto form = formFactorFromRawValue(formFactor_.toStdString());
    return toVariantMap(
        deviceArtworkLayout(form.value_or(VantorixDeviceFormFactor::mini), compact, width, height));
}

QString QtHostState::pageTitle() const {
    // Some pages may have no intro, which gives an empty title and subtitle.
    const auto intro = pageIntro(state_.currentWindowPage(), state_.isWizardMode());
    return intro ? q(intro->title) : QString();
}

QString QtHostState::pageSubtitle() const {
    const auto intro = pageIntro(state_.currentWindowPage(), state_.isWizardMode());
    return intro ? q(intro->subtitle) : QString();
}

namespace {

// The title, icon, disabled state and action all come from this one call, so what the button says
// and what permissionsPrimary() does follow the same rule.
PermissionsPrimaryButton permissionsButton(const HostAppState& state) {
    return permissionsPrimaryButton(state.isWizardMode(), state.isPaused(),
                                    state.screenPermission());
}

}  // namespace

QString QtHostState::permissionsButtonTitle() const {
    return q(permissionsButton(state_).title);
}

QString QtHostState::permissionsButtonTrailingIcon() const {
    const auto icon = permissionsButton(state_).trailingIcon;
    return icon ? q(*icon) : QString();
}

bool QtHostState::permissionsButtonDisabled() const {
    return permissionsButton(state_).disabled;
}

// Returns the state as a string for QML and for the snapshot names; the words "confirmation",
// "invite" and "expired" are compared elsewhere, so renaming one means changing its users.
QString QtHostState::pairPageState() const {
    switch (
        kx::pairPageState(state_.pendingPairing().has_value(), state_.activeInvite().has_value())) {
        case PairPageState::confirmation:
            return "confirmation";
        case PairPageState::invite:
            return "invite";
        case PairPageState::expired:
            return "expired";
    }
    return "expired";
}

QString QtHostState::inviteCode() const {
    // Without an invite this is empty, as are the link and the pending viewer's values below
    // without a request.
    return state_.activeInvite() ? q(groupCode(state_.activeInvite()->code)) : QString();
}

QString QtHostState::inviteLink() const {
    return state_.activeInvite() ? q(state_.activeInvite()->qrURI) : QString();
}

QString QtHostState::countdownText() const {
    return q(kx::countdownText(state_.inviteRemainingSeconds()));
}

QString QtHostState::pairingErrorLine() const {
    const auto state =
        kx::pairPageState(state_.pendingPairing().has_value(), state_.activeInvite().has_value());
    // Which error line shows depends on the pair page's state, so that state is worked out here
    // from the same two inputs as in pairPageState().
    const auto error = pairPageError(state, state_.pairingErrorMessage());
    return error.line ? q(*error.line) : QString();
}

QString QtHostState::expiredSubtitle() const {
    return q(kx::expiredSubtitle(state_.pairingErrorMessage()));
}

QString QtHostState::inviteBackTitle() const {
    // Uses the same condition as switchAwayFromPairPage(), so the label and the page it leads to
    // agree.
    return q(kx::inviteBackTitle(!state_.pairedViewers().empty()));
}

QString QtHostState::pendingViewerName() const {
    return state_.pendingPairing() ? q(state_.pendingPairing()->viewerName) : QString();
}

QString QtHostState::pendingViewerSymbol() const {
    return state_.pendingPairing() ? q(viewerSymbol(state_.pendingPairing()->viewerModel))
                                   : QString();
}

QString QtHostState::sasCode() const {
    return state_.pendingPairing() ? q(state_.pendingPairing()->sasCode) : QString();
}

QString QtHostState::pairingAccess() const {
    // The strings match those setPairingAccess() takes.
    return state_.pairingAccessChoice() == AccessLevel::control ? "control" : "view";
}

QString QtHostState::successSubtitle() const {
    // The four success getters each build the rows again from the last completed viewer; nothing
    // is kept between them.
    return q(successRows(state_.lastCompletedViewer()).subtitle);
}

QString QtHostState::successAccess() const {
    return q(successRows(state_.lastCompletedViewer()).accessValue);
}

QString QtHostState::successConfirmation() const {
    return q(successRows(state_.lastCompletedViewer()).confirmationValue);
}

QString QtHostState::successHint() const {
    return q(successRows(state_.lastCompletedViewer()).hint);
}

QString QtHostState::approvalTitle() const {
    return state_.pendingApproval() ? q(approvalText(*state_.pendingApproval()).title) : QString();
}

QString QtHostState::approvalRequest() const {
    return state_.pendingApproval() ? q(approvalText(*state_.pendingApproval()).request)
                                    : QString();
}

QString QtHostState::approvalDowngradeNote() const {
    // Two cases give an empty note: no request is waiting, or the request's text has no downgrade
    // note.
    if (!state_.pendingApproval()) return {};
    const auto note = approvalText(*state_.pendingApproval()).downgradeNote;
    return note ? q(*note) : QString();
}

// Leaves the pair page properly before changing pages: a running invite is cancelled first, and
// the page changes only when that has finished. Names that match no page are ignored.
void QtHostState::selectPage(const QString& page) {
    const auto target = hostWindowPageFromRawValue(page.toStdString());
    if (!target) return;
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // its parameters into its frame while captures would die with the temporary lambda. The other
    // coroutines in this class are built the same way.
    spawnCatching(
        main_,
        [](QPointer<QtHostState> self, HostWindowPage target) -> Task<> {
            if (self->state_.activeInvite()) co_await self->actions_.cancelPairingInvite();
            // The object may have been destroyed during the wait, so self is tested again before
            // it is used.
            if (!self) co_return;
            // Wizard mode ends before the page changes, so observers of the page already see the
            // plain mode.
            self->state_.setIsWizardMode(false);
            self->state_.setCurrentWindowPage(target);
        }(QPointer<QtHostState>(this), *target),
        "page selection");
}

void QtHostState::generatePairingCode() {
    spawnCatching(main_, actions_.generatePairingCode(), "pairing code");
}

void QtHostState::approvePairing() {
    spawnCatching(main_, actions_.approvePendingPairing(), "pairing approval");
}

// Moves away from the pair page after the invite has been cancelled, unlike leavePairPage(), which
// switches at once and cancels nothing.
void QtHostState::cancelPairing() {
    spawnCatching(
        main_,
        [](QPointer<QtHostState> self) -> Task<> {
            co_await self->actions_.cancelPairingInvite();
            if (self) self->switchAwayFromPairPage();
        }(QPointer<QtHostState>(this)),
        "pairing cancel");
}

void QtHostState::leavePairPage() {
    switchAwayFromPairPage();
}

void QtHostState::switchAwayFromPairPage() {
    // The target depends on whether any viewer is paired already.
    state_.setCurrentWindowPage(pairLeavePage(!state_.pairedViewers().empty()));
}

void QtHostState::setPairingAccess(const QString& access) {
    // Anything but the exact word "control" selects viewing, the smaller right.
    state_.setPairingAccessChoice(access == "control" ? AccessLevel::control : AccessLevel::view);
}

void QtHostState::setPairingTrustedWithoutConfirm(bool trusted) {
    // The state stores the opposite question: trusted true becomes confirm each time false.
    state_.setPairingConfirmEachTimeChoice(!trusted);
}

void QtHostState::resolveApproval(bool allow) {
    actions_.resolvePendingApproval(allow);
}

// Leaves the current page as it is; only the completed flag and the mode change.
void QtHostState::finishOnboarding() {
    state_.setHasCompletedOnboarding(true);
    state_.setIsWizardMode(false);
}

void QtHostState::permissionsPrimary() {
    const auto button = permissionsButton(state_);
    // Worked out afresh at the click, since the state may have changed after QML last read the
    // disabled flag.
    if (button.disabled) return;
    switch (button.action) {
        case PermissionsPrimaryAction::resumeAccepting:
            spawnCatching(main_, actions_.togglePaused(), "resume accepting");
            break;
        case PermissionsPrimaryAction::nextToPair:
            // Moving on to the pair page also triggers MainWindowDrafts, which may start a code
            // there.
            state_.setCurrentWindowPage(HostWindowPage::pair);
            break;
        case PermissionsPrimaryAction::closeWindow:
            closeWindow();
            break;
    }
}

void QtHostState::closeWindow() {
    // The callback is optional; without it closing does nothing.
    if (closeWindow_) closeWindow_();
}

// Emits the groups whose getters return translated texts, so that the bindings read them again in
// the new language. A new group with texts must be added here. checkedFlashChanged is left out, as
// its value is a plain bool.
void QtHostState::retranslate() {
    emit devicesChanged();
    emit editorChanged();
    emit sidebarChanged();
    emit pageChanged();
    emit pairPageChanged();
    emit successPageChanged();
    emit permissionsChanged();
    emit approvalChanged();
}

// ------------------------------------------------------------------ permissions page

namespace {

// These names travel to QML in the row's "action" and come back to permissionRowAction(), which
// compares the same three words.
std::string_view rowActionName(PermissionRowAction action) {
    switch (action) {
        case PermissionRowAction::requestScreenRecording:
            return "screen";
        case PermissionRowAction::requestInput:
            return "input";
        case PermissionRowAction::installDriver:
            return "driver";
    }
    return "screen";
}

}  // namespace

QVariantList QtHostState::permissionRows() const {
    QVariantList rows;
    // The three inputs here are why announce() emits permissionsChanged for the screen permission,
    // accessibility and the audio driver.
    for (const auto& row :
         kx::permissionRows(state_.screenPermission(), state_.accessibilityGranted(),
                            state_.audioDriverStatus())) {
        rows.push_back(QVariantMap{{"symbol", q(row.symbol)},
                                   {"title", q(row.title)},
                                   {"detail", q(row.detail)},
                                   {"granted", row.granted},
                                   {"badge", q(row.badge)},
                                   {"buttonTitle", q(row.buttonTitle)},
                                   {"action", q(rowActionName(row.action))}});
    }
    return rows;
}

QString QtHostState::permissionStatusSymbol() const {
    return q(permissionStatus(state_.isPaused(), state_.screenPermission(),
                              state_.accessibilityGranted())
                 .symbol);
}

QString QtHostState::permissionStatusText() const {
    return q(permissionStatus(state_.isPaused(), state_.screenPermission(),
                              state_.accessibilityGranted())
                 .text);
}

QString QtHostState::permissionSettingsHint() const {
    // Combines the permission itself with a hint from the state; no hint gives an empty string.
    const auto hint =
        kx::permissionSettingsHint(state_.screenPermission(), state_.permissionHint());
    return hint ? q(*hint) : QString();
}

QString QtHostState::driverOperationMessage() const {
    const auto& message = state_.driverOperationMessage();
    return message ? q(*message) : QString();
}

// Two of the actions are coroutines that have to be spawned, while the driver installation is a
// plain call. An unknown name does nothing.
void QtHostState::permissionRowAction(const QString& action) {
    if (action == "screen") {
        spawnCatching(main_, actions_.requestScreenRecordingPermission(), "screen permission");
    } else if (action == "input") {
        spawnCatching(main_, actions_.requestAccessibilityPermission(), "input permission");
    } else if (action == "driver") {
        actions_.installAudioDriver();
    }
}

void QtHostState::revealProgram() {
    actions_.revealProgram();
}

void QtHostState::setCheckedFlash(bool value) {
    // A repeated value is not announced, so a second re-check while the note shows causes no extra
    // signal.
    if (checkedFlash_ == value) return;
    checkedFlash_ = value;
    emit checkedFlashChanged();
}

// Overlapping re-checks are kept apart by a run number. If one refresh completes at 0 ms and the
// next at 1500 ms, the second raises flashRuns_ to 2 and cancels the first wait; the first run
// then finds 1 against 2 and leaves the note alone, which goes at 3500 ms.
void QtHostState::recheckPermissions() {
    // The note shows once the refresh has completed, for 2 s after the latest one.
    spawnCatching(
        main_,
        [](QPointer<QtHostState> self, Task<> refresh) -> Task<> {
            co_await std::move(refresh);
            if (!self) co_return;
            // Counted after the refresh, so the latest to complete wins, not the latest to be
            // clicked.
            const std::uint64_t run = ++self->flashRuns_;
            if (self->flashWait_) self->flashWait_->cancel();
            CancelToken wait;
            // Kept in the object so that the next run can cancel this wait.
            self->flashWait_ = wait;
            self->setCheckedFlash(true);
            if (!self->timers_) co_return;
            co_await sleepFor(*self->timers_, 2000, wait);
            // Both tests matter after the wait: the object may be gone, or a newer run may own the
            // note.
            if (self && self->flashRuns_ == run) self->setCheckedFlash(false);
        }(QPointer<QtHostState>(this), actions_.refreshPermissions()),
        "permission check");
}

// ------------------------------------------------------------------ paired devices

QVariantList QtHostState::deviceRows() const {
    const auto& session = state_.activeSession();
    QVariantList rows;
    // The running session's viewer id, or none, goes into the rows, which is why announce() emits
    // devicesChanged for activeSession.
    for (const auto& row :
         kx::deviceRows(state_.pairedViewers(), state_.accessibilityGranted(),
                        session ? std::optional(session->viewerId) : std::nullopt)) {
        rows.push_back(QVariantMap{{"deviceId", q(row.deviceId)},
                                   {"name", q(row.name)},
                                   {"symbol", q(row.symbol)},
                                   {"summary", q(row.summary)},
                                   {"showsStop", row.showsStop}});
    }
    return rows;
}

QString QtHostState::addDeviceBlockedText() const {
    // Takes the same three inputs as addDeviceDisabled(), so a change to one of the two usually
    // concerns the other.
    const auto text = kx::addDeviceBlockedText(state_.isPaused(), state_.screenPermission(),
                                               state_.activeSession().has_value());
    return text ? q(*text) : QString();
}

bool QtHostState::addDeviceDisabled() const {
    return !canAddDevice(state_.isPaused(), state_.screenPermission(),
                         state_.activeSession().has_value());
}

// One button with two jobs: while paused it resumes accepting, even though adding is not possible
// then; otherwise it starts adding a device if the rules allow it.
void QtHostState::devicesPrimary() {
    if (state_.isPaused()) {
        spawnCatching(main_, actions_.togglePaused(), "resume accepting");
    } else if (!addDeviceDisabled()) {
        startAddingDevice();
    }
}

void QtHostState::startAddingDevice() {
    // The mode is set before the page, so whoever reacts to the pair page finds the wizard already
    // on.
    state_.setIsWizardMode(true);
    state_.setCurrentWindowPage(HostWindowPage::pair);
}

void QtHostState::stopSessionNow() {
    spawnCatching(main_, actions_.stopSessionNow(), "stop session");
}

// ------------------------------------------------------------------ device editor

void QtHostState::setEditing(std::optional<PairedViewerRecord> record) {
    // The record is held by value, so the editor keeps its copy even if the list of paired viewers
    // changes meanwhile.
    editingDevice_ = std::move(record);
    emit editorChanged();
}

// Opens the editor for a paired viewer. An id that is not in the list changes nothing, and an
// editor already open stays open.
void QtHostState::beginEditing(const QString& deviceId) {
    const std::string id = deviceId.toStdString();
    for (const auto& viewer : state_.pairedViewers()) {
        if (viewer.deviceId != id) continue;
        // The drafts are filled before setEditing() emits editorChanged, or the bindings would
        // read those of the previously edited device.
        editDrafts_ = kx::beginEditing(viewer);
        setEditing(viewer);
        return;
    }
}

QString QtHostState::editingName() const {
    return editingDevice_ ? q(editingDevice_->name) : QString();
}

QString QtHostState::editAccess() const {
    return editDrafts_.access == AccessLevel::control ? "control" : "view";
}

bool QtHostState::editorInSessionNote() const {
    const auto& session = state_.activeSession();
    // Needs an open editor first; the session's viewer id is then compared by the rule, with none
    // passed when no session runs.
    return editingDevice_ &&
           showsInSessionNote(*editingDevice_,
                              session ? std::optional(session->viewerId) : std::nullopt);
}

QString QtHostState::editorRemoveText() const {
    if (!editingDevice_) return {};
    // The Chinese sentence is also the key of the translation, and %@ is the place for the
    // device's name, so rewording it here affects the lookup.
    return q(
        L10n::format("「%@」的访问授权将立即撤销，正在进行的连接也会结束。再次访问需要重新配对。",
                     {editingDevice_->name}));
}

void QtHostState::setEditAccess(const QString& access) {
    // Changes the draft alone; the stored record is untouched until saveDeviceEdits(). As with
    // pairing, any word but "control" means viewing.
    editDrafts_.access = access == "control" ? AccessLevel::control : AccessLevel::view;
    emit editorChanged();
}

void QtHostState::setEditTrusted(bool trusted) {
    editDrafts_.trusted = trusted;
    emit editorChanged();
}

void QtHostState::setConfirmRemoveEditing(bool confirm) {
    // This marks the question as asked or withdrawn; the removal itself is left to
    // removeEditedDevice().
    editDrafts_.confirmRemove = confirm;
    emit editorChanged();
}

void QtHostState::closeEditor() {
    // Only the record is cleared. The drafts keep their last values until beginEditing()
    // overwrites them.
    setEditing(std::nullopt);
}

// Without an open editor there is nothing to save. The save task is made at the call from the
// record and drafts of that moment, with the trusted flag inverted as in
// setPairingTrustedWithoutConfirm(), and the editor closes once it has completed.
void QtHostState::saveDeviceEdits() {
    if (!editingDevice_) return;
    spawnCatching(
        main_,
        [](QPointer<QtHostState> self, Task<> save) -> Task<> {
            co_await std::move(save);
            // Reached only after a save that returned normally; an exception would leave the
            // coroutine before this and the editor open.
            if (self) self->closeEditor();
        }(QPointer<QtHostState>(this), actions_.saveViewerEdits(*editingDevice_, editDrafts_.access,
                                                                !editDrafts_.trusted)),
        "device save");
}

// Follows the same path as saving: the device id is taken at the call, and the editor stays open
// until the removal has completed.
void QtHostState::removeEditedDevice() {
    if (!editingDevice_) return;
    spawnCatching(
        main_,
        [](QPointer<QtHostState> self, Task<> remove) -> Task<> {
            co_await std::move(remove);
            if (self) self->closeEditor();
        }(QPointer<QtHostState>(this), actions_.removeViewer(editingDevice_->deviceId)),
        "device removal");
}

}  // namespace kx
