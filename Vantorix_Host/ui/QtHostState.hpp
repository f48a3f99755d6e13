#pragma once
// The host state as the windows see it: the state object's fields and the rules drawn from
// them as Qt properties, announced again whenever an input changes; every write goes through
// an invokable into the host's operations.

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"
#include "Vantorix_Host/presentation/DevicesPageRules.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

// The artwork's lengths by name, as the device drawing reads them.
QVariantMap toVariantMap(const DeviceArtworkLayout& layout);

// The operations the windows call (HostOperations and the pairing handlers in the program).
class HostWindowActions {
  public:
    virtual ~HostWindowActions() = default;
    virtual Task<> generatePairingCode() = 0;
    virtual Task<> cancelPairingInvite() = 0;
    virtual Task<> approvePendingPairing() = 0;
    virtual void resolvePendingApproval(bool allow) = 0;
    virtual Task<> togglePaused() = 0;
    virtual Task<> refreshPermissions() = 0;
    // Permissions page and paired devices.
    virtual Task<> requestScreenRecordingPermission() = 0;
    virtual Task<> requestAccessibilityPermission() = 0;
    // Starts the audio-driver installation; its progress and outcome go into
    // driverOperationMessage.
    virtual void installAudioDriver() = 0;
    virtual void revealProgram() = 0;
    virtual bool runningFromTemporaryMount() const = 0;
    virtual Task<> stopSessionNow() = 0;
    virtual Task<> saveViewerEdits(PairedViewerRecord record, AccessLevel access,
                                   bool confirmEachTime) = 0;
    virtual Task<> removeViewer(std::string viewerId) = 0;
};

