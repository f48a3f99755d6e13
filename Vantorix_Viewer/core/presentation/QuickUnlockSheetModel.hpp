#pragma once
// QuickUnlockSheetModel: the quick-unlock sheet of one paired host: its saved and edit states,
// which buttons show, and the view state the actions change. The typed password is held in a
// wiped buffer and handed to the save operation at once. Main thread; one per presentation.

#include <optional>
#include <string>

#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "crypto/Wiped.hpp"

namespace kx {

class QuickUnlockSheetModel {
  public:
    // `lockedSession`: shown by the session screen (false on the home screen).
    QuickUnlockSheetModel(const ViewerAppState& state, PairedHostRecord host, bool lockedSession,
                          bool startInEditMode,
                          MacUnlockBiometryKind kind = MacUnlockCredentialStore::biometryKind());

    const PairedHostRecord& host() const { return host_; }
    bool hasSavedPassword() const;
    // In the session, at the host's lock screen, with control allowed.
    bool canUnlockNow() const;
    // The saved state, or the edit state (no saved password, or replacing it).
    bool showsSavedState() const { return hasSavedPassword() && !isEditingPassword_; }
    bool showsUnlockButton() const { return showsSavedState() && canUnlockNow(); }
    bool showsCancel() const { return hasSavedPassword() && isEditingPassword_; }
    bool saveDisabled() const { return draft_.value.empty(); }

    // Texts in the interface language.
    std::string headerTitle() const;
    std::string headerLine() const;
    std::string explanation() const;
    std::string unlockTitle() const;
    std::string saveTitle() const;
    std::string passwordSymbol() const { return revealPassword_ ? "eye.slash" : "eye"; }

    const std::string& passwordDraft() const { return draft_.value; }
    void setPasswordDraft(std::string text);
    bool revealPassword() const { return revealPassword_; }
    void toggleReveal() { revealPassword_ = !revealPassword_; }
    const std::optional<std::string>& saveErrorText() const { return saveErrorText_; }
    bool isEditingPassword() const { return isEditingPassword_; }

    // "更新登录密码": an empty draft in the edit state, hidden, without an error.
    void startUpdate();
    // "取消": back to the saved state; the reveal setting stays.
    void cancelEdit();
    // The save begins: the error goes and the typed password is handed over as it was typed
    // (the draft keeps it until the save's outcome). Whether to unlock as well is canUnlockNow.
    Wiped<std::string> beginSave();
    // The save's outcome: true empties the draft (the sheet then closes); false shows the error
    // and keeps the draft and the reveal setting.
    void saveFinished(bool saved);
    // "清除已保存的密码" was done: the draft goes and editing ends (the sheet then closes).
    void cleared();

  private:
    const ViewerAppState& state_;
    PairedHostRecord host_;
    bool lockedSession_;
    MacUnlockBiometryKind kind_;
    bool isEditingPassword_;
    Wiped<std::string> draft_{std::string()};
    bool revealPassword_ = false;
    std::optional<std::string> saveErrorText_;
};

}  // namespace kx
