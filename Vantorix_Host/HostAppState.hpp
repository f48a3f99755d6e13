#pragma once
// HostAppState: the host program's one state object. Main thread only.
//
// Observable: observers registered with observations() are told which property changed, and
// only when its value changed; the settings properties save themselves on every write (equal
// or not) and then run their extra effect. The status kind is computed on every read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/ActivePairingInvite.hpp"
#include "KXSession/ConnectionLogEntry.hpp"
#include "KXSession/PairedViewerRecord.hpp"
#include "KXSession/PendingHostPairingConfirmation.hpp"
#include "Vantorix_Host/HostTypes.hpp"
#include "Vantorix_Host/ObservationRegistry.hpp"
#include "Vantorix_Host/PowerAssertions.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "runtime/Task.hpp"

namespace kx {

class LocalPairedDeviceStore;
class AudioDriverInstallPorts;

enum class HostAppProperty {
    deviceName,
    serverURLString,
    hasCompletedOnboarding,
    preventIdleSleep,
    wakeDisplayOnConnect,
    launchAtLogin,
    isPaused,
    signalingConnected,
    lastSignalingError,
    screenPermission,
    accessibilityGranted,
    audioDriverStatus,
    displays,
    activeDisplayId,
    pairedViewers,
    connectionLogs,
    activeSession,
    pendingApproval,
    activeInvite,
    pendingPairing,
    pairingAccessChoice,
    pairingConfirmEachTimeChoice,
    pairingErrorMessage,
    pairingSuccessBanner,
    currentWindowPage,
    isWizardMode,
    lastCompletedViewer,
    sleepAssertionID,
    hasSleepAssertion,
    storeError,
    identityError,
    shouldOpenApprovalWindow,
    sessionElapsedSeconds,
    isMacScreenLocked,
    inviteRemainingSeconds,
    driverOperationMessage,
    hasPromptedScreenRecording,
    hasPromptedAccessibility,
    permissionHint,
    operationError,
};

// What construction reads from outside the settings.
struct HostAppEnvironment {
    std::string computerName;      // empty when the system gives none
    std::string defaultServerURL;  // the built-in signaling server
    bool launchAtLogin = false;    // the autostart entry's state
};

class HostAppState {
  public:
    static constexpr std::size_t shownLogEntries = 30;
    static constexpr std::string_view idleSleepReason = "VantorixHost 等待或维持远程桌面连接";

    HostAppState(SettingsStore& settings, PowerAssertions& power, HostAppEnvironment environment);

    ObservationRegistry<HostAppProperty>& observations() { return observations_; }

    // Settings (saved on every write).
    const std::string& deviceName() const { return deviceName_; }
    void setDeviceName(std::string value);
    const std::string& serverURLString() const { return serverURLString_; }
    void setServerURLString(std::string value);
    // Why the saved server address was refused at start and the default taken instead.
    const std::optional<std::string>& refusedStoredServerURL() const {
        return refusedStoredServerURL_;
    }
    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    void setHasCompletedOnboarding(bool value);
    bool preventIdleSleep() const { return preventIdleSleep_; }
    void setPreventIdleSleep(bool value);  // then updateIdleSleepAssertion
    bool wakeDisplayOnConnect() const { return wakeDisplayOnConnect_; }
    void setWakeDisplayOnConnect(bool value);
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool value);  // the mirror of the autostart entry, not a setting

    bool isPaused() const { return isPaused_; }
    void setIsPaused(bool value) { set(HostAppProperty::isPaused, isPaused_, value); }
    bool signalingConnected() const { return signalingConnected_; }
    void setSignalingConnected(bool value) {
        set(HostAppProperty::signalingConnected, signalingConnected_, value);
    }
    const std::optional<std::string>& lastSignalingError() const { return lastSignalingError_; }
    void setLastSignalingError(std::optional<std::string> value) {
        set(HostAppProperty::lastSignalingError, lastSignalingError_, std::move(value));
    }

    ScreenCapturePermissionState screenPermission() const { return screenPermission_; }
    void setScreenPermission(ScreenCapturePermissionState value) {
        set(HostAppProperty::screenPermission, screenPermission_, value);
    }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    void setAccessibilityGranted(bool value) {
        set(HostAppProperty::accessibilityGranted, accessibilityGranted_, value);
    }
    AudioDriverStatus audioDriverStatus() const { return audioDriverStatus_; }
    void setAudioDriverStatus(AudioDriverStatus value) {
        set(HostAppProperty::audioDriverStatus, audioDriverStatus_, value);
    }
    // The last status text of an audio-driver installation.
    const std::optional<std::string>& driverOperationMessage() const {
        return driverOperationMessage_;
    }
    void setDriverOperationMessage(std::optional<std::string> value) {
        set(HostAppProperty::driverOperationMessage, driverOperationMessage_, std::move(value));
    }
    // Installs the audio driver (AudioDriverInstallation.hpp), its progress and outcome in
    // driverOperationMessage; audioDriverStatus as the refresh leaves it.
    Task<> installAudioDriver(AudioDriverInstallPorts& ports);
    const std::vector<DisplayInfo>& displays() const { return displays_; }
    void setDisplays(std::vector<DisplayInfo> value) {
        set(HostAppProperty::displays, displays_, std::move(value));
    }
    const std::string& activeDisplayId() const { return activeDisplayId_; }
    void setActiveDisplayId(std::string value) {
        set(HostAppProperty::activeDisplayId, activeDisplayId_, std::move(value));
    }

