/*
 * Derives the rows in one pass over the state, reading the permission to send input once for both
 * the unlock row and the view-only badge.
 */
#include "Vantorix_Viewer/core/presentation/BannerRows.hpp"

namespace kx {

BannerRows BannerRows::from(const ViewerAppState& s, bool panelOpen, MacUnlockBiometryKind kind) {
    BannerRows rows;
    const bool canSendInput = s.canSendInput();
    rows.micChip = s.isMicEnabled() && !panelOpen;
    rows.unlockIcon = MacUnlockCredentialStore::quickUnlockSymbol(kind);
    rows.pillTitle = MacUnlockCredentialStore::quickUnlockTitle(kind);
    // A host state that is absent or doesn't report the lock counts as unlocked.
    const bool locked = s.hostState() && s.hostState()->screenLocked.value_or(false);
    if (locked && canSendInput && !panelOpen && s.activeHost()) {
        // Saved hosts are tested first, so a dismissed set-up banner never hides the pill.
        if (s.savedUnlockHostIds().count(s.activeHost()->deviceId))
            rows.quickUnlock = QuickUnlockRow::pill;
        else if (!s.hasDismissedUnlockSetupBannerInSession())
            rows.quickUnlock = QuickUnlockRow::setupBanner;
    }
    // Must follow the choice of row above, which it reads.
    rows.pillBusy = rows.quickUnlock == QuickUnlockRow::pill && s.isQuickUnlockInFlight();
    if (!panelOpen && s.quickUnlockErrorMessage()) {
        rows.errorText = s.quickUnlockErrorMessage();
        rows.offersPasswordUpdate = s.quickUnlockNeedsPasswordUpdate();
    }
    rows.viewOnlyBadge = !canSendInput && !panelOpen;
    rows.notice = s.sessionNoticeBanner();
    return rows;
}

}  // namespace kx
