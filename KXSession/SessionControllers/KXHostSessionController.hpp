#pragma once
// KXHostSessionController: the host side of remote sessions. It answers a paired viewer's
// signed connect request (asking the owner where the viewer's record says so), agrees the
// session keys, sets up the session's sockets, loopback bridge, path manager and engine, ends
// the session, and reports everything to the host application through one event handler.
//
// It is an actor: every operation runs on its executor. Foreign threads (the signaling
// client's reader, path-manager I/O, engine callbacks) reach it only through receiveEnvelope
// and the wiring made at setup, which go through one ordered inbox per source (signaling, each
// data channel, path events, engine callbacks): each source is handled in arrival order, and a
// slow step of one source (a re-probe, an answer, a session end) holds up no other. Capture and
// render threads never wait for it: they use the direct media boxes.
//
// At most one session runs. Between the accept decision and installation a setup reservation
// stands for the coming session (busy, takeover and cancel treat it like a session), so no
// second request can be set up beside it. Session tasks hold the controller weakly and stop
// with the session's cancel token.
//
//   auto host = KXHostSessionController::make(executor, config, std::move(dependencies));
//   host->setEventHandler(onEvent);
//   co_await host->reloadPairedDevices();
//   transport->setMessageHandler([host](const WSEnvelope& e) { host->receiveEnvelope(e); });

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "KXMedia/VideoBitratePolicy.hpp"
#include "KXMedia/WebRTCEngine.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/SessionControllers/DirectMediaBoxes.hpp"
#include "KXSession/SessionControllers/LocalProbeContext.hpp"
#include "KXSession/SessionControllers/OrderedInbox.hpp"
#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "crypto/ConnectRequestGuard.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "crypto/SealedChannel.hpp"
#include "crypto/SessionKeys.hpp"
#include "net/LoopbackBridge.hpp"
#include "net/PathManager.hpp"
#include "protocol/ClipChannelMessage.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/PeerPayload.hpp"
#include "protocol/PunchPlanBody.hpp"
#include "protocol/SignalingRelayBodies.hpp"
#include "protocol/WSEnvelope.hpp"
#include "runtime/Actor.hpp"
#include "runtime/ActorBox.hpp"
#include "runtime/BlockingWorkers.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Clock.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class KXHostSessionController final : public Actor {
  public:
    // Durations in seconds. A non-finite or negative value takes the default, and every
    // duration is capped at 24 h; then the interval, age and retire delay keep their floors.
    struct Config {
        bool loopbackOnlyForTesting = false;
        double approvalTimeoutSeconds = 30;
        double lostWatchdogSeconds = 18;
        VideoBitratePolicy videoBitratePolicy = VideoBitratePolicy::defaults();
        double preprobeRefreshIntervalSeconds = 20;  // at least 1
        std::int64_t preprobeMaxAgeMs = 25000;       // at least 500
        double socketRetireDelaySeconds = 2;         // at least 0.01
        // A session that has selected no path by then ends with noPath.
        double negotiationWatchdogSeconds = 60;
        // Longest wait for one awaited signaling send of a teardown, presence or heartbeat.
        double signalingSendDeadlineSeconds = 5;
        std::string appVersion;
        // False: path managers are started without their I/O thread (driven by tests).
        bool pathManagerThreads = true;
    };

    using PathManagerFactory =
        std::function<std::shared_ptr<PathManager>(DeviceRole, SessionKeys, SteadyClock)>;

    struct Dependencies {
        DeviceIdentity identity;
        std::shared_ptr<SignalingTransport> transport;
        std::shared_ptr<LocalPairedDeviceStore> store;
        Timers* timers = nullptr;
        WallClock wallNowMs = systemWallClock();
        SteadyClock monotonicNowMs = systemSteadyClock();
        std::shared_ptr<WebRTCEngineFactory> engineFactory;
        LocalProbeEnvironment probeEnvironment = LocalProbeEnvironment::system();
        PathManagerFactory makePathManager;           // default: PathManager::create
        KXSessionDiagnostics* diagnostics = nullptr;  // default: the shared log
    };

    using EventHandler = std::function<void(const HostSessionEvent&)>;
    using StatsCollector = std::function<std::pair<double, double>()>;  // (captureFps, cpuPct)

    static constexpr std::size_t maxBufferedEnvelopesPerSender = 16;
    static constexpr std::size_t maxDeferredSessionEnds = 8;
    static constexpr std::size_t maxSessionIdLength = 64;
    // Punch readiness is kept for the newest attempts only.
    static constexpr std::size_t maxKeptPunchReadyAttempts = 4;

    // One session end the server has not heard of yet.
    struct DeferredSessionEnd {
        std::string sessionId;
        SessionEndReason reason{};
        std::int64_t endedAtMs = 0;
        bool operator==(const DeferredSessionEnd&) const = default;
    };

    // One blocking punch run. The worker cancels `ended` as its very last step; `lentSocket`
    // is the session socket it borrowed (the easy side's primary socket), if any.
    struct PunchWorker {
        CancelToken ended;
        LocalProbeContext::SocketRef lentSocket;
    };

    // The running session. Changed in place on the actor; re-found by id after every wait.
    struct ActiveHostSession {
        std::string sessionId;
        std::string viewerId;
        std::string viewerName;
        SessionKeys keys;
        SessionGrants grants;
        SealedChannel sealed;
        std::optional<std::string> interfaceName;
        LocalProbeContext::SocketRef primarySocket;
        LocalProbeContext::SocketRef lanSocket;
        LocalProbeContext::SocketRef ipv6Socket;
        std::vector<LocalProbeContext::SocketRef> retiredSockets;
        std::vector<EndpointDescriptor> stunDescriptors;
        std::shared_ptr<PathManager> pathManager;
        std::shared_ptr<LoopbackBridge> bridge;
        std::shared_ptr<WebRTCEngine> webrtc;
        std::optional<NetInfoBody> peerNetInfo;
        NetInfoBody localNetInfo;
        std::int64_t currentAttempt = 1;
        std::shared_ptr<OneShot<std::optional<PunchReadyBody>>> punchReadyWaiter;
        std::int64_t punchReadyWaitAttempt = 0;
        std::map<std::int64_t, PunchReadyBody> punchReadyByAttempt;
        std::optional<CancelToken> phaseAProbeTask;
        std::set<std::string> activeFileTransferIds;
        std::optional<CancelToken> fileTransferIdleClearTask;
        std::optional<std::uint64_t> serverRelayRateLimitBps;
        std::set<std::uint64_t> replacedRelayAllocationIds;
        std::optional<CancelToken> directUpgradeProbeTask;
        std::optional<CancelToken> statsTask;
        std::int64_t lastStatsAtMs = 0;
        std::uint64_t lastVideoBytesSent = 0;
        std::uint64_t lastVideoPacketsSent = 0;
        std::int64_t lastRemotePacketsLost = 0;
        std::uint64_t statsTickCount = 0;
        // Every session task stops with this token; the watchdog also has its own.
        CancelToken cancel;
        std::optional<CancelToken> negotiationWatchdog;
        std::optional<CancelToken> lostWatchdogTask;
        std::shared_ptr<PhaseBCancelFlag> phaseBCancelFlag;
        bool micEnabled = false;
        bool downlinkAudioEnabled = true;
        ControlVideoPrefs videoPrefs{VideoQualityMode::clarity, 60, std::nullopt};
        PathKind lastPathKind = PathKind::unknown;
        IPFamily lastPathFamily = IPFamily::ipv4;
        double lastRttMs = 0;
        bool isPathLost = false;
        std::optional<std::uint64_t> activeRelayAllocationId;

        // --- punch attempts and relay allocations ---
        // The running attempt's task; its flag is phaseBCancelFlag.
        std::optional<CancelToken> phaseBTask;
        // Punch runs not known to have ended; stopSession waits for them before it closes
        // sockets, and a new easy-side run waits for them before it borrows the primary socket.
        std::vector<PunchWorker> punchWorkers;
        // Counts punch-ready waits, so that a timer of an earlier wait expires nothing later.
        std::uint64_t punchReadyWaitGeneration = 0;
        std::optional<CancelToken> relayFallbackTask;
    };

    static std::shared_ptr<KXHostSessionController> make(std::shared_ptr<Executor> executor,
                                                         Config config, Dependencies dependencies);
    KXHostSessionController(std::shared_ptr<Executor> executor, Config config,
                            Dependencies dependencies);

    // --- fixed and read-only ---
    const std::string& deviceId() const { return deviceId_; }
    const Config& config() const { return config_; }
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    void setStatsCollector(StatsCollector collector) { statsCollector_ = std::move(collector); }
    std::optional<std::string> activeSessionId() const;
    std::optional<SessionGrants> activeGrants() const;
    const ActiveHostSession* activeSessionForTesting() const {
        return activeSession_ ? &*activeSession_ : nullptr;
    }
    bool hasCachedPreprobeForTesting() const { return cachedPreprobe_.has_value(); }
    bool lastConnectUsedPreprobeForTesting() const { return lastConnectUsedPreprobe_; }
    bool hasSetupReservationForTesting() const { return reservation_.has_value(); }
    std::optional<std::string> setupReservationViewerForTesting() const {
        return reservation_ ? std::optional<std::string>(reservation_->viewerId) : std::nullopt;
    }
    std::size_t bufferedEnvelopeCountForTesting() const { return buffered_.size(); }
    const std::deque<DeferredSessionEnd>& deferredSessionEndsForTesting() const {
        return deferredEnds_;
    }
    const ConnectRequestGuard& requestGuardForTesting() const { return requestGuard_; }
    // Without a session: 0, none, empty, 0, three absent limits, 0.
    std::size_t retiredSocketCountForTesting() const;
    std::optional<std::uint64_t> activeRelayAllocationIdForTesting() const;
    std::set<std::uint64_t> pathManagerRelayAllocationIdsForTesting() const;
    std::size_t pathCountForTesting() const;
    VideoEncodingLimits currentVideoSenderLimitsForTesting() const;
    Task<std::uint64_t> collectVideoBytesSentForTesting();
    const std::optional<std::string>& timedOutApprovalSessionId() const {
        return timedOutApprovalSessionId_;
    }
    bool paused() const { return paused_; }
    const ControlHostPermissions& permissions() const { return permissions_; }
    const std::vector<DisplayInfo>& displays() const { return displays_; }
    const std::string& activeDisplayId() const { return activeDisplayId_; }
    AudioDriverStatus micDriverStatus() const { return micDriverStatus_; }
    std::optional<bool> screenLocked() const { return screenLocked_; }

    // --- any thread ---
    // Queues one signaling envelope for handling in arrival order.
    void receiveEnvelope(WSEnvelope envelope);
    // The capture thread's frame and sound paths and the render thread's playout pull. A frame
    // is sent at width × height, the capturer's output size (the short form: the buffer's).
    void sendVideoPixelBufferDirect(const PixelBuffer& pixelBuffer, std::int64_t timestampNs);
    void sendVideoPixelBufferDirect(const PixelBuffer& pixelBuffer, std::int64_t timestampNs,
                                    std::int64_t width, std::int64_t height);
    void enqueueSystemAudioDirect(std::span<const float> samples, std::int32_t frameCount,
                                  std::int32_t channels);
    void enqueueSystemAudioDirect(const float* samples, std::int32_t frameCount,
                                  std::int32_t channels);
    bool pullPlayoutInterleavedFloat32(float* destination, std::int32_t frameCount,
                                       std::int32_t channels, float gain);

    // --- media on the actor: the same paths with the active session's engine ---
    void sendVideoPixelBuffer(const PixelBuffer& pixelBuffer, std::int64_t timestampNs);
    // Dropped unless the viewer has the host's sound switched on.
    void enqueueSystemAudioFloat32(const float* samples, std::int32_t frameCount,
                                   std::int32_t channels);
    void enqueueSystemAudioFloat32Array(std::span<const float> samples, std::int32_t frameCount,
                                        std::int32_t channels);

    // --- preprobe ---
    void startIdlePreprobeLoop();
    void stopIdlePreprobeLoop();
    Task<> refreshIdlePreprobeIfNeeded();
    std::optional<LocalProbeContext> takeCachedPreprobe();

    // --- host situation and owner decisions ---
    Task<> updateDisplays(std::vector<DisplayInfo> displays, std::optional<std::string> activeId);
    Task<> updateMicDriverStatus(AudioDriverStatus status);
    Task<> updateScreenLocked(bool locked);
    Task<> updatePermissions(bool screen, bool input);
    Task<> setPaused(bool paused);
    // The owner lowered that viewer to view only: its running session, if any, keeps only the
    // view (no input, microphone, clipboard or files), its keys are released and it is told.
    Task<> restrictSessionToView(std::string viewerId);
    Task<> reloadPairedDevices();
    // Throws LocalPairedDeviceStoreError when the store could not be saved, after every other
    // step has run.
    Task<> revokeViewer(std::string viewerId);
    void respondToApproval(std::string sessionId, bool accept);

    // --- signaling ---
    Task<> handleEnvelope(WSEnvelope envelope);
    Task<> handleConnectRequest(ConnectRequestMessage request, std::string senderId);
    Task<> handleSignalingReconnected();
    void expireApproval(std::string sessionId);

    // --- session end ---
    Task<> stopSession(SessionEndReason reason, bool notifyPeer,
                       std::optional<std::string> peerName);
    // Ends the session (or the setup reservation) only when it still has that id: the form
    // for every end decided after a wait.
    Task<> stopSessionIfCurrent(std::string sessionId, SessionEndReason reason, bool notifyPeer,
                                std::optional<std::string> peerName);

    // --- session traffic ---
    Task<> handleSealedEnvelope(SealedEnvelope envelope, std::string senderId);
    // A path-manager event of the session with that id; events of other sessions are logged
    // and dropped.
    Task<> handlePathEvent(std::string sessionId, PathManagerEvent event);
    // Any thread: queues the event behind the messages and events already received.
    void postPathEvent(std::string sessionId, PathManagerEvent event);
    void removeReplacedRelayPaths();
    // Samples the engine every 2 s from now on; replaces a loop already running.
    void startStatsLoop(const std::string& sessionId);
    Task<> reportStats(std::string sessionId);
    void startDirectUpgradeProbe(const std::string& sessionId);
    Task<> handleDataChannelMessage(std::string label, std::vector<std::uint8_t> data,
                                    bool isBinary, std::string sessionId);
    Task<> sendHostState();
    void sendControl(const ControlChannelMessage& message);
    // Seals with the active session's channel (advancing it in place) and sends it to the
    // viewer; false when there is no session or a step failed.
    Task<bool> sendSealed(SealedMessage message);
    Task<> handleDataChannelOpen(std::string label, std::string sessionId);

    // --- traffic to the viewer (nothing without a session) ---
    void sendNotice(std::string code, std::string message);
    void sendUnlockScreenResult(bool ok, std::optional<std::string> reason);
    void sendClipboard(const ClipChannelMessage& message);
    // File control messages with a transfer id that is not a valid one are dropped.
    void sendFileControl(const ControlChannelMessage& message);
    // Throws WebRTCEngineError: invalidState without a session, without the files grant or
    // for an invalid transfer id; the channel's open time-out and send errors.
    Task<> sendFileChunk(std::string tid, std::vector<std::uint8_t> data);
    Task<> flushFileChannel(std::string tid);
    void closeFileChannel(std::string tid);

    // --- video limits and file transfers ---
    // Computes the sender limits of the session through the bitrate policy and applies them.
    void applyVideoLimits(const ActiveHostSession& session, const std::string& trigger);
    // At most maxActiveTransferIds are tracked; further ids are logged and not tracked.
    void setFileTransferActive(const std::string& tid, bool active);
    void fileTransferIdleTimedOut(const std::string& sessionId);

    // --- candidate paths, watchdog, retirement ---
    // Restarts the lost-path countdown of the session with that id.
    void armLostWatchdog(const std::string& sessionId, const std::string& reason);
    // Hands sockets of the session over for closing after the retirement delay.
    void retireSockets(std::vector<LocalProbeContext::SocketRef> sockets,
                       const std::string& sessionId);
    void cleanUpRetiredSockets(std::vector<LocalProbeContext::SocketRef> sockets,
                               const std::string& sessionId);
    // The paths on the sockets of `socketIds` go (except the active one), and of `sockets`
    // those that no path uses any more are closed.
    void cleanUpRetiredSockets(const PathManager::SocketSet& socketIds,
                               std::vector<LocalProbeContext::SocketRef> sockets,
                               const std::string& sessionId);

    // --- punch attempts and relay allocations ---
    // The timing of one plan, with the peer's durations clamped: window 2-30 s (14 s without
    // a time-out), the wait for the peer's readiness, the delay before a non-parallel run.
    struct PunchTiming {
        double windowSeconds = 14;
        std::int64_t windowMs = 14000;  // as the failure line writes it
        double readyWaitSeconds = 5.5;
        std::int64_t delayMs = 200;
    };
    static PunchTiming punchTiming(const PunchPlanBody& plan);
    static constexpr std::int64_t minPunchDelayMs = 200;
    static constexpr std::int64_t maxPunchDelayMs = 30000;
    static constexpr double minPunchWindowSeconds = 2;
    static constexpr double maxPunchWindowSeconds = 30;
    // Stops the running attempt and starts the plan's (nothing for strategy none).
    void handlePunchPlan(const PunchPlanBody& plan, const std::string& sessionId);
    Task<> runHostPunchAttempt(PunchPlanBody plan, std::shared_ptr<PhaseBCancelFlag> cancelFlag,
                               std::string sessionId, bool parallel);
    // The viewer's readiness for that attempt: at once when it came already, else when it
    // comes, or none after the time-out, a newer wait or the end of the session.
    Task<std::optional<PunchReadyBody>> waitForHostPunchReady(std::string sessionId,
                                                              std::int64_t attempt,
                                                              double timeoutSeconds);
    // Ends the current wait for that attempt with nothing.
    void expirePunchReadyWait(const std::string& sessionId, std::int64_t attempt);
    // The timer's form: ends the wait only when it is still that wait (attempt and generation).
    void expirePunchReadyWait(const std::string& sessionId, std::int64_t attempt,
                              std::uint64_t generation);

    static constexpr std::int64_t relayFallbackDelayMs = 1200;
    // A relay path opened on the session's interface, which gets a path without interface if
    // it has not bound when the fallback check runs.
    struct RelayFallbackCandidate {
        std::string pathId;
        RelayEndpoint endpoint;
        std::size_t index = 0;
    };
    Task<> handleRelayGranted(RelayGrantedBody body);
    void addRelayFallbackPaths(const std::string& sessionId, std::uint64_t allocationId,
                               const std::vector<std::uint8_t>& token,
                               const std::vector<RelayFallbackCandidate>& candidates);
    void handleRelayUsage(const RelayUsageBody& body);

    // Asks the owner about a request and waits for the answer or the time-out (false).
    Task<bool> requestOwnerApproval(std::string sessionId, std::string viewerId,
                                    std::string viewerName, AccessLevel requestedAccess,
                                    AccessLevel effectiveAccess);
    // Routes the engine's channel openings and messages, bound to that session, to the actor.
    void attachEngineCallbacks(const std::string& sessionId,
                               const std::shared_ptr<WebRTCEngine>& engine);

  private:
    struct PendingApproval;
    struct ApprovalWait;
    struct SetupReservation {
        std::string sessionId;
        std::string viewerId;
        std::string viewerName;
    };
    struct BufferedEnvelope {
        std::string senderId;
        SealedEnvelope envelope;
    };
    struct CheckResult;
    struct SlotDecision;
    struct AcceptedRequest;
    // A connect request from the moment it leaves the signaling inbox until it has ended; its
    // sender's cancel marks it, and the request looks at the mark before each decision.
    struct RequestTicket {
        std::string viewerId;
        bool cancelled = false;
        int requests = 0;  // requests of that session id holding the ticket
    };
    class TicketHold;
    using InboxItem = OrderedInbox<KXHostSessionController>::Item;
    friend class OrderedInbox<KXHostSessionController>;  // writes an item's error to log()

    void emit(HostSessionEvent event);
    void log(const std::string& line);
    static void postOrdered(const std::shared_ptr<ActorBox<KXHostSessionController>>& box,
                            std::string source, InboxItem item);
    void enqueue(const std::string& source, InboxItem item);
    std::shared_ptr<RequestTicket> registerRequest(const std::string& sessionId,
                                                   const std::string& viewerId);
    void releaseRequest(const std::string& sessionId, const std::shared_ptr<RequestTicket>& ticket);
    Task<> serveConnectRequest(ConnectRequestMessage request, std::string senderId,
                               std::shared_ptr<RequestTicket> ticket);
    // Ends a viewer's pending approval, setup and session (the last awaited).
    Task<> endEverythingOf(std::string viewerId, SessionEndReason reason);
    static constexpr SessionGrants viewOnlyGrants{AccessLevel::view, false, false, false};
    // The running session keeps only the view; the viewer is told its new grants.
    void lowerActiveSessionToView();
    Task<> appendLogBounded(ConnectionLogEntry entry);
    template <class Body>
    Task<bool> sendSignaling(Body body);
    Task<bool> sendSignalingBody(WSMessageBody body);
    Task<bool> sendPeerPayload(std::string to, PeerPayload payload);
    Task<> sendReject(std::string sessionId, std::string viewerId, SessionEndReason reason,
                      std::optional<std::string> activePeerName);
    Task<> sendPresence();
    Task<CheckResult> checkHostAndPairing(std::string senderId, bool reload);
    SlotDecision decideSlot(const std::string& senderId, bool forceTakeover,
                            const std::string& newViewerName) const;
    Task<> setUpSession(AcceptedRequest accepted);
    bool reservationHolds(const std::string& sessionId) const;
    std::optional<SessionEndReason> reservationProblem(const std::string& sessionId,
                                                       const std::string& viewerId) const;
    void cancelReservation(const std::string& sessionId, SessionEndReason reason);
    void bufferEnvelope(const std::string& senderId, SealedEnvelope envelope);
    void dropBufferedFor(const std::string& sessionId);
    bool expectsEnvelope(const std::string& senderId, const std::string& sessionId) const;
    void keepDeferredEnd(DeferredSessionEnd end);
    void closePreprobe();
    std::int64_t deadlineMs() const;
    ActiveHostSession* sessionWithId(const std::string& sessionId);

    static Task<> preprobeLoop(std::weak_ptr<KXHostSessionController> weak, CancelToken cancel,
                               Timers* timers, std::int64_t pauseMs);
    static Task<> approvalTimer(std::weak_ptr<KXHostSessionController> weak, std::string sessionId,
                                CancelToken cancel, Timers* timers, std::int64_t ms);
    Task<> handleNetInfo(std::string sessionId, NetInfoBody body);
    void addCandidatePaths(ActiveHostSession& session, const NetInfoBody& body);
    void deliverPunchReady(ActiveHostSession& session, PunchReadyBody body);
    Task<> answerOffer(std::string sessionId, std::string sdp);
    static Task<> phaseAProbeLoop(std::weak_ptr<KXHostSessionController> weak,
                                  std::string sessionId, std::weak_ptr<PathManager> manager,
                                  CancelToken cancel, Timers* timers);
    Task<> handleControlMessage(std::string sessionId, ControlChannelMessage message);
    static Task<> fileTransferIdleTimer(std::weak_ptr<KXHostSessionController> weak,
                                        std::string sessionId, CancelToken cancel, Timers* timers);
    void handlePathSwitch(ActiveHostSession& session, const std::string& pathId, PathKind kind,
                          IPFamily family, std::optional<double> rttMs);
    static Task<> activateLoopback(std::weak_ptr<KXHostSessionController> weak,
                                   std::shared_ptr<WebRTCEngine> engine);
    static Task<> directUpgradeProbeLoop(std::weak_ptr<KXHostSessionController> weak,
                                         std::string sessionId, std::weak_ptr<PathManager> manager,
                                         CancelToken cancel, Timers* timers);
    static Task<> statsLoop(std::weak_ptr<KXHostSessionController> weak, std::string sessionId,
                            CancelToken cancel, Timers* timers);
    // The lost-path and negotiation watchdogs: after `ms` the session with that id ends with
    // noPath, unless the wait was cancelled or `stillDue` no longer holds for it; `timeoutLine`,
    // if any, is logged first.
    static Task<> noPathWatchdog(std::weak_ptr<KXHostSessionController> weak, std::string sessionId,
                                 CancelToken cancel, Timers* timers, std::int64_t ms,
                                 bool (*stillDue)(const ActiveHostSession&),
                                 std::optional<std::string> timeoutLine);
    static Task<> retireTimer(std::weak_ptr<KXHostSessionController> weak, std::string sessionId,
                              std::vector<LocalProbeContext::SocketRef> sockets, Timers* timers,
                              std::int64_t ms);
    // --- punch attempts and relay allocations ---
    struct PunchRun;
    static Task<> phaseBTaskBody(std::weak_ptr<KXHostSessionController> weak, PunchPlanBody plan,
                                 std::shared_ptr<PhaseBCancelFlag> cancelFlag,
                                 std::string sessionId, bool parallel, CancelToken task,
                                 Timers* timers);
    Task<std::optional<PunchRun>> runHostEasySide(const PunchPlanBody& plan,
                                                  std::shared_ptr<PhaseBCancelFlag> cancelFlag,
                                                  std::string sessionId, bool parallel);
    Task<std::optional<PunchRun>> runHostHardSide(const PunchPlanBody& plan,
                                                  std::shared_ptr<PhaseBCancelFlag> cancelFlag,
                                                  std::string sessionId);
    void sendPunchReady(const std::string& sessionId, PunchReadyBody body);
    // Waits until every worker in the list has ended (each within its own bound).
    Task<> waitForPunchWorkers(std::vector<PunchWorker> workers);
    static bool isSocketOnLoan(const std::vector<PunchWorker>& workers,
                               const BoundUDPSocket& socket);
    // Closes a socket of a running path manager: the I/O thread lets go of it first, so that it
    // never polls a descriptor number the system may already have reused.
    static void closeOffTheIOThread(PathManager& manager, BoundUDPSocket& socket);
    BlockingWorkers& blockingWorkers();
    static Task<> punchReadyTimer(std::weak_ptr<KXHostSessionController> weak,
                                  std::string sessionId, std::int64_t attempt,
                                  std::uint64_t generation, CancelToken cancel, Timers* timers,
                                  std::int64_t ms);
    static Task<> relayFallbackTimer(std::weak_ptr<KXHostSessionController> weak,
                                     std::string sessionId, std::uint64_t allocationId,
                                     std::vector<std::uint8_t> token,
                                     std::vector<RelayFallbackCandidate> candidates,
                                     CancelToken cancel, Timers* timers);

    // Fixed.
    const std::string deviceId_;
    const Config config_;
    Dependencies deps_;
    Timers& timers_;
    KXSessionDiagnostics& diagnostics_;
    // Shared with the callbacks of foreign threads, which never hold the controller itself.
    std::shared_ptr<ActorBox<KXHostSessionController>> box_ =
        std::make_shared<ActorBox<KXHostSessionController>>();

    // Lock boxes, shared with capture and render threads.
    DirectAudioIngress directAudioIngress_;
    DirectPlayoutBridge directPlayoutBridge_;
    DirectVideoIngress directVideoIngress_;

    // Actor state.
    struct CachedPreprobe {
        LocalProbeContext context;
        std::int64_t probedAtMs = 0;
        std::string networkSig;
    };
    std::optional<CachedPreprobe> cachedPreprobe_;
    std::optional<CancelToken> preprobeLoop_;
    bool lastConnectUsedPreprobe_ = false;
    ConnectRequestGuard requestGuard_;
    bool paused_ = false;
    ControlHostPermissions permissions_{true, true};
    std::vector<DisplayInfo> displays_{{"main", "Main Display", 1920, 1080, 2.0, true}};
    std::string activeDisplayId_ = "main";
    AudioDriverStatus micDriverStatus_ = AudioDriverStatus::missing;
    std::optional<bool> screenLocked_;
    std::optional<ActiveHostSession> activeSession_;
    std::optional<SetupReservation> reservation_;
    std::map<std::string, SessionEndReason> cancelledSetups_;
    std::deque<DeferredSessionEnd> deferredEnds_;
    std::unique_ptr<PendingApproval> pendingApproval_;
    std::map<std::string, std::shared_ptr<RequestTicket>> requestsInFlight_;  // by session id
    // Viewers whose revocation has begun but not yet reached the store; a rebuilt guard keeps
    // them revoked.
    std::multiset<std::string> revocationsInProgress_;
    std::vector<BufferedEnvelope> buffered_;
    EventHandler eventHandler_;
    StatsCollector statsCollector_;
    std::optional<std::string> timedOutApprovalSessionId_;
    SourceOrderedInboxes<KXHostSessionController> inboxes_;
    // Cancelled by the running stopSession right after it has told `Ended`; a new session is
    // installed only after that, since the application ties an end to the current session.
    std::optional<CancelToken> runningStop_;
};

}  // namespace kx
