/*
 * Holds the edit state of the quick-unlock sheet and answers what it shows. Saved passwords, lock
 * state and input permission are read from the shared ViewerAppState at each call, while draft,
 * reveal flag, error and editing flag belong to the sheet. A save runs as beginSave, then the
 * caller's own save operation, then saveFinished with the outcome; this class stores no password
 * itself.
 */
#include "Vantorix_Viewer/core/presentation/QuickUnlockSheetModel.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

// Keeps a reference to the state, which must outlive this object, but its own host record, so the
// name and device id stay as they were when the sheet was made.
QuickUnlockSheetModel::QuickUnlockSheetModel(const ViewerAppState& state, PairedHostRecord host,
                                             bool lockedSession, bool startInEditMode,
                                             MacUnlockBiometryKind kind)
    : state_(state),
      host_(std::move(host)),
      lockedSession_(lockedSession),
      kind_(kind),
      isEditingPassword_(startInEditMode) {}

bool QuickUnlockSheetModel::hasSavedPassword() const {
    return state_.savedUnlockHostIds().count(host_.deviceId) > 0;
}

// A lock state the host has not reported counts as unlocked, so no unlock is offered on a guess.
bool QuickUnlockSheetModel::canUnlockNow() const {
    const auto& hostState = state_.hostState();
    return lockedSession_ && hostState && hostState->screenLocked.value_or(false) &&
           state_.canSendInput();
}

std::string QuickUnlockSheetModel::headerTitle() const {
    return L10n::format("已为「%@」启用快捷解锁", {host_.name});
}

std::string QuickUnlockSheetModel::headerLine() const {
    return L10n::format("连上锁屏中的 Mac 时，通过%@验证后即可一键解锁。",
                        {MacUnlockCredentialStore::biometryDisplayName(kind_)});
}

std::string QuickUnlockSheetModel::explanation() const {
    return L10n::format(
        "保存「%@」的系统登录密码后，连上锁屏中的 Mac 时可通过%@一键解锁。密码仅加密保存在本机"
        "钥匙串，不会上传或同步。",
        {host_.name, MacUnlockCredentialStore::biometryDisplayName(kind_)});
}

std::string QuickUnlockSheetModel::unlockTitle() const {
    return MacUnlockCredentialStore::quickUnlockTitle(kind_);
}

std::string QuickUnlockSheetModel::saveTitle() const {
    return L10n::localized(canUnlockNow() ? "保存并立即解锁" : "保存并启用");
}

void QuickUnlockSheetModel::setPasswordDraft(std::string text) {
    draft_ = Wiped<std::string>(std::move(text));
}

void QuickUnlockSheetModel::startUpdate() {
    draft_ = Wiped<std::string>(std::string());
    revealPassword_ = false;
    saveErrorText_.reset();
    isEditingPassword_ = true;
}

// Shows the saved state again only if a password is saved; otherwise showsSavedState stays false
// and the edit state remains.
void QuickUnlockSheetModel::cancelEdit() {
    draft_ = Wiped<std::string>(std::string());
    saveErrorText_.reset();
    isEditingPassword_ = false;
}

Wiped<std::string> QuickUnlockSheetModel::beginSave() {
    saveErrorText_.reset();
    // Copies the draft instead of moving it, so a failed save can be retried without typing again.
    return Wiped<std::string>(std::string(draft_.value));
}

// Success leaves isEditingPassword_ untouched; only cancelEdit and cleared end editing.
void QuickUnlockSheetModel::saveFinished(bool saved) {
    if (saved) {
        draft_ = Wiped<std::string>(std::string());
        return;
    }
    saveErrorText_ = L10n::localized("保存密码失败，请重试");
}

void QuickUnlockSheetModel::cleared() {
    draft_ = Wiped<std::string>(std::string());
    isEditingPassword_ = false;
}

}  // namespace kx
