#pragma once
// ViewerAppState: the viewer's one state object, bound by the viewer window. Main thread only.
//
// Observable: observers registered with observations() are told which property changed, and
// only when its value changed. The eight "viewer." settings are read once at construction and
// saved on every write (equal or not). The host list's derived views (filter, selection, order)
// are computed on each read. Operations that talk to the network live in the classes that own
// them (signaling loop, pairing, host list) and write the fields here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KXMedia/RemoteVideoRendererProxy.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PendingViewerPairingConfirmation.hpp"
#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "Vantorix_Host/ObservationRegistry.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "input/ViewerInputMode.hpp"
#include "input/VirtualCursorStyle.hpp"
#include "net/RelayUserPolicy.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/SessionGrants.hpp"
#include "protocol/SessionStatsPayload.hpp"
#include "runtime/CancelToken.hpp"
#include "transfer/FileTransferProgress.hpp"

namespace kx {

class ViewerAudioEngine;

enum class ViewerAppProperty {
    serverURLString,
    appLockEnabled,
    autoPromptQuickUnlock,
    defaultInputMode,
    clipboardAutoSync,
    fillScreen,
    cursorStyle,
    muteOnConnect,
    isAppLocked,
    isAuthenticatingBiometrics,
    signalingConnected,
    showSignalingDisconnectedBanner,
    lastSignalingError,
    transport,
    pairingCoordinator,
    sessionController,
    isOnCellular,
    lastNetworkSignature,
    pairedHosts,
    selectedHostId,
    searchQuery,
    savedUnlockHostIds,
    pendingPairing,
    isPairingBusy,
    pairingError,
    recentlyPairedHost,
    isLocalMacHostInstalled,
    homeNoticeBanner,
    activeHost,
    isShowingSession,
    sessionErrorText,
    localViewOnlyOverride,
    hasRenderedAnyFrameInSession,
    isHostBusyConflict,
    busyPeerName,
    takenOverByPeerName,
    isManualConnectStarting,
    isAutoReconnecting,
    inputMode,
    pendingReviewPrompt,
    storeError,
    identityError,
    sessionPhase,
    phaseElapsedMs,
    firstFrameMs,
    inputReadyMs,
    currentPathKind,
    currentPathFamily,
    currentRttMs,
    activeGrants,
    hostState,
    latestStats,
    isNetworkDegraded,
    cooldownUntilMs,
    sessionNoticeBanner,
    autoReconnectAttemptFailedSignal,
    autoReconnectAttemptSawHostOffline,
    autoReconnectAttemptReachedNegotiating,
    sessionConnectedSinceMonoMs,
    sessionHadRecoveryFailure,
    sessionHadError,
    pointerLocked,
    remoteVideoSize,
    activeViewportSize,
    zoomScale,
    panX,
    panY,
    virtualCursorNormalized,
    videoQuality,
    targetMaxFps,
    downlinkAudioEnabled,
    downlinkVolume,
    isMicEnabled,
    lastClipboardNote,
    activeFileProgress,
    isQuickUnlockInFlight,
    quickUnlockErrorMessage,
    quickUnlockNeedsPasswordUpdate,
    hasDismissedUnlockSetupBannerInSession,
    isAuthenticatingQuickUnlock,
    hasAutoPromptedUnlockInCurrentLockCycle,
    isRunningPreDepartureTest,
    preDepartureReport,
};

// What the pre-departure test found.
struct PreDepartureTestReport {
    std::string hostName;
    bool succeeded = false;
    PathKind pathKind = PathKind::unknown;
    IPFamily pathFamily = IPFamily::ipv4;
    std::optional<std::int64_t> firstFrameMs;
    std::optional<std::int64_t> inputReadyMs;
    bool inputCheckSkippedViewOnly = false;
    bool isLocalNetworkWarning = false;
    std::optional<std::string> failureReason;
    bool operator==(const PreDepartureTestReport&) const = default;
};

// A point on the remote screen, each coordinate in 0…1.
struct ViewerPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ViewerPoint&) const = default;
};

namespace ViewerSettingsKeys {
inline constexpr std::string_view serverURL = "viewer.serverURL";
inline constexpr std::string_view appLock = "viewer.appLock";
inline constexpr std::string_view autoPromptQuickUnlock = "viewer.autoPromptQuickUnlock";
inline constexpr std::string_view clipAutoSync = "viewer.clipAutoSync";
inline constexpr std::string_view defaultInputMode = "viewer.defaultInputMode";
inline constexpr std::string_view aspectFill = "viewer.aspectFill";
inline constexpr std::string_view cursorStyle = "viewer.cursorStyle";
inline constexpr std::string_view muteOnConnect = "viewer.muteOnConnect";
}  // namespace ViewerSettingsKeys

