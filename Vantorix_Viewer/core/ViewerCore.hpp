#pragma once
// ViewerCore: the viewer's core as one object: the state object and the services that change
// it (host list, signaling loop, pairing, review tracker), and the start-up that resolves the
// identity and the store before signaling starts. Main thread. One per user: its creator holds
// the viewer lock, and a second creator, in this process or another, is told the viewer is open
// elsewhere (two writers of one store file, two logins of one device, would lose data).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Viewer/core/AppReviewPromptTracker.hpp"
#include "Vantorix_Viewer/core/InMemoryViewerCredentialStore.hpp"
#include "Vantorix_Viewer/core/PreDepartureTest.hpp"
#include "Vantorix_Viewer/core/ViewerAppLock.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerAutoReconnect.hpp"
#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "Vantorix_Viewer/core/ViewerHostList.hpp"
#include "Vantorix_Viewer/core/ViewerInputChain.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/ViewerNetworkChanges.hpp"
#include "Vantorix_Viewer/core/ViewerPairing.hpp"
#include "Vantorix_Viewer/core/ViewerQuickUnlock.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/ViewerSignalingLoop.hpp"
#include "Vantorix_Viewer/core/ViewerStartup.hpp"
#include "Vantorix_Viewer/core/ViewerTransfers.hpp"
#include "Vantorix_Viewer/core/input/ViewerLocalInput.hpp"
#include "Vantorix_Viewer/core/input/ViewerPictureTransform.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "net/NetworkPathMonitor.hpp"

namespace kx {

// What test runs change; the application keeps every default.
struct ViewerCoreTesting {
    RelayUserPolicy relayPolicy = RelayUserPolicy::automatic;
    bool preferRelayFirst = false;
    // Off: a session that ends stays ended (a run that counts its ends).
    bool automaticReconnection = true;
    // Every controller event as emitted, on the controller's executor.
    ViewerSessionEvents::EventTap eventTap;
};

struct ViewerCoreParts {
    std::shared_ptr<Executor> actors;  // the store's executor
    Executor* main = nullptr;
    Timers* timers = nullptr;  // continuous clock in production
    SettingsStore* settings = nullptr;
    std::string defaultServerURL = ViewerAppState::buildDefaultServerURL();
    std::shared_ptr<ViewerCredentialStore> credentials;  // none: kept in memory
    // One identity resolution; none without a viewer folder (the identity is then unsaved).
    ViewerStartup::IdentityAttempt identityAttempt;
    int unlockRetries = ViewerStartup::unlockRetries;
    std::int64_t unlockPauseMs = ViewerStartup::unlockPauseMs;
    // The store file; none without a viewer folder (memory only, with the error shown).
    std::optional<std::filesystem::path> storeFile;
    // Builds the connection objects of one server URL once identity and store are known.
    std::function<std::shared_ptr<ViewerSignalingConnection>(
        const SignalingServerURL& url, const DeviceIdentity& identity,
        std::shared_ptr<LocalPairedDeviceStore> store, const std::string& serverURLString)>
        connections;
    LocalHostInstalledCheck localHostInstalled;
    std::shared_ptr<ReviewRequester> reviewRequester;
    // The network-path monitor's notifications and interface table; without both, no monitor.
    std::shared_ptr<NetworkChangeSource> networkChanges;
    std::shared_ptr<const NetworkInterfaceSource> networkInterfaces;
    NetworkPathMonitor::Options networkMonitorOptions;
    // The local user check of the application lock; none: the lock cannot be lifted or set.
    std::shared_ptr<LocalUserAuthenticator> localAuthenticator;
    // The desktop clipboard; none: one held in memory.
    std::shared_ptr<SystemClipboard> clipboard;
    // The sound backend, the audio engine's queue and the microphone access; without a backend
    // the viewer plays and records nothing.
    ViewerMediaParts media;
    ViewerCoreTesting testing;
};

class ViewerCore : public std::enable_shared_from_this<ViewerCore> {
  public:
    struct Created {
        std::shared_ptr<ViewerCore> core;  // none when the lock is taken
        bool openElsewhere = false;
    };
    // Takes the lock `lockName` (ViewerStartup::instanceLockName of the user's uid); when
    // another user holds that name, the socket in `privateFolder` (a folder only this user can
    // enter; empty: none, and such a start gives way as to a copy of ours).
    static Created create(ViewerCoreParts parts, const std::string& lockName,
                          const std::filesystem::path& privateFolder = {});