class QtHostState final : public QObject {
    Q_OBJECT
    // Sidebar and routing.
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY sidebarChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY sidebarChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY sidebarChanged)
    Q_PROPERTY(QString currentPage READ currentPage NOTIFY pageChanged)
    Q_PROPERTY(bool isWizardMode READ isWizardMode NOTIFY pageChanged)
    Q_PROPERTY(int wizardStep READ wizardStep NOTIFY pageChanged)
    // Each row: page, symbol, title (a key).
    Q_PROPERTY(QVariantList navigationRows READ navigationRows CONSTANT)
    Q_PROPERTY(QStringList wizardStepTitles READ wizardStepTitles CONSTANT)
    // wizardStepState of each step on the current page.
    Q_PROPERTY(QStringList wizardStepStates READ wizardStepStates NOTIFY pageChanged)
    Q_PROPERTY(QString formFactor READ formFactor CONSTANT)
    // The current page's title block (keys), for the pages that show only their intro so far.
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY pageChanged)
    Q_PROPERTY(QString pageSubtitle READ pageSubtitle NOTIFY pageChanged)
    // The permissions page's primary button (its title a key).
    Q_PROPERTY(QString permissionsButtonTitle READ permissionsButtonTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString permissionsButtonTrailingIcon READ permissionsButtonTrailingIcon NOTIFY
                   permissionsChanged)
    Q_PROPERTY(
        bool permissionsButtonDisabled READ permissionsButtonDisabled NOTIFY permissionsChanged)
    // Pair page.
    Q_PROPERTY(QString pairPageState READ pairPageState NOTIFY pairPageChanged)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY pairPageChanged)
    Q_PROPERTY(QString inviteLink READ inviteLink NOTIFY pairPageChanged)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY pairPageChanged)
    Q_PROPERTY(QString pairingErrorLine READ pairingErrorLine NOTIFY pairPageChanged)
    Q_PROPERTY(QString expiredSubtitle READ expiredSubtitle NOTIFY pairPageChanged)
    Q_PROPERTY(QString inviteBackTitle READ inviteBackTitle NOTIFY pairPageChanged)
    Q_PROPERTY(QString pendingViewerName READ pendingViewerName NOTIFY pairPageChanged)
    Q_PROPERTY(QString pendingViewerSymbol READ pendingViewerSymbol NOTIFY pairPageChanged)
    Q_PROPERTY(QString sasCode READ sasCode NOTIFY pairPageChanged)
    Q_PROPERTY(QString pairingAccess READ pairingAccess NOTIFY pairPageChanged)
    Q_PROPERTY(
        bool pairingTrustedWithoutConfirm READ pairingTrustedWithoutConfirm NOTIFY pairPageChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY pairPageChanged)
    // Success page.
    Q_PROPERTY(QString successSubtitle READ successSubtitle NOTIFY successPageChanged)
    Q_PROPERTY(QString successAccess READ successAccess NOTIFY successPageChanged)
    Q_PROPERTY(QString successConfirmation READ successConfirmation NOTIFY successPageChanged)
    Q_PROPERTY(QString successHint READ successHint NOTIFY successPageChanged)
    // Approval window.
    Q_PROPERTY(bool approvalPending READ approvalPending NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalTitle READ approvalTitle NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalRequest READ approvalRequest NOTIFY approvalChanged)
    Q_PROPERTY(QString approvalDowngradeNote READ approvalDowngradeNote NOTIFY approvalChanged)
    // Permissions page: each row's symbol, title, detail, granted, badge, buttonTitle and
    // action ("screen", "input" or "driver"); texts are keys.
    Q_PROPERTY(QVariantList permissionRows READ permissionRows NOTIFY permissionsChanged)
    Q_PROPERTY(QString permissionStatusSymbol READ permissionStatusSymbol NOTIFY permissionsChanged)
    Q_PROPERTY(QString permissionStatusText READ permissionStatusText NOTIFY permissionsChanged)
    // Empty while none shows.
    Q_PROPERTY(QString permissionSettingsHint READ permissionSettingsHint NOTIFY permissionsChanged)
    Q_PROPERTY(QString driverOperationMessage READ driverOperationMessage NOTIFY permissionsChanged)
    Q_PROPERTY(bool runningFromTemporaryMount READ runningFromTemporaryMount CONSTANT)
    // "已检查" for 2 s after a re-check's refresh has completed.
    Q_PROPERTY(bool checkedFlash READ checkedFlash NOTIFY checkedFlashChanged)
    // Paired-devices page: each row's deviceId, name, symbol, summary and showsStop.
    Q_PROPERTY(QVariantList deviceRows READ deviceRows NOTIFY devicesChanged)
    Q_PROPERTY(QString addDeviceBlockedText READ addDeviceBlockedText NOTIFY devicesChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY devicesChanged)
    Q_PROPERTY(bool addDeviceDisabled READ addDeviceDisabled NOTIFY devicesChanged)
    // Device editor (open while a device is being edited).
    Q_PROPERTY(bool editorOpen READ editorOpen NOTIFY editorChanged)
    Q_PROPERTY(QString editingName READ editingName NOTIFY editorChanged)
    Q_PROPERTY(QString editAccess READ editAccess NOTIFY editorChanged)
    Q_PROPERTY(bool editTrusted READ editTrusted NOTIFY editorChanged)
    Q_PROPERTY(bool confirmRemoveEditing READ confirmRemoveEditing NOTIFY editorChanged)
    Q_PROPERTY(bool editorInSessionNote READ editorInSessionNote NOTIFY editorChanged)
    Q_PROPERTY(QString editorRemoveText READ editorRemoveText NOTIFY editorChanged)

  public:
    QtHostState(HostAppState& state, HostWindowActions& actions, Executor& main,
                QObject* parent = nullptr);
    ~QtHostState() override;

    QString deviceName() const;
    QString statusText() const;
    QColor statusColor() const;
    QString currentPage() const;
    bool isWizardMode() const { return state_.isWizardMode(); }
    int wizardStep() const;
    QVariantList navigationRows() const;
    QStringList wizardStepTitles() const;
    QString formFactor() const { return formFactor_; }
    // "done", "current" or "pending" for wizard step 0, 1 or 2 on the current page.
    Q_INVOKABLE QString wizardStepState(int step) const;
    QStringList wizardStepStates() const;
    // The device artwork's lengths in a width × height space.
    Q_INVOKABLE QVariantMap artworkLayout(bool compact, double width, double height) const;
    QString pageTitle() const;
    QString pageSubtitle() const;
    QString permissionsButtonTitle() const;
    QString permissionsButtonTrailingIcon() const;
    bool permissionsButtonDisabled() const;
    QString pairPageState() const;
    QString inviteCode() const;
    QString inviteLink() const;
    QString countdownText() const;
    QString pairingErrorLine() const;
    QString expiredSubtitle() const;
    QString inviteBackTitle() const;
    QString pendingViewerName() const;
    QString pendingViewerSymbol() const;
    QString sasCode() const;
    QString pairingAccess() const;
    bool pairingTrustedWithoutConfirm() const { return !state_.pairingConfirmEachTimeChoice(); }
    bool accessibilityGranted() const { return state_.accessibilityGranted(); }
    QString successSubtitle() const;
    QString successAccess() const;
    QString successConfirmation() const;
    QString successHint() const;
    bool approvalPending() const { return state_.pendingApproval().has_value(); }
    QString approvalTitle() const;
    QString approvalRequest() const;
    QString approvalDowngradeNote() const;
    QVariantList permissionRows() const;
    QString permissionStatusSymbol() const;
    QString permissionStatusText() const;
    QString permissionSettingsHint() const;
    QString driverOperationMessage() const;
    bool runningFromTemporaryMount() const { return actions_.runningFromTemporaryMount(); }
    bool checkedFlash() const { return checkedFlash_; }
    QVariantList deviceRows() const;
    QString addDeviceBlockedText() const;
    bool isPaused() const { return state_.isPaused(); }
    bool addDeviceDisabled() const;
    bool editorOpen() const { return editingDevice_.has_value(); }
    QString editingName() const;
    QString editAccess() const;
    bool editTrusted() const { return editDrafts_.trusted; }
    bool confirmRemoveEditing() const { return editDrafts_.confirmRemove; }
    bool editorInSessionNote() const;
    QString editorRemoveText() const;

    // Cancels a running invite, ends the wizard, then shows the page ("devices", …).
    Q_INVOKABLE void selectPage(const QString& page);
    Q_INVOKABLE void generatePairingCode();
    Q_INVOKABLE void approvePairing();
    // Ends the invite and any pending confirmation, then leaves the pair page.
    Q_INVOKABLE void cancelPairing();
    // Leaves the expired pair page; nothing is sent.
    Q_INVOKABLE void leavePairPage();
    Q_INVOKABLE void setPairingAccess(const QString& access);
    Q_INVOKABLE void setPairingTrustedWithoutConfirm(bool trusted);
    Q_INVOKABLE void resolveApproval(bool allow);
    // The success page's last step: onboarding is done and the wizard ends; the window is then
    // closed by its presenter.
    Q_INVOKABLE void finishOnboarding();
    // The permissions page's primary button: resume accepting, move on to pairing, or close.
    Q_INVOKABLE void permissionsPrimary();
    Q_INVOKABLE void recheckPermissions();
    // Closes the main window the way its presenter does (hidden or minimised).
    Q_INVOKABLE void closeWindow();
    void setCloseWindow(std::function<void()> close) { closeWindow_ = std::move(close); }
    // The continuous clock the re-check note's 2 s run on.
    void setTimers(Timers& timers) { timers_ = &timers; }

    // Permissions page: a row's button ("screen", "input" or "driver"), the program shown in
    // the file manager.
    Q_INVOKABLE void permissionRowAction(const QString& action);
    Q_INVOKABLE void revealProgram();
    // Paired-devices page: resume accepting while paused, else pair a new device in the wizard.
    Q_INVOKABLE void devicesPrimary();
    Q_INVOKABLE void startAddingDevice();
    Q_INVOKABLE void stopSessionNow();
    // Opens the device editor for that paired viewer with its stored choices.
    Q_INVOKABLE void beginEditing(const QString& deviceId);
    Q_INVOKABLE void setEditAccess(const QString& access);
    Q_INVOKABLE void setEditTrusted(bool trusted);
    Q_INVOKABLE void setConfirmRemoveEditing(bool confirm);
    // Closes the editor; the edits are dropped.
    Q_INVOKABLE void closeEditor();
    // Store the choices, or remove and revoke the viewer; the editor closes once done.
    Q_INVOKABLE void saveDeviceEdits();
    Q_INVOKABLE void removeEditedDevice();
    // The interface language changed: every text is announced again.
    void retranslate();

  signals:
    void sidebarChanged();
    void pageChanged();
    void pairPageChanged();
    void successPageChanged();
    void permissionsChanged();
    void approvalChanged();
    void checkedFlashChanged();
    void devicesChanged();
    void editorChanged();

  private:
    void announce(HostAppProperty property);
    void switchAwayFromPairPage();
    void setCheckedFlash(bool value);
    void setEditing(std::optional<PairedViewerRecord> record);

    HostAppState& state_;
    HostWindowActions& actions_;
    Executor& main_;
    ObservationRegistry<HostAppProperty>::Token token_ = 0;
    QString formFactor_;
    std::function<void()> closeWindow_;
    Timers* timers_ = nullptr;
    bool checkedFlash_ = false;
    std::uint64_t flashRuns_ = 0;
    std::optional<CancelToken> flashWait_;
    std::optional<PairedViewerRecord> editingDevice_;
    DeviceEditDrafts editDrafts_;
};

}  // namespace kx