    const std::vector<PairedViewerRecord>& pairedViewers() const { return pairedViewers_; }
    const std::vector<ConnectionLogEntry>& connectionLogs() const { return connectionLogs_; }
    // Copies the store's viewers and its newest 30 log entries in; resumes on the caller's
    // executor (the main one).
    Task<> reloadFromStore(std::shared_ptr<LocalPairedDeviceStore> store);
    void applyStoreContents(std::vector<PairedViewerRecord> viewers,
                            std::vector<ConnectionLogEntry> newestFirst);

    const std::optional<ActiveSessionSnapshot>& activeSession() const { return activeSession_; }
    void setActiveSession(std::optional<ActiveSessionSnapshot> value) {
        set(HostAppProperty::activeSession, activeSession_, std::move(value));
    }
    const std::optional<PendingConnectionApproval>& pendingApproval() const {
        return pendingApproval_;
    }
    void setPendingApproval(std::optional<PendingConnectionApproval> value) {
        set(HostAppProperty::pendingApproval, pendingApproval_, std::move(value));
    }

    bool shouldOpenApprovalWindow() const { return shouldOpenApprovalWindow_; }
    void setShouldOpenApprovalWindow(bool value) {
        set(HostAppProperty::shouldOpenApprovalWindow, shouldOpenApprovalWindow_, value);
    }
    std::int64_t sessionElapsedSeconds() const { return sessionElapsedSeconds_; }
    void setSessionElapsedSeconds(std::int64_t value) {
        set(HostAppProperty::sessionElapsedSeconds, sessionElapsedSeconds_, value);
    }
    // True only while the screen is known to be locked.
    bool isMacScreenLocked() const { return isMacScreenLocked_; }
    void setIsMacScreenLocked(bool value) {
        set(HostAppProperty::isMacScreenLocked, isMacScreenLocked_, value);
    }

    const std::optional<ActivePairingInvite>& activeInvite() const { return activeInvite_; }
    void setActiveInvite(std::optional<ActivePairingInvite> value) {
        set(HostAppProperty::activeInvite, activeInvite_, std::move(value));
    }
    const std::optional<PendingHostPairingConfirmation>& pendingPairing() const {
        return pendingPairing_;
    }
    void setPendingPairing(std::optional<PendingHostPairingConfirmation> value) {
        set(HostAppProperty::pendingPairing, pendingPairing_, std::move(value));
    }
    AccessLevel pairingAccessChoice() const { return pairingAccessChoice_; }
    void setPairingAccessChoice(AccessLevel value) {
        set(HostAppProperty::pairingAccessChoice, pairingAccessChoice_, value);
    }
    bool pairingConfirmEachTimeChoice() const { return pairingConfirmEachTimeChoice_; }
    void setPairingConfirmEachTimeChoice(bool value) {
        set(HostAppProperty::pairingConfirmEachTimeChoice, pairingConfirmEachTimeChoice_, value);
    }
    const std::optional<std::string>& pairingErrorMessage() const { return pairingErrorMessage_; }
    void setPairingErrorMessage(std::optional<std::string> value) {
        set(HostAppProperty::pairingErrorMessage, pairingErrorMessage_, std::move(value));
    }
    const std::optional<std::string>& pairingSuccessBanner() const { return pairingSuccessBanner_; }
    void setPairingSuccessBanner(std::optional<std::string> value) {
        set(HostAppProperty::pairingSuccessBanner, pairingSuccessBanner_, std::move(value));
    }
    const std::optional<PairedViewerRecord>& lastCompletedViewer() const {
        return lastCompletedViewer_;
    }
    void setLastCompletedViewer(std::optional<PairedViewerRecord> value) {
        set(HostAppProperty::lastCompletedViewer, lastCompletedViewer_, std::move(value));
    }
    // Whole seconds left of the open invite; 0 without one.
    std::int64_t inviteRemainingSeconds() const { return inviteRemainingSeconds_; }
    void setInviteRemainingSeconds(std::int64_t value) {
        set(HostAppProperty::inviteRemainingSeconds, inviteRemainingSeconds_, value);
    }
    // Whether this run already asked for each permission (in memory only).
    bool hasPromptedScreenRecording() const { return hasPromptedScreenRecording_; }
    void setHasPromptedScreenRecording(bool value) {
        set(HostAppProperty::hasPromptedScreenRecording, hasPromptedScreenRecording_, value);
    }
    bool hasPromptedAccessibility() const { return hasPromptedAccessibility_; }
    void setHasPromptedAccessibility(bool value) {
        set(HostAppProperty::hasPromptedAccessibility, hasPromptedAccessibility_, value);
    }
    // Why a permission the owner asked for is still missing (this desktop has no settings page
    // to send the owner to).
    const std::optional<std::string>& permissionHint() const { return permissionHint_; }
    void setPermissionHint(std::optional<std::string> value) {
        set(HostAppProperty::permissionHint, permissionHint_, std::move(value));
    }
    // The last owner operation that failed (an export, a copy), for the windows to show.
    const std::optional<std::string>& operationError() const { return operationError_; }
    void setOperationError(std::optional<std::string> value) {
        set(HostAppProperty::operationError, operationError_, std::move(value));
    }