    ~ViewerCore();

    ViewerAppState& state() { return state_; }
    ViewerHostList& hosts() { return *hosts_; }
    ViewerSignalingLoop& signaling() { return *loop_; }
    ViewerPairing& pairing() { return *pairing_; }
    AppReviewPromptTracker& reviewPromptTracker() { return tracker_; }
    ViewerSessionEvents& sessionEvents() { return *events_; }
    ViewerConnect& sessions() { return *connect_; }
    ViewerAutoReconnect& autoReconnect() { return *reconnect_; }
    ViewerInputChain& input() { return *input_; }
    ViewerNetworkChanges& networkChanges() { return *network_; }
    PreDepartureTest& preDepartureTest() { return *test_; }
    ViewerQuickUnlock& quickUnlock() { return *quickUnlock_; }
    ViewerAppLock& appLock() { return *appLock_; }
    ViewerTransfers& transfers() { return *transfers_; }
    ViewerMediaControls& media() { return *media_; }
    // The session screen's input layer feeds this port.
    ViewerLocalInput& localInput() { return *localInput_; }
    const std::optional<DeviceIdentity>& identity() const { return identity_; }
    // The lock this core holds: its holder can listen there for a later start's message.
    SingleInstance& instanceLock() { return *lock_; }

    // Starts the network-path monitor and the bootstrap task: identity, store, host list, then
    // the signaling loop.
    void start();
    Task<> bootstrap();
    // Ends the monitor, the loop and its connection.
    Task<> stop();

    void refreshLocalHostInstalled();
    // Asks for a review when the finished session makes it due, and keeps the prompt pending.
    void noteFinishedSession(const ReviewSessionOutcome& outcome);
    // The home screen's answer to a pending prompt: the request goes to the review port.
    void requestReview();

  private:
    ViewerCore(ViewerCoreParts parts, std::unique_ptr<SingleInstance> lock);
    static Task<> runBootstrap(std::weak_ptr<ViewerCore> weak);
    void startNetworkMonitor();

    ViewerCoreParts parts_;
    std::unique_ptr<SingleInstance> lock_;
    ViewerAppState state_;
    AppReviewPromptTracker tracker_;
    std::shared_ptr<ViewerHostList> hosts_;
    std::shared_ptr<ViewerSignalingLoop> loop_;
    std::shared_ptr<ViewerPairing> pairing_;
    std::shared_ptr<ViewerSessionEvents> events_;
    std::shared_ptr<ViewerConnect> connect_;
    std::shared_ptr<ViewerAutoReconnect> reconnect_;
    std::shared_ptr<ViewerInputChain> input_;
    std::shared_ptr<ViewerNetworkChanges> network_;
    std::shared_ptr<PreDepartureTest> test_;
    std::shared_ptr<ViewerQuickUnlock> quickUnlock_;
    std::shared_ptr<ViewerAppLock> appLock_;
    std::shared_ptr<ViewerTransfers> transfers_;
    std::shared_ptr<ViewerMediaControls> media_;
    std::unique_ptr<ViewerLocalInput> localInput_;
    std::unique_ptr<ViewerPictureTransform> pictureTransform_;  // keeps the pan clamped
    ObservationRegistry<ViewerAppProperty>::Token controllerObservation_{};
    std::optional<DeviceIdentity> identity_;
    CancelToken token_;
    std::unique_ptr<NetworkPathMonitor> monitor_;  // last: its thread ends before the rest
};

}  // namespace kx
