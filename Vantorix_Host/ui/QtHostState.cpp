#include "Vantorix_Host/ui/QtHostState.hpp"

#include <QPointer>

#include "Vantorix_Host/HostWindowPageNames.hpp"
#include "Vantorix_Host/presentation/ApprovalText.hpp"
#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"
#include "Vantorix_Host/presentation/MainWindowRules.hpp"
#include "Vantorix_Host/presentation/PairPageRules.hpp"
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
    token_ = state_.observations().observe([this](HostAppProperty p) { announce(p); });
}

QtHostState::~QtHostState() {
    state_.observations().remove(token_);
}

void QtHostState::announce(HostAppProperty property) {
    using P = HostAppProperty;
    switch (property) {
        case P::deviceName:
        case P::isPaused:
        case P::screenPermission:
            emit sidebarChanged();
            emit permissionsChanged();
            break;
        case P::signalingConnected:
        case P::activeSession:
            emit sidebarChanged();
            break;
        case P::accessibilityGranted:
            emit sidebarChanged();
            emit pairPageChanged();
            break;
        case P::pairedViewers:
            emit sidebarChanged();
            emit pairPageChanged();
            break;
        case P::currentWindowPage:
            emit pageChanged();
            break;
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
    return kx::wizardStep(state_.currentWindowPage());
}

QVariantList QtHostState::navigationRows() const {
    QVariantList rows;
    for (const auto& row : hostNavigationRows) {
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
    return "pending";
}

QStringList QtHostState::wizardStepStates() const {
    QStringList states;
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
    const auto form = formFactorFromRawValue(formFactor_.toStdString());
    return toVariantMap(
        deviceArtworkLayout(form.value_or(VantorixDeviceFormFactor::mini), compact, width, height));
}

QString QtHostState::pageTitle() const {
    const auto intro = pageIntro(state_.currentWindowPage(), state_.isWizardMode());
    return intro ? q(intro->title) : QString();
}

QString QtHostState::pageSubtitle() const {
    const auto intro = pageIntro(state_.currentWindowPage(), state_.isWizardMode());
    return intro ? q(intro->subtitle) : QString();
}

namespace {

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
    const auto error = pairPageError(state, state_.pairingErrorMessage());
    return error.line ? q(*error.line) : QString();
}

QString QtHostState::expiredSubtitle() const {
    return q(kx::expiredSubtitle(state_.pairingErrorMessage()));
}

QString QtHostState::inviteBackTitle() const {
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
    return state_.pairingAccessChoice() == AccessLevel::control ? "control" : "view";
}

QString QtHostState::successSubtitle() const {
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
    if (!state_.pendingApproval()) return {};
    const auto note = approvalText(*state_.pendingApproval()).downgradeNote;
    return note ? q(*note) : QString();
}

void QtHostState::selectPage(const QString& page) {
    const auto target = hostWindowPageFromRawValue(page.toStdString());
    if (!target) return;
    spawnCatching(
        main_,
        [](QPointer<QtHostState> self, HostWindowPage target) -> Task<> {
            if (self->state_.activeInvite()) co_await self->actions_.cancelPairingInvite();
            if (!self) co_return;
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
    state_.setCurrentWindowPage(pairLeavePage(!state_.pairedViewers().empty()));
}

void QtHostState::setPairingAccess(const QString& access) {
    state_.setPairingAccessChoice(access == "control" ? AccessLevel::control : AccessLevel::view);
}

void QtHostState::setPairingTrustedWithoutConfirm(bool trusted) {
    state_.setPairingConfirmEachTimeChoice(!trusted);
}

void QtHostState::resolveApproval(bool allow) {
    actions_.resolvePendingApproval(allow);
}

void QtHostState::finishOnboarding() {
    state_.setHasCompletedOnboarding(true);
    state_.setIsWizardMode(false);
}

void QtHostState::permissionsPrimary() {
    const auto button = permissionsButton(state_);
    if (button.disabled) return;
    switch (button.action) {
        case PermissionsPrimaryAction::resumeAccepting:
            spawnCatching(main_, actions_.togglePaused(), "resume accepting");
            break;
        case PermissionsPrimaryAction::nextToPair:
            state_.setCurrentWindowPage(HostWindowPage::pair);
            break;
        case PermissionsPrimaryAction::closeWindow:
            closeWindow();
            break;
    }
}

void QtHostState::recheckPermissions() {
    spawnCatching(main_, actions_.refreshPermissions(), "permission check");
}

void QtHostState::closeWindow() {
    if (closeWindow_) closeWindow_();
}

void QtHostState::retranslate() {
    emit sidebarChanged();
    emit pageChanged();
    emit pairPageChanged();
    emit successPageChanged();
    emit permissionsChanged();
    emit approvalChanged();
}

}  // namespace kx
