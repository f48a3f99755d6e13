#include "Vantorix_Viewer/ui/QtSessionScreen.hpp"

#include <QWindow>

#include <algorithm>
#include <array>
#include <string_view>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/presentation/BannerRows.hpp"
#include "Vantorix_Viewer/core/presentation/SessionOverlayModel.hpp"
#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"

namespace kx {

namespace {

constexpr std::array<std::string_view, 8> drawerPanels{
    "home", "display", "input", "audio", "clipboard", "files", "details", "keyboard"};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::optional<SessionModal> modalNamed(const QString& name) {
    if (name == "quickUnlock") return SessionModal{SessionModal::Kind::quickUnlock, false};
    if (name == "quickUnlockEdit") return SessionModal{SessionModal::Kind::quickUnlock, true};
    if (name == "disconnect") return SessionModal{SessionModal::Kind::disconnect, false};
    if (name == "enableMic") return SessionModal{SessionModal::Kind::enableMic, false};
    return std::nullopt;
}

QString cardName(SessionOverlayCard card) {
    switch (card) {
        case SessionOverlayCard::busy:
            return "busy";
        case SessionOverlayCard::takenOver:
            return "takenOver";
        case SessionOverlayCard::failed:
            return "failed";
        case SessionOverlayCard::connecting:
            break;
    }
    return "connecting";
}

}  // namespace

QtSessionScreen::QtSessionScreen(ViewerCore& core, Executor& main, QObject* parent)
    : QObject(parent),
      core_(core),
      state_(core.state()),
      main_(main),
      videoSource_(new RemoteVideoSource(core.media().videoProxy(), this)) {
    observation_ =
        state_.observations().observe([this](ViewerAppProperty property) { observed(property); });
}

QtSessionScreen::~QtSessionScreen() {
    state_.observations().remove(observation_);
}

void QtSessionScreen::observed(ViewerAppProperty property) {
    if (property == ViewerAppProperty::isShowingSession) resetPresentation();
    if (property == ViewerAppProperty::activeHost) clearUnshowableModal();
    emit changed();
}

void QtSessionScreen::resetPresentation() {
    activePanel_.clear();
    activeModal_.clear();
    showFileImporter_ = false;
    manualClipboardDraft_.clear();
    keyboardTextDraft_.clear();
    frame_ = SessionScreenModel();
}

bool QtSessionScreen::lightBackdrop() const {
    return SessionOverlayModel::lightBackdrop(state_);
}

QColor QtSessionScreen::overlayBackdrop() const {
    const HostColor c = SessionOverlayModel::from(state_).backdrop;
    return QColor::fromRgbF(float(c.red / 255.0), float(c.green / 255.0), float(c.blue / 255.0),
                            float(c.opacity));
}

QString QtSessionScreen::overlayCard() const {
    return cardName(SessionOverlayModel::from(state_).card);
}
QString QtSessionScreen::overlayTitle() const {
    return qs(SessionOverlayModel::from(state_).title);
}
QString QtSessionScreen::overlayText() const {
    return qs(SessionOverlayModel::from(state_).text);
}
QString QtSessionScreen::overlayMainButton() const {
    return qs(SessionOverlayModel::from(state_).mainButton.value_or(""));
}
bool QtSessionScreen::overlayMainForcesTakeover() const {
    return SessionOverlayModel::from(state_).mainForcesTakeover;
}
QString QtSessionScreen::overlaySecondButton() const {
    return qs(SessionOverlayModel::from(state_).secondButton);
}
QString QtSessionScreen::overlayHeadline() const {
    return qs(SessionOverlayModel::from(state_).headline);
}
QString QtSessionScreen::overlayDetail() const {
    return qs(SessionOverlayModel::from(state_).detail);
}
QString QtSessionScreen::overlayCancelButton() const {
    return qs(SessionOverlayModel::from(state_).cancelButton);
}

namespace {
BannerRows rows(const ViewerAppState& state, const QString& panel) {
    return BannerRows::from(state, !panel.isEmpty());
}
}  // namespace

bool QtSessionScreen::micChip() const {
    return rows(state_, activePanel_).micChip;
}
QString QtSessionScreen::quickUnlockRow() const {
    switch (rows(state_, activePanel_).quickUnlock) {
        case QuickUnlockRow::pill:
            return "pill";
        case QuickUnlockRow::setupBanner:
            return "setupBanner";
        case QuickUnlockRow::none:
            break;
    }
    return "";
}
bool QtSessionScreen::pillBusy() const {
    return rows(state_, activePanel_).pillBusy;
}
QString QtSessionScreen::unlockIcon() const {
    return qs(rows(state_, activePanel_).unlockIcon);
}
QString QtSessionScreen::pillTitle() const {
    return qs(rows(state_, activePanel_).pillTitle);
}
QString QtSessionScreen::unlockErrorText() const {
    return qs(rows(state_, activePanel_).errorText.value_or(""));
}
bool QtSessionScreen::offersPasswordUpdate() const {
    return rows(state_, activePanel_).offersPasswordUpdate;
}
bool QtSessionScreen::viewOnlyBadge() const {
    return rows(state_, activePanel_).viewOnlyBadge;
}
QString QtSessionScreen::notice() const {
    return qs(rows(state_, activePanel_).notice.value_or(""));
}

QString QtSessionScreen::disconnectText() const {
    const auto& host = state_.activeHost();
    return qs(L10n::format("将结束与「%@」的远程会话，自动释放全部按下中的按键并关闭麦克风。",
                           {host ? host->name : std::string("Mac")}));
}

QObject* QtSessionScreen::videoSource() const {
    return videoSource_;
}

QSizeF QtSessionScreen::remoteVideoSize() const {
    const auto size = state_.remoteVideoSize();
    return QSizeF(size.width, size.height);
}

void QtSessionScreen::setActivePanel(const QString& panel) {
    const std::string name = panel.toStdString();
    if (!panel.isEmpty() &&
        std::find(drawerPanels.begin(), drawerPanels.end(), name) == drawerPanels.end())
        return;
    if (panel == activePanel_) return;
    activePanel_ = panel;
    emit changed();
}

std::optional<SessionModal> QtSessionScreen::modal() const {
    return modalNamed(activeModal_);
}

void QtSessionScreen::setActiveModal(const QString& modal) {
    if (!modal.isEmpty() && !modalNamed(modal)) return;
    if (modal != activeModal_) activeModal_ = modal;
    clearUnshowableModal();
    // Also after a refused name, so a binding that wrote it reads the state again.
    emit changed();
}

void QtSessionScreen::clearUnshowableModal() {
    const auto shown = modal();
    if (shown && !SessionScreenModel::canShowModal(*shown, state_)) activeModal_.clear();
}

void QtSessionScreen::setShowFileImporter(bool show) {
    if (show == showFileImporter_) return;
    showFileImporter_ = show;
    emit changed();
}

void QtSessionScreen::setManualClipboardDraft(const QString& draft) {
    if (draft == manualClipboardDraft_) return;
    manualClipboardDraft_ = draft;
    emit changed();
}

void QtSessionScreen::setKeyboardTextDraft(const QString& draft) {
    if (draft == keyboardTextDraft_) return;
    keyboardTextDraft_ = draft;
    emit changed();
}

bool QtSessionScreen::inputDisabled() const {
    return state_.isAppLocked() ||
           SessionScreenModel::inputDisabled(!activePanel_.isEmpty(), modal().has_value(),
                                             isSessionLive());
}

void QtSessionScreen::setScreenSize(double width, double height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    emit changed();
}

void QtSessionScreen::setActiveViewportSize(const QSizeF& size) {
    state_.setActiveViewportSize(VideoSize{size.width(), size.height()});
}

void QtSessionScreen::beginHandleDrag() {
    frame_.beginHandleDrag(height_);
}

void QtSessionScreen::updateHandleDrag(double translationY) {
    frame_.updateHandleDrag(translationY, height_);
    emit changed();
}

void QtSessionScreen::endHandleDrag() {
    frame_.endHandleDrag();
}

void QtSessionScreen::turnMicOff() {
    spawnCatching(main_, core_.media().setMicEnabled(false), "viewer microphone chip");
}

void QtSessionScreen::confirmEnableMic() {
    setActiveModal({});
    spawnCatching(main_, core_.media().setMicEnabled(true), "viewer microphone on");
}

void QtSessionScreen::confirmDisconnect() {
    setActiveModal({});
    spawnCatching(main_, core_.sessions().disconnect(true), "viewer disconnect");
}

void QtSessionScreen::leaveSession() {
    spawnCatching(main_, core_.sessions().disconnect(false), "viewer leave session");
}

void QtSessionScreen::reconnect(bool force) {
    if (const auto host = state_.activeHost()) core_.sessions().connect(*host, force);
}

void QtSessionScreen::sendFile(const QUrl& file) {
    // Only a local file can be read and sent.
    if (!file.isLocalFile()) return;
    core_.transfers().sendFile(file.toLocalFile().toStdString());
}

void QtSessionScreen::requestQuickUnlock() {
    spawnCatching(main_, core_.quickUnlock().requestQuickUnlock(false), "viewer quick unlock");
}

void QtSessionScreen::dismissUnlockSetupBanner() {
    state_.setHasDismissedUnlockSetupBannerInSession(true);
}

void QtSessionScreen::updatePasswordFromBanner() {
    state_.setQuickUnlockErrorMessage(std::nullopt);
    setActiveModal("quickUnlockEdit");
}

void QtSessionScreen::dismissUnlockError() {
    state_.setQuickUnlockErrorMessage(std::nullopt);
}

void QtSessionScreen::dismissNotice() {
    state_.setSessionNoticeBanner(std::nullopt);
}

void QtSessionScreen::windowVisibilityChanged(int visibility) {
    if (!state_.isShowingSession()) return;
    if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
        core_.localInput().enterBackground();
}

}  // namespace kx