    HostWindowPage currentWindowPage() const { return currentWindowPage_; }
    void setCurrentWindowPage(HostWindowPage value) {
        set(HostAppProperty::currentWindowPage, currentWindowPage_, value);
    }
    bool isWizardMode() const { return isWizardMode_; }
    void setIsWizardMode(bool value) { set(HostAppProperty::isWizardMode, isWizardMode_, value); }

    // Faults the owner must see: the paired-device store runs from memory only, or the identity
    // is not the saved one (pairing is then off).
    const std::optional<std::string>& storeError() const { return storeError_; }
    void setStoreError(std::optional<std::string> value) {
        set(HostAppProperty::storeError, storeError_, std::move(value));
    }
    const std::optional<std::string>& identityError() const { return identityError_; }
    void setIdentityError(std::optional<std::string> value) {
        set(HostAppProperty::identityError, identityError_, std::move(value));
    }

    std::uint32_t sleepAssertionID() const { return sleepAssertionID_; }
    bool hasSleepAssertion() const { return hasSleepAssertion_; }
    // Holds one idle-sleep assertion exactly while preventIdleSleep is on; a refused one is
    // tried again on the next call.
    void updateIdleSleepAssertion();

    HostStatusKind statusKind() const;

  private:
    template <class T, class U>
    void set(HostAppProperty property, T& field, U&& value) {
        storeObservable(observations_, property, field, std::forward<U>(value));
    }

    SettingsStore& settings_;
    PowerAssertions& power_;

    std::string deviceName_;
    std::string serverURLString_;
    std::optional<std::string> refusedStoredServerURL_;
    bool hasCompletedOnboarding_ = false;
    bool preventIdleSleep_ = true;
    bool wakeDisplayOnConnect_ = true;
    bool launchAtLogin_ = false;
    bool isPaused_ = false;
    bool signalingConnected_ = false;
    std::optional<std::string> lastSignalingError_;
    ScreenCapturePermissionState screenPermission_ = ScreenCapturePermissionState::missing;
    bool accessibilityGranted_ = false;
    AudioDriverStatus audioDriverStatus_ = AudioDriverStatus::missing;
    std::optional<std::string> driverOperationMessage_;
    std::vector<DisplayInfo> displays_;
    std::string activeDisplayId_;
    std::vector<PairedViewerRecord> pairedViewers_;
    std::vector<ConnectionLogEntry> connectionLogs_;
    std::optional<ActiveSessionSnapshot> activeSession_;
    std::optional<PendingConnectionApproval> pendingApproval_;
    bool shouldOpenApprovalWindow_ = false;
    std::int64_t sessionElapsedSeconds_ = 0;
    bool isMacScreenLocked_ = false;
    std::optional<ActivePairingInvite> activeInvite_;
    std::optional<PendingHostPairingConfirmation> pendingPairing_;
    AccessLevel pairingAccessChoice_ = AccessLevel::view;
    bool pairingConfirmEachTimeChoice_ = true;
    std::optional<std::string> pairingErrorMessage_;
    std::optional<std::string> pairingSuccessBanner_;
    std::optional<PairedViewerRecord> lastCompletedViewer_;
    std::int64_t inviteRemainingSeconds_ = 0;
    bool hasPromptedScreenRecording_ = false;
    bool hasPromptedAccessibility_ = false;
    std::optional<std::string> permissionHint_;
    std::optional<std::string> operationError_;
    HostWindowPage currentWindowPage_ = HostWindowPage::permissions;
    bool isWizardMode_ = true;
    std::optional<std::string> storeError_;
    std::optional<std::string> identityError_;
    std::uint32_t sleepAssertionID_ = 0;
    bool hasSleepAssertion_ = false;
    ObservationRegistry<HostAppProperty> observations_;
};

}  // namespace kx