// The boolean reading of a stored setting: a Boolean as it is, a number other than 0, or a text
// "true"/"yes" (any case) or a non-zero integer; anything else reads as false.
bool settingsBoolean(const std::optional<JSONValue>& value);

class ViewerAppState {
  public:
    // The default server URL: the development URL of the build when it is set, else the
    // built-in one.
    static std::string buildDefaultServerURL();

    explicit ViewerAppState(SettingsStore& settings,
                            std::string defaultServerURL = buildDefaultServerURL());

    ObservationRegistry<ViewerAppProperty>& observations() { return observations_; }

    // Settings (saved on every write; announced only on a change).
    const std::string& serverURLString() const { return serverURLString_; }
    // The line for the owner when the saved server address was refused at start and the
    // default taken instead; none once the owner chose an address.
    const std::optional<std::string>& serverURLNotice() const { return serverURLNotice_; }
    void setServerURLString(std::string value);
    bool appLockEnabled() const { return appLockEnabled_; }
    // Switching the lock on is refused (false, nothing written) until the local user has passed
    // one check in this process: nobody is locked out by a check that never succeeds.
    bool setAppLockEnabled(bool value);
    bool localUserVerified() const { return localUserVerified_; }
    void noteLocalUserVerified() { localUserVerified_ = true; }
    bool autoPromptQuickUnlock() const { return autoPromptQuickUnlock_; }
    void setAutoPromptQuickUnlock(bool value);
    ViewerInputMode defaultInputMode() const { return defaultInputMode_; }
    void setDefaultInputMode(ViewerInputMode value);
    bool clipboardAutoSync() const { return clipboardAutoSync_; }
    // Then hands the value to the clipboard sink (also when unchanged).
    void setClipboardAutoSync(bool value);
    void setClipboardAutoSyncSink(std::function<void(bool)> sink) {
        clipboardAutoSyncSink_ = std::move(sink);
    }
    bool fillScreen() const { return fillScreen_; }
    void setFillScreen(bool value);
    VirtualCursorStyle cursorStyle() const { return cursorStyle_; }
    void setCursorStyle(VirtualCursorStyle value);
    // Whether each connect the owner starts begins with the host's sound off.
    bool muteOnConnect() const { return muteOnConnect_; }
    void setMuteOnConnect(bool value);

#define KX_VIEWER_FIELD(Type, name, Setter)                      \
    const Type& name() const {                                   \
        return name##_;                                          \
    }                                                            \
    void Setter(Type value) {                                    \
        set(ViewerAppProperty::name, name##_, std::move(value)); \
    }

    KX_VIEWER_FIELD(bool, isAppLocked, setIsAppLocked)
    KX_VIEWER_FIELD(bool, isAuthenticatingBiometrics, setIsAuthenticatingBiometrics)
    KX_VIEWER_FIELD(bool, signalingConnected, setSignalingConnected)
    KX_VIEWER_FIELD(bool, showSignalingDisconnectedBanner, setShowSignalingDisconnectedBanner)
    KX_VIEWER_FIELD(std::optional<std::string>, lastSignalingError, setLastSignalingError)
    KX_VIEWER_FIELD(std::shared_ptr<ViewerSignalingConnection>, transport, setTransport)
    KX_VIEWER_FIELD(std::shared_ptr<ViewerPairingPort>, pairingCoordinator, setPairingCoordinator)
    KX_VIEWER_FIELD(std::shared_ptr<ViewerControllerPort>, sessionController, setSessionController)
    KX_VIEWER_FIELD(bool, isOnCellular, setIsOnCellular)
    KX_VIEWER_FIELD(std::optional<std::string>, lastNetworkSignature, setLastNetworkSignature)
    KX_VIEWER_FIELD(std::vector<PairedHostRecord>, pairedHosts, setPairedHosts)
    KX_VIEWER_FIELD(std::optional<std::string>, selectedHostId, setSelectedHostId)
    KX_VIEWER_FIELD(std::string, searchQuery, setSearchQuery)
    KX_VIEWER_FIELD(std::set<std::string>, savedUnlockHostIds, setSavedUnlockHostIds)
    KX_VIEWER_FIELD(std::optional<PendingViewerPairingConfirmation>, pendingPairing,
                    setPendingPairing)
    KX_VIEWER_FIELD(bool, isPairingBusy, setIsPairingBusy)
    KX_VIEWER_FIELD(std::optional<std::string>, pairingError, setPairingError)
    KX_VIEWER_FIELD(std::optional<PairedHostRecord>, recentlyPairedHost, setRecentlyPairedHost)
    KX_VIEWER_FIELD(bool, isLocalMacHostInstalled, setIsLocalMacHostInstalled)
    KX_VIEWER_FIELD(std::optional<std::string>, homeNoticeBanner, setHomeNoticeBanner)
    KX_VIEWER_FIELD(std::optional<PairedHostRecord>, activeHost, setActiveHost)
    KX_VIEWER_FIELD(bool, isShowingSession, setIsShowingSession)
    KX_VIEWER_FIELD(std::optional<std::string>, sessionErrorText, setSessionErrorText)
    KX_VIEWER_FIELD(bool, localViewOnlyOverride, setLocalViewOnlyOverride)
    KX_VIEWER_FIELD(bool, hasRenderedAnyFrameInSession, setHasRenderedAnyFrameInSession)
    KX_VIEWER_FIELD(bool, isHostBusyConflict, setIsHostBusyConflict)
    KX_VIEWER_FIELD(std::optional<std::string>, busyPeerName, setBusyPeerName)
    KX_VIEWER_FIELD(std::optional<std::string>, takenOverByPeerName, setTakenOverByPeerName)
    KX_VIEWER_FIELD(bool, isManualConnectStarting, setIsManualConnectStarting)
    KX_VIEWER_FIELD(bool, isAutoReconnecting, setIsAutoReconnecting)
    KX_VIEWER_FIELD(ViewerInputMode, inputMode, setInputMode)
    KX_VIEWER_FIELD(bool, pendingReviewPrompt, setPendingReviewPrompt)
    // Faults the owner must see: the paired-host store runs from memory only (or a change was
    // not saved), or the identity is not the saved one (pairing is then refused).
    KX_VIEWER_FIELD(std::optional<std::string>, storeError, setStoreError)
    KX_VIEWER_FIELD(std::optional<std::string>, identityError, setIdentityError)
    // The session, its media, clipboard, files and quick unlock: their operations come with the
    // session's own code; the fields and their initial values are here.
    KX_VIEWER_FIELD(ViewerSessionPhase, sessionPhase, setSessionPhase)
    KX_VIEWER_FIELD(std::int64_t, phaseElapsedMs, setPhaseElapsedMs)
    KX_VIEWER_FIELD(std::optional<std::int64_t>, firstFrameMs, setFirstFrameMs)
    KX_VIEWER_FIELD(std::optional<std::int64_t>, inputReadyMs, setInputReadyMs)
    KX_VIEWER_FIELD(PathKind, currentPathKind, setCurrentPathKind)
    KX_VIEWER_FIELD(IPFamily, currentPathFamily, setCurrentPathFamily)
    KX_VIEWER_FIELD(double, currentRttMs, setCurrentRttMs)
    KX_VIEWER_FIELD(SessionGrants, activeGrants, setActiveGrants)
    KX_VIEWER_FIELD(std::optional<ControlHostState>, hostState, setHostState)
    KX_VIEWER_FIELD(std::optional<SessionStatsPayload>, latestStats, setLatestStats)
    KX_VIEWER_FIELD(bool, isNetworkDegraded, setIsNetworkDegraded)
    KX_VIEWER_FIELD(std::int64_t, cooldownUntilMs, setCooldownUntilMs)
    KX_VIEWER_FIELD(std::optional<std::string>, sessionNoticeBanner, setSessionNoticeBanner)
    KX_VIEWER_FIELD(bool, autoReconnectAttemptFailedSignal, setAutoReconnectAttemptFailedSignal)
    KX_VIEWER_FIELD(bool, autoReconnectAttemptSawHostOffline, setAutoReconnectAttemptSawHostOffline)
    KX_VIEWER_FIELD(bool, autoReconnectAttemptReachedNegotiating,
                    setAutoReconnectAttemptReachedNegotiating)
    KX_VIEWER_FIELD(std::optional<std::int64_t>, sessionConnectedSinceMonoMs,
                    setSessionConnectedSinceMonoMs)
    KX_VIEWER_FIELD(bool, sessionHadRecoveryFailure, setSessionHadRecoveryFailure)
    KX_VIEWER_FIELD(bool, sessionHadError, setSessionHadError)
    KX_VIEWER_FIELD(bool, pointerLocked, setPointerLocked)
    KX_VIEWER_FIELD(VideoSize, remoteVideoSize, setRemoteVideoSize)
    KX_VIEWER_FIELD(VideoSize, activeViewportSize, setActiveViewportSize)
    KX_VIEWER_FIELD(double, zoomScale, setZoomScale)
    KX_VIEWER_FIELD(double, panX, setPanX)
    KX_VIEWER_FIELD(double, panY, setPanY)
    KX_VIEWER_FIELD(ViewerPoint, virtualCursorNormalized, setVirtualCursorNormalized)
    KX_VIEWER_FIELD(VideoQualityMode, videoQuality, setVideoQuality)
    KX_VIEWER_FIELD(std::int64_t, targetMaxFps, setTargetMaxFps)
    KX_VIEWER_FIELD(bool, downlinkAudioEnabled, setDownlinkAudioEnabled)
    KX_VIEWER_FIELD(double, downlinkVolume, setDownlinkVolume)
    KX_VIEWER_FIELD(bool, isMicEnabled, setIsMicEnabled)
    KX_VIEWER_FIELD(std::optional<std::string>, lastClipboardNote, setLastClipboardNote)
    KX_VIEWER_FIELD(std::optional<FileTransferProgress>, activeFileProgress, setActiveFileProgress)
    KX_VIEWER_FIELD(bool, isQuickUnlockInFlight, setIsQuickUnlockInFlight)
    KX_VIEWER_FIELD(std::optional<std::string>, quickUnlockErrorMessage, setQuickUnlockErrorMessage)
    KX_VIEWER_FIELD(bool, quickUnlockNeedsPasswordUpdate, setQuickUnlockNeedsPasswordUpdate)
    KX_VIEWER_FIELD(bool, hasDismissedUnlockSetupBannerInSession,
                    setHasDismissedUnlockSetupBannerInSession)
    KX_VIEWER_FIELD(bool, isAuthenticatingQuickUnlock, setIsAuthenticatingQuickUnlock)
    KX_VIEWER_FIELD(bool, hasAutoPromptedUnlockInCurrentLockCycle,
                    setHasAutoPromptedUnlockInCurrentLockCycle)
    KX_VIEWER_FIELD(bool, isRunningPreDepartureTest, setIsRunningPreDepartureTest)
    KX_VIEWER_FIELD(std::optional<PreDepartureTestReport>, preDepartureReport,
                    setPreDepartureReport)
#undef KX_VIEWER_FIELD

    // Passed to every connect. Relay first is for test runs that measure the relay path; the
    // application never sets it.
    RelayUserPolicy relayPolicy = RelayUserPolicy::automatic;
    bool preferRelayFirst = false;
    // Plays the host's sound and captures the microphone; none without a sound backend. Set
    // once by the media controls.
    std::shared_ptr<ViewerAudioEngine> audioEngine;
    // Task handles (not observable): the cancel token of the running task, if any.
    std::optional<CancelToken> autoResumeTask;
    std::optional<CancelToken> midSessionOfflineWatchTask;
    std::optional<CancelToken> manualConnectTask;
    std::optional<CancelToken> autoUnlockPromptTask;
    std::optional<CancelToken> quickUnlockTimeoutTask;
    // The session epoch: a new one begins at each connect and once each of the core's own
    // cancel or end calls has returned. Events and input carry the epoch they were queued in;
    // those of an older one change nothing.
    std::uint64_t sessionEpoch = 0;
    void beginSessionEpoch() {
        ++sessionEpoch;
    }

    // Input may go to the host: control access and the local view-only switch off.
    bool canSendInput() const {
        return activeGrants_.access == AccessLevel::control && !localViewOnlyOverride_;
    }

    // The home list: hosts whose lower-cased name or model contains the trimmed, lower-cased
    // query, in host order (stable).
    std::vector<PairedHostRecord> filteredHosts() const;
    // The selected host of the whole list, else the first of the filtered list.
    std::optional<PairedHostRecord> selectedHost() const;
    // Favourites first, then the larger of lastUsedAtMs (else pairedAtMs).
    static bool hostListOrder(const PairedHostRecord& a, const PairedHostRecord& b);
    // Milliseconds since 1970 of the system clock.
    static std::int64_t wallClockMs();

  private:
    template <class T, class U>
    void set(ViewerAppProperty property, T& field, U&& value) {
        storeObservable(observations_, property, field, std::forward<U>(value));
    }
    template <class T>
    void setSetting(ViewerAppProperty property, std::string_view key, T& field, T value,
                    JSONValue stored) {
        settings_.setValue(key, std::move(stored));
        set(property, field, std::move(value));
    }

    SettingsStore& settings_;
    std::function<void(bool)> clipboardAutoSyncSink_;

    std::string serverURLString_;
    std::optional<std::string> serverURLNotice_;
    bool appLockEnabled_ = false;
    bool autoPromptQuickUnlock_ = true;
    ViewerInputMode defaultInputMode_ = ViewerInputMode::direct;
    bool clipboardAutoSync_ = false;
    bool fillScreen_ = false;
    VirtualCursorStyle cursorStyle_ = VirtualCursorStyle::classicMac;
    bool localUserVerified_ = false;
    bool muteOnConnect_ = false;

    bool isAppLocked_ = false;
    bool isAuthenticatingBiometrics_ = false;
    bool signalingConnected_ = false;
    bool showSignalingDisconnectedBanner_ = false;
    std::optional<std::string> lastSignalingError_;
    std::shared_ptr<ViewerSignalingConnection> transport_;
    std::shared_ptr<ViewerPairingPort> pairingCoordinator_;
    std::shared_ptr<ViewerControllerPort> sessionController_;
    bool isOnCellular_ = false;
    std::optional<std::string> lastNetworkSignature_;
    std::vector<PairedHostRecord> pairedHosts_;
    std::optional<std::string> selectedHostId_;
    std::string searchQuery_;
    std::set<std::string> savedUnlockHostIds_;
    std::optional<PendingViewerPairingConfirmation> pendingPairing_;
    bool isPairingBusy_ = false;
    std::optional<std::string> pairingError_;
    std::optional<PairedHostRecord> recentlyPairedHost_;
    bool isLocalMacHostInstalled_ = false;
    std::optional<std::string> homeNoticeBanner_;
    std::optional<PairedHostRecord> activeHost_;
    bool isShowingSession_ = false;
    std::optional<std::string> sessionErrorText_;
    bool localViewOnlyOverride_ = false;
    bool hasRenderedAnyFrameInSession_ = false;
    bool isHostBusyConflict_ = false;
    std::optional<std::string> busyPeerName_;
    std::optional<std::string> takenOverByPeerName_;
    bool isManualConnectStarting_ = false;
    bool isAutoReconnecting_ = false;
    ViewerInputMode inputMode_ = ViewerInputMode::direct;
    bool pendingReviewPrompt_ = false;
    std::optional<std::string> storeError_;
    std::optional<std::string> identityError_;
    ViewerSessionPhase sessionPhase_ = ViewerSessionPhase::of(ViewerSessionPhase::Case::idle);
    std::int64_t phaseElapsedMs_ = 0;
    std::optional<std::int64_t> firstFrameMs_;
    std::optional<std::int64_t> inputReadyMs_;
    PathKind currentPathKind_ = PathKind::unknown;
    IPFamily currentPathFamily_ = IPFamily::ipv4;
    double currentRttMs_ = 0;
    SessionGrants activeGrants_;
    std::optional<ControlHostState> hostState_;
    std::optional<SessionStatsPayload> latestStats_;
    bool isNetworkDegraded_ = false;
    std::int64_t cooldownUntilMs_ = 0;
    std::optional<std::string> sessionNoticeBanner_;
    bool autoReconnectAttemptFailedSignal_ = false;
    bool autoReconnectAttemptSawHostOffline_ = false;
    bool autoReconnectAttemptReachedNegotiating_ = false;
    std::optional<std::int64_t> sessionConnectedSinceMonoMs_;
    bool sessionHadRecoveryFailure_ = false;
    bool sessionHadError_ = false;
    bool pointerLocked_ = false;
    VideoSize remoteVideoSize_{1920, 1080};
    VideoSize activeViewportSize_{852, 393};
    double zoomScale_ = 1;
    double panX_ = 0;
    double panY_ = 0;
    ViewerPoint virtualCursorNormalized_{0.5, 0.5};
    VideoQualityMode videoQuality_ = VideoQualityMode::clarity;
    std::int64_t targetMaxFps_ = 60;
    bool downlinkAudioEnabled_ = true;
    double downlinkVolume_ = 1.0;
    bool isMicEnabled_ = false;
    std::optional<std::string> lastClipboardNote_;
    std::optional<FileTransferProgress> activeFileProgress_;
    bool isQuickUnlockInFlight_ = false;
    std::optional<std::string> quickUnlockErrorMessage_;
    bool quickUnlockNeedsPasswordUpdate_ = false;
    bool hasDismissedUnlockSetupBannerInSession_ = false;
    bool isAuthenticatingQuickUnlock_ = false;
    bool hasAutoPromptedUnlockInCurrentLockCycle_ = false;
    bool isRunningPreDepartureTest_ = false;
    std::optional<PreDepartureTestReport> preDepartureReport_;
    ObservationRegistry<ViewerAppProperty> observations_;
};

}  // namespace kx
