/*
 * Builds the viewer's services around one shared state object, joins them by callbacks and runs
 * their start-up and shutdown. The constructor only wires; nothing logs in until start spawns the
 * bootstrap, which resolves the identity, sets the store, loads the hosts and then starts the
 * signaling loop. The services reach each other through lambdas that read this core's members when
 * called, so a callback may name a service built further down. One cancel token, checked after the
 * bootstrap's long waits, lets stop end a start-up that is still under way.
 */
#include "Vantorix_Viewer/core/ViewerCore.hpp"

namespace kx {

ViewerCore::Created ViewerCore::create(ViewerCoreParts parts, const std::string& lockName,
                                       const std::filesystem::path& privateFolder) {
    // The lock comes before everything else, so a start that loses it builds no state and opens no
    // store. The winner hands the lock to the core, which holds it for its whole life.
    auto lock = std::make_unique<SingleInstance>(lockName, privateFolder);
    if (!lock->tryBecomePrimary()) return {nullptr, true};
    return {std::shared_ptr<ViewerCore>(new ViewerCore(std::move(parts), std::move(lock))), false};
}

// The settings, main and timers pointers are dereferenced here and must be set. The state and the
// tracker are built from parts_, which works because parts_ is declared before them.
ViewerCore::ViewerCore(ViewerCoreParts parts, std::unique_ptr<SingleInstance> lock)
    : parts_(std::move(parts)),
      lock_(std::move(lock)),
      state_(*parts_.settings, parts_.defaultServerURL),
      tracker_(*parts_.settings) {
    // Filled in before the host list and quick unlock are built, so both work on the same store.
    if (!parts_.credentials) parts_.credentials = std::make_shared<InMemoryViewerCredentialStore>();
    hosts_ = std::make_shared<ViewerHostList>(state_, *parts_.main, parts_.credentials);
    loop_ = std::make_shared<ViewerSignalingLoop>(
        state_, *parts_.main, *parts_.timers,
        [this](const SignalingServerURL& url) {
            // Dereferences identity_, which is empty until the bootstrap sets it, so the loop must
            // not ask for a connection earlier. The store is likewise read at each call, not
            // captured here.
            return parts_.connections(url, *identity_, hosts_->store(), state_.serverURLString());
        },
        hosts_);
    pairing_ = std::make_shared<ViewerPairing>(state_, *parts_.main, *parts_.timers, hosts_);
    events_ = std::make_shared<ViewerSessionEvents>(state_, *parts_.main, *parts_.timers, hosts_);
    transfers_ =
        std::make_shared<ViewerTransfers>(state_, *parts_.main, *parts_.timers, parts_.clipboard);
    events_->setTransfers(transfers_);
    // The sink holds a plain pointer to the transfers, which is why the destructor clears it.
    state_.setClipboardAutoSyncSink([transfers = transfers_.get()](bool on) {
        transfers->clipboardCoordinator().setAutoSyncEnabled(on);
    });
    // Held weakly, so the watch callback in the host list does not keep the events object alive.
    hosts_->setOfflineWatch([weak = std::weak_ptr(events_)](std::string hostId, CancelToken token) {
        return ViewerSessionEvents::runMidSessionOfflineWatch(weak, std::move(hostId),
                                                              std::move(token));
    });
    ViewerConnectServices connectServices;
    connectServices.restartSignaling = [this] { loop_->restartSignaling(); };
    connectServices.noteFinishedSession = [this](const ReviewSessionOutcome& outcome) {
        noteFinishedSession(outcome);
    };
    connectServices.endTransfers = [this] { transfers_->endSession(); };
    connect_ = std::make_shared<ViewerConnect>(state_, *parts_.main, *parts_.timers, hosts_,
                                               std::move(connectServices));
    reconnect_ = std::make_shared<ViewerAutoReconnect>(
        state_, *parts_.main, *parts_.timers, hosts_,
        ViewerAutoReconnectServices{[this] { loop_->restartSignaling(); }, nullptr,
                                    [this] { transfers_->endSession(); }});
    input_ = std::make_shared<ViewerInputChain>(state_, *parts_.main, *parts_.timers);
    network_ = std::make_shared<ViewerNetworkChanges>(state_, *parts_.main, *parts_.timers);
    test_ = std::make_shared<PreDepartureTest>(state_, *parts_.main, *parts_.timers, connect_);
    quickUnlock_ = std::make_shared<ViewerQuickUnlock>(state_, *parts_.main, *parts_.timers,
                                                       parts_.credentials);
    events_->setQuickUnlock(quickUnlock_);
    appLock_ = std::make_shared<ViewerAppLock>(state_, parts_.localAuthenticator);
    media_ =
        std::make_shared<ViewerMediaControls>(state_, *parts_.main, *parts_.timers, parts_.media);
    media_->wireMediaCallbacks();
    localInput_ = std::make_unique<ViewerLocalInput>(state_, *input_, *media_, *parts_.main);
    pictureTransform_ = std::make_unique<ViewerPictureTransform>(state_);
    state_.relayPolicy = parts_.testing.relayPolicy;
    state_.preferRelayFirst = parts_.testing.preferRelayFirst;
    if (parts_.testing.eventTap) events_->setEventTap(parts_.testing.eventTap);
    // Shared by the session events and the signaling loop, so the testing switch turns off both
    // ways into automatic reconnection.
    auto start = [this](PairedHostRecord host) {
        if (parts_.testing.automaticReconnection) reconnect_->startAutoReconnect(std::move(host));
    };
    events_->setStartAutoReconnect(start);
    loop_->setAutoReconnect(start);
    // Each new controller reports its events to the one queue.
    controllerObservation_ = state_.observations().observe([this](ViewerAppProperty property) {
        // The observer hears of other properties too and drops them. A change that leaves no
        // controller installs nothing.
        if (property != ViewerAppProperty::sessionController) return;
        if (auto controller = state_.sessionController())
            spawnCatching(*parts_.main,
                          controller->setEventHandler(events_->eventHandler(controller)),
                          "viewer event handler");
    });
    refreshLocalHostInstalled();
}

// The monitor goes first, while the network object whose handler it was given still exists. The
// sink and the observer hold plain pointers into this core, so both are detached before the
// members are destroyed.
ViewerCore::~ViewerCore() {
    monitor_.reset();
    state_.setClipboardAutoSyncSink(nullptr);
    state_.observations().remove(controllerObservation_);
    token_.cancel();
}

void ViewerCore::start() {
    startNetworkMonitor();
    // Needs a core owned by a shared pointer, as create returns it. The task gets a weak one, so a
    // core dropped before the task runs is not kept alive by it.
    spawnCatching(*parts_.main, runBootstrap(weak_from_this()), "viewer bootstrap");
}

Task<> ViewerCore::runBootstrap(std::weak_ptr<ViewerCore> weak) {
    if (auto self = weak.lock()) co_await self->bootstrap();
}

Task<> ViewerCore::bootstrap() {
    auto self = shared_from_this();
    // Identity first: signaling logs in with it.
    HostStartup::HostIdentity resolved = co_await ViewerStartup::resolveIdentity(
        parts_.identityAttempt, parts_.timers, token_, parts_.unlockRetries, parts_.unlockPauseMs,
        [this] { state_.setIdentityError("keyring locked: waiting for it to be unlocked"); });
    // The keyring wait can be long and stop may have run meanwhile; going on would bring up
    // signaling on a stopped core.
    if (token_.isCancelled()) co_return;
    identity_ = resolved.identity;
    // Replaces the locked-keyring message that the retries may have left in the state.
    state_.setIdentityError(resolved.error);

    // Both branches set the store error before the hosts are reloaded, because reloadHosts deletes
    // the passwords of unlisted hosts when no error is set. With an empty store in memory, every
    // saved password would otherwise look like a leftover.
    if (parts_.storeFile) {
        auto opened = HostStartup::openStore(parts_.actors, *parts_.storeFile);
        hosts_->setStore(opened.store);
        state_.setStoreError(opened.error);
    } else {
        hosts_->setStore(std::make_shared<LocalPairedDeviceStore>(parts_.actors, std::nullopt,
                                                                  ViewerStartup::storeLogEntries));
        state_.setStoreError(ViewerStartup::noFolderError());
    }
    co_await hosts_->reloadHosts();
    // Checked again, since a stop during the reload has already ended the loop that the next step
    // would restart.
    if (token_.isCancelled()) co_return;
    loop_->restartSignaling();
}

Task<> ViewerCore::stop() {
    auto self = shared_from_this();
    // Cancelled first, so a bootstrap waiting in the background gives up at its next check. The
    // token is never replaced, so a later start on the same core would not reach signaling.
    token_.cancel();
    monitor_.reset();
    pairing_->cancelPairing();
    co_await loop_->stop();
}

void ViewerCore::startNetworkMonitor() {
    // A second call changes nothing while a monitor exists.
    if (monitor_ || !parts_.networkChanges || !parts_.networkInterfaces) return;
    monitor_ =
        std::make_unique<NetworkPathMonitor>(*parts_.networkChanges, *parts_.networkInterfaces,
                                             network_->handler(), parts_.networkMonitorOptions);
    // Comes after the monitor is built, because the signature and cellular flag it starts from are
    // read from that monitor.
    network_->start(monitor_->signature(), monitor_->onCellular());
}

void ViewerCore::refreshLocalHostInstalled() {
    // Without a check function the host counts as not installed.
    state_.setIsLocalMacHostInstalled(parts_.localHostInstalled && parts_.localHostInstalled());
}

void ViewerCore::noteFinishedSession(const ReviewSessionOutcome& outcome) {
    if (tracker_.noteFinishedSession(outcome)) state_.setPendingReviewPrompt(true);
}

void ViewerCore::requestReview() {
    // Cleared even when there is no requester, so the prompt does not stay pending.
    state_.setPendingReviewPrompt(false);
    if (parts_.reviewRequester) parts_.reviewRequester->requestReview();
}

}  // namespace kx
