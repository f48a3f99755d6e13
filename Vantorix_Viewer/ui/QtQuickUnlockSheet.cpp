#include "Vantorix_Viewer/ui/QtQuickUnlockSheet.hpp"

#include "Vantorix_Viewer/core/presentation/BannerRows.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

namespace kx {

namespace {
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

QtQuickUnlockSheet::QtQuickUnlockSheet(QObject* parent) : QObject(parent) {}

QtQuickUnlockSheet::~QtQuickUnlockSheet() {
    if (app_) app_->core().state().observations().remove(observation_);
}

QObject* QtQuickUnlockSheet::app() const {
    return app_.data();
}

void QtQuickUnlockSheet::setApp(QObject* app) {
    if (app_) return;  // one host per presentation
    app_ = qobject_cast<ViewerAppModel*>(app);
    emit changed();
}

void QtQuickUnlockSheet::componentComplete() {
    if (!app_) return;
    auto& state = app_->core().state();
    const auto host = inLockedSession_ ? state.activeHost() : state.selectedHost();
    if (host)
        model_ = std::make_unique<QuickUnlockSheetModel>(state, *host, inLockedSession_,
                                                         startInEditMode_);
    // The saved set, the host's lock state, the access and the switch re-render at once.
    observation_ = state.observations().observe([this](ViewerAppProperty) { emit changed(); });
    emit changed();
}

QString QtQuickUnlockSheet::headerTitle() const {
    return model_ ? qs(model_->headerTitle()) : QString();
}
QString QtQuickUnlockSheet::headerLine() const {
    return model_ ? qs(model_->headerLine()) : QString();
}
QString QtQuickUnlockSheet::explanation() const {
    return model_ ? qs(model_->explanation()) : QString();
}
QString QtQuickUnlockSheet::unlockTitle() const {
    return model_ ? qs(model_->unlockTitle()) : QString();
}
QString QtQuickUnlockSheet::saveTitle() const {
    return model_ ? qs(model_->saveTitle()) : QString();
}
QString QtQuickUnlockSheet::switchSymbol() const {
    return qs(std::string(
        MacUnlockCredentialStore::quickUnlockSymbol(MacUnlockCredentialStore::biometryKind())));
}
QString QtQuickUnlockSheet::passwordSymbol() const {
    return model_ ? qs(model_->passwordSymbol()) : QString("eye");
}
QString QtQuickUnlockSheet::saveErrorText() const {
    return model_ ? qs(model_->saveErrorText().value_or("")) : QString();
}

bool QtQuickUnlockSheet::autoPrompt() const {
    return app_ && app_->core().state().autoPromptQuickUnlock();
}

void QtQuickUnlockSheet::setAutoPrompt(bool on) {
    if (app_) app_->core().state().setAutoPromptQuickUnlock(on);
}

void QtQuickUnlockSheet::setPasswordDraft(const QString& text) {
    if (!model_) return;
    const bool wasEmpty = model_->saveDisabled();
    model_->setPasswordDraft(text.toStdString());
    if (wasEmpty != model_->saveDisabled()) emit changed();
}

void QtQuickUnlockSheet::toggleReveal() {
    if (!model_) return;
    model_->toggleReveal();
    emit changed();
}

void QtQuickUnlockSheet::save() {
    if (!model_ || model_->saveDisabled()) return;
    // Saving and unlocking in one step only in the session at the host's lock screen.
    const bool andUnlock = model_->canUnlockNow();
    Wiped<std::string> password = model_->beginSave();
    emit changed();
    spawnCatching(app_->mainExecutor(),
                  saveTask(this, &app_->core(), std::move(password), andUnlock, model_->host()),
                  "viewer quick-unlock save");
}

Task<> QtQuickUnlockSheet::saveTask(QPointer<QtQuickUnlockSheet> self, ViewerCore* core,
                                    Wiped<std::string> password, bool andUnlock,
                                    PairedHostRecord host) {
    bool saved = false;
    if (andUnlock)
        saved = co_await core->quickUnlock().saveQuickUnlockPasswordAndUnlock(
            std::move(password.value));
    else
        saved = co_await core->quickUnlock().saveQuickUnlockPassword(std::move(password.value),
                                                                     std::move(host));
    // A sheet closed meanwhile keeps nothing.
    if (self) self->finishSave(saved);
}

void QtQuickUnlockSheet::finishSave(bool saved) {
    model_->saveFinished(saved);
    emit changed();
    if (!saved) return;
    emit draftCleared();
    emit closeRequested();
}

void QtQuickUnlockSheet::unlock() {
    if (!app_) return;
    emit closeRequested();
    spawnCatching(app_->mainExecutor(), app_->core().quickUnlock().requestQuickUnlock(false),
                  "viewer quick unlock");
}

void QtQuickUnlockSheet::startUpdate() {
    if (!model_) return;
    model_->startUpdate();
    emit draftCleared();
    emit changed();
}

void QtQuickUnlockSheet::cancelEdit() {
    if (!model_) return;
    model_->cancelEdit();
    emit draftCleared();
    emit changed();
}

void QtQuickUnlockSheet::clear() {
    if (!model_ || !app_) return;
    spawnCatching(app_->mainExecutor(),
                  app_->core().quickUnlock().clearQuickUnlockPassword(model_->host()),
                  "viewer quick-unlock clear");
    model_->cleared();
    emit draftCleared();
    emit changed();
    emit closeRequested();
}

}  // namespace kx
