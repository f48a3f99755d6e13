#pragma once
// KXViewerSessionController: the viewer side of one remote session at a time. It sends the
// signed connect request, probes the local network while the host answers, verifies the
// accept, agrees the session keys and sets up the session's sockets, loopback bridge, path
// manager, engine and sealed channel; it turns the host's sealed and data-channel messages into
// events for the viewer application, sends the user's input, and ends the session.
//
// It is an actor: every operation runs on its executor. Foreign threads (the signaling
// client's reader, path-manager I/O, engine callbacks) reach it only through receiveEnvelope
// and the wiring made at setup, which all go through one ordered inbox. The microphone capture
// thread and the speaker's render thread never wait for it: they use the direct audio boxes.
//
// The running session is changed in place and found again by its id after every wait; its
// sealed channel lives in one shared cell, so no copy can ever rewind the send counter. A
// connect goes on after each wait only while it is still the pending connect: a newer connect
// or a cancel supersedes it, and then it cleans up and returns without events.
//
//   auto viewer = KXViewerSessionController::make(executor, config, std::move(dependencies));
//   viewer->setEventHandler(onEvent);
//   transport->setMessageHandler([viewer](const WSEnvelope& e) { viewer->receiveEnvelope(e); });
//   co_await viewer->connect(host, ConnectPurpose::session, RelayUserPolicy::ask, false, false,
//   35);

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "KXMedia/WebRTCEngine.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/ServerClockEstimator.hpp"
#include "KXSession/SessionControllers/DirectMediaBoxes.hpp"
#include "KXSession/SessionControllers/LocalProbeContext.hpp"
#include "KXSession/SessionControllers/OrderedInbox.hpp"
#include "KXSession/SessionControllers/SessionEvent.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "crypto/SealedChannel.hpp"
#include "crypto/SessionKeys.hpp"
#include "net/HolePunchEngine.hpp"
#include "net/LoopbackBridge.hpp"
#include "net/PathManager.hpp"
#include "net/PunchCooldownTracker.hpp"
#include "net/RelayUserPolicy.hpp"
#include "net/STUNTarget.hpp"
#include "protocol/ClipChannelMessage.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/InputChannelMessage.hpp"
#include "protocol/PeerPayload.hpp"
#include "protocol/PointerChannelMessage.hpp"
#include "protocol/PunchPlanBody.hpp"
#include "protocol/SealedMessage.hpp"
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

class KXViewerSessionController final : public Actor {
  public:
    // Durations in seconds; the floors of each field are applied at construction, and an
    // absent (not finite) or negative duration takes its default, none longer than a day.
    struct Config {
        bool loopbackOnlyForTesting = false;
        std::optional<bool> enableHotStandbyRelay;       // none: the negation of loopbackOnly
        double recoveryTotalTimeoutSeconds = 16;         // at least 1
        double directUpgradeProbeIntervalSeconds = 2.5;  // at least 0.2
        std::vector<double> directUpgradePhaseBBackoffsSeconds{30, 120, 300, 600};  // empty: these
        std::int64_t preprobeMaxAgeMs = 30000;                                      // at least 500
        double socketRetireDelaySeconds = 2;                                        // at least 0.01
        std::string appVersion;
        // Longest wait for one awaited signaling send: sealed messages, teardown, heartbeat.
        double signalingSendDeadlineSeconds = 5;
        // False: path managers are started without their I/O thread (driven by tests).
        bool pathManagerThreads = true;
    };

    using PathManagerFactory =
        std::function<std::shared_ptr<PathManager>(DeviceRole, SessionKeys, SteadyClock)>;
    using BridgeFactory = std::function<std::shared_ptr<LoopbackBridge>()>;

    // The blocking hole-punch runs of phase B (the engine's by default; tests script them).
    // Each runs on a worker thread and must end on its own deadline or when shouldCancel
    // answers true.
    struct PunchRuns {
        using Hit = HolePunchEngine::SingleSideHitResult;
        using ShouldCancel = HolePunchEngine::ShouldCancel;
        std::function<std::optional<Hit>(const std::optional<std::string>& interfaceName,
                                         std::int64_t socketCount,
                                         const UDPPeerAddress& easyAddress, double timeoutSeconds,
                                         const SessionKeys& keys, const ShouldCancel& shouldCancel,
                                         const std::function<void(std::int64_t)>& onSocketsReady)>
            hardSide;
        std::function<std::optional<Hit>(
            const std::optional<std::string>& interfaceName, std::int64_t socketCount,
            const UDPPeerAddress& easyAddress, const std::vector<STUNTarget>& stunTargets,
            const SessionKeys& keys, double timeoutSeconds, const ShouldCancel& shouldCancel,
            const HolePunchEngine::SamplesReady& onSamplesReady)>
            poolHardSide;
        std::function<std::optional<Hit>(
            PunchSocketLender& lender, const std::shared_ptr<BoundUDPSocket>& socket,
            const std::vector<HostPort>& candidates, std::int64_t maxProbes,
            const SessionKeys& keys, const ShouldCancel& shouldCancel, double timeoutSeconds)>
            easySide;

        static PunchRuns engine();
    };

    struct Dependencies {
        DeviceIdentity identity;
        std::shared_ptr<SignalingTransport> transport;
        Timers* timers = nullptr;
        WallClock wallClockNowMs = systemWallClock();
        SteadyClock monotonicNowMs = systemSteadyClock();
        std::shared_ptr<WebRTCEngineFactory> engineFactory;
        LocalProbeEnvironment probeEnvironment = LocalProbeEnvironment::system();
        PathManagerFactory makePathManager;           // default: PathManager::create
        BridgeFactory makeBridge;                     // default: a new LoopbackBridge
        KXSessionDiagnostics* diagnostics = nullptr;  // default: the shared log
        PunchRuns punchRuns;                          // default: PunchRuns::engine()
        BlockingWorkers* punchWorkers = nullptr;      // default: the shared workers
    };

    using EventHandler = std::function<void(const ViewerSessionEvent&)>;
    using VideoFrameHandler = std::function<void(const RemoteVideoFrame&)>;

    static constexpr std::size_t maxBufferedSealedEnvelopes = 16;
    static constexpr std::size_t maxKeptPunchReadyAttempts = 4;

    struct Accepted {
        ConnectAcceptMessage accept;
    };
    struct Rejected {
        SessionEndReason reason{};
        std::optional<std::string> activePeerName;
    };
    struct PeerOffline {};
    using HandshakeOutcome = std::variant<Accepted, Rejected, PeerOffline>;

    struct DeferredSessionEnd {
        std::string sessionId;
        SessionEndReason reason{};
        std::int64_t endedAtMs = 0;
        // Relay releases the server has not heard of yet, sent after the next reconnect.
        std::vector<std::uint64_t> unsentRelayReleases;
        // The "session.ended" itself went out; only releases are left.
        bool endReported = false;
    };

    // The one running session. Changed in place on the actor; re-found by id after every wait.
    struct ActiveViewerSession {
        std::string sessionId;
        PairedHostRecord host;
        std::int64_t startTimeMs = 0;
        SessionKeys keys;
        SessionGrants grants;
        // Shared so that whatever holds the session sees one counter.
        std::shared_ptr<SealedChannel> sealed;
        std::optional<std::string> interfaceName;
        LocalProbeContext::SocketRef primarySocket;
        LocalProbeContext::SocketRef lanSocket;
        LocalProbeContext::SocketRef ipv6Socket;
        std::vector<LocalProbeContext::SocketRef> retiredSockets;
        std::vector<EndpointDescriptor> stunDescriptors;
        std::shared_ptr<PathManager> pathManager;
        std::shared_ptr<LoopbackBridge> bridge;
        std::shared_ptr<WebRTCEngine> webrtc;
        RelayUserPolicy relayPolicy{};
        bool preferRelayFirst = false;
        NetInfoBody localNetInfo;
        std::optional<NetInfoBody> hostNetInfo;
        std::int64_t currentAttempt = 1;
        std::map<std::int64_t, PunchReadyBody> punchReadyByAttempt;
        struct PunchReadyWait {
            std::int64_t attempt = 0;
            std::shared_ptr<OneShot<std::optional<PunchReadyBody>>> waiter;
        };
        std::optional<PunchReadyWait> punchReadyWaiter;
        // Every session task stops with this token.
        CancelToken cancel;
        // Set while a path negotiation runs (its own token stops it); cancelling the token also
        // raises the negotiation's punch cancel flag, which stops its punch runs.
        std::optional<CancelToken> pathTask;
        std::shared_ptr<PhaseBCancelFlag> pathCancelFlag;
        std::uint64_t pathTaskSerial = 0;
        bool sdpOfferSent = false;
        bool firstFrameRecorded = false;
        bool inputReadyRecorded = false;
        bool micEnabled = false;
        bool downlinkAudioEnabled = true;
        PathKind lastPathKind = PathKind::unknown;
        IPFamily lastPathFamily = IPFamily::ipv4;
        double lastRttMs = 0;
        std::int64_t lastStatsAtMs = 0;  // monotonic
        std::uint64_t lastVideoBytesRecv = 0;
        std::uint64_t lastVideoPacketsRecv = 0;
        std::int64_t lastVideoPacketsLost = 0;
        std::int64_t statsTickCount = 0;
        std::optional<std::uint64_t> activeRelayAllocationId;
        std::int64_t activeRelayExpiresAtMs = 0;
        std::optional<std::uint64_t> relayRenewInFlightAllocationId;
        std::set<std::uint64_t> replacedRelayAllocationIds;
        std::set<std::uint64_t> releasedRelayAllocationIds;
        std::map<std::uint64_t, CancelToken> relayRenewalTasks;
        // A failed fresh request's retry, or the re-ask of one left unanswered.
        std::optional<CancelToken> relayRetryTask;
        std::optional<CancelToken> relayFallbackTask;
        std::int64_t relayRenewalSuccessCount = 0;
        std::optional<std::int64_t> lastScheduledRelayRenewDelayMs;
        // Counts fresh requests, so that an unanswered-request timer knows its own.
        std::uint64_t relayRequestSerial = 0;
        // Delay before the request after the next bind rejection; 0 until one happened.
        std::int64_t relayBindRejectBackoffMs = 0;
        bool relayRequested = false;
        bool hotStandbyRequested = false;
        bool isRunningDirectUpgradePhaseB = false;
        std::optional<CancelToken> recoveryWatchdogTask;
        // Waits for the host's answer on a standby relay taken over from a silent path.
        std::optional<CancelToken> failoverAnswerTask;
        std::optional<CancelToken> directUpgradeTask;
        std::int64_t directUpgradeBackoffIndex = 0;
        std::optional<std::int64_t> directUpgradeNextPhaseBAt;  // monotonic
        // Since when a candidate keeps answering without becoming steady (monotonic).
        std::optional<std::int64_t> directUpgradeWarmingSinceMs;
        std::optional<CancelToken> statsTask;
        std::uint64_t renderFramesInWindow = 0;
        std::optional<std::int64_t> lastFrameAtMs;  // monotonic, of the latest decoded frame
    };

    static std::shared_ptr<KXViewerSessionController> make(std::shared_ptr<Executor> executor,
                                                           Config config,
                                                           Dependencies dependencies);
    KXViewerSessionController(std::shared_ptr<Executor> executor, Config config,
                              Dependencies dependencies);
    // Stops the session's timers and loops: none outlives the controller.
    ~KXViewerSessionController();

    // --- fixed and read-only ---
    const std::string& deviceId() const { return deviceId_; }
    const Config& config() const { return config_; }
    bool enableHotStandbyRelay() const { return enableHotStandbyRelay_; }
    ViewerSessionPhase phase() const { return currentPhase_; }
    std::optional<SessionGrants> activeGrants() const;
    std::optional<std::string> activeSessionId() const;
    // Since the active session's latest decoded frame, on the monotonic clock; none without a
    // session or before its first frame.
    std::optional<double> secondsSinceLastFrame() const;
    const ActiveViewerSession* activeSessionForTesting() const {
        return activeSession_ ? &*activeSession_ : nullptr;
    }
    std::optional<std::string> pendingSessionIdForTesting() const { return pendingSessionId_; }
    bool hasCachedPreprobeForTesting() const { return cachedPreprobe_.has_value(); }
    bool lastConnectUsedPreprobeForTesting() const { return lastConnectUsedPreprobe_; }
    // The session's path manager holds a bound standby relay path.
    bool isHotStandbyRelayBoundForTesting() const {
        return activeSession_ && activeSession_->pathManager &&
               activeSession_->pathManager->standbyRelayPathId().has_value();
    }
    std::size_t bufferedSealedEnvelopeCountForTesting() const {
        return bufferedSealedEnvelopes_.size();
    }
    const std::optional<DeferredSessionEnd>& pendingDeferredSessionEndForTesting() const {
        return pendingDeferredSessionEnd_;
    }
    const ServerClockEstimator& localServerClock() const { return localServerClock_; }
    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    void setVideoFrameHandler(VideoFrameHandler handler);
    // The renderer of the remote video; kept for the sessions to come.
    void attachVideoRenderer(std::shared_ptr<VideoRenderer> renderer);
    void detachVideoRenderer(const std::shared_ptr<VideoRenderer>& renderer);

    // --- any thread ---
    // Queues one signaling envelope for handling in arrival order.
    void receiveEnvelope(WSEnvelope envelope);
    // The microphone capture thread's path into the session's audio device.
    void enqueueLocalMicDirect(const float* samples, std::int32_t frameCount,
                               std::int32_t channels);
    // The speaker's render thread pulls; false without a session audio device.
    bool pullPlayoutInterleavedFloat32(float* destination, std::int32_t frameCount,
                                       std::int32_t channels, float gain);
    bool pullPlayoutDeinterleavedFloat32(float* left, float* right, std::int32_t frameCount,
                                         float gain);
    // The session's microphone and playout boxes, for audio threads that must not hold the
    // controller; emptied when a session ends and when the controller goes.
    struct AudioBoxes {
        std::shared_ptr<DirectAudioIngress> microphone;
        std::shared_ptr<DirectPlayoutBridge> playout;
    };
    AudioBoxes audioBoxes() const { return {directMicIngress_, directPlayoutBridge_}; }

    // --- preprobe ---
    Task<> preprobeLocalNetwork();
    void clearCachedPreprobe();
    std::optional<LocalProbeContext> takeCachedPreprobe();

    // --- connect and end ---
    Task<> connect(PairedHostRecord host, ConnectPurpose purpose, RelayUserPolicy relayPolicy,
                   bool preferRelayFirst, bool forceTakeover, double requestTimeoutSeconds);
    Task<> cancel();
    Task<> sendSdpOffer(std::string sessionId);
    void respondToRelayDecision(bool allow);
    Task<> disconnect(SessionEndReason reason, bool emitEnded, bool notifyPeer,
                      std::optional<std::string> peerName);
    void expireHandshake(std::string sessionId);

    // --- signaling ---
    Task<> handleEnvelope(WSEnvelope envelope);
    Task<> handleSealedMessage(SealedEnvelope envelope, std::string senderId);
    Task<std::optional<PunchReadyBody>> waitForViewerPunchReady(std::string sessionId,
                                                                std::int64_t attempt,
                                                                double timeoutSeconds);
    void resumePunchReadyWaiter(std::string sessionId, std::int64_t attempt);
    Task<> handleSignalingReconnected();

    // --- data channels and engine callbacks ---
    void handleDataChannelOpen(std::string label, std::string sessionId);
    void handleRemoteVideoFrame(std::string sessionId);
    Task<> handleDataChannelMessage(std::string label, std::vector<std::uint8_t> data,
                                    bool isBinary, std::string sessionId);
    void startStatsLoop(std::string sessionId);
    Task<> collectStats(std::string sessionId);
    // A path-manager event of the session with that id; events of other sessions are dropped.
    // Never waits: what has to wait runs as a task of its own.
    Task<> handlePathManagerEvent(std::string sessionId, PathManagerEvent event);
    // An event for whichever session is active when it is handled.
    Task<> handlePathManagerEvent(PathManagerEvent event);

    // --- outgoing traffic ---
    void enterBackgroundOrInterrupt();
    void sendPointerMove(double x, double y, std::uint64_t seq);
    void sendPointerRelative(double dx, double dy, std::uint64_t seq);
    void sendMouseButton(MouseButton button, bool down, double x, double y, std::int64_t clicks);
    void sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double x, double y);
    void sendKey(std::uint32_t hid, bool down);
    void sendModifiers(ModifiersMessage modifiers);
    void sendText(std::string text);
    void sendReleaseAll();
    bool sendUnlockScreen(std::string password);
    void selectDisplay(std::string displayId);
    void setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                       std::optional<std::int64_t> maxWidth);
    void setAudioDownlinkEnabled(bool enabled);
    bool setMicEnabled(bool enabled);
    void enqueueLocalMicFloat32(const float* samples, std::int32_t frameCount,
                                std::int32_t channels);
    // Each true when the message was handed to its channel.
    bool sendClipboard(ClipChannelMessage message);
    bool sendFileControl(ControlChannelMessage message);
    Task<> sendFileChunk(std::string tid, std::vector<std::uint8_t> data);
    Task<> flushFileChannel(std::string tid);
    void closeFileChannel(std::string tid);

    // --- messaging primitives ---
    // Each true when the message was handed to the channel.
    bool sendControl(const ControlChannelMessage& message);
    bool sendInput(const InputChannelMessage& message);
    bool sendPointer(const PointerChannelMessage& message);
    // Seals with the active session's channel (advancing it in place) and sends it to the host.
    // Without a session does nothing; throws when encoding, sealing or sending fails, and
    // DeadlineExceeded when the send outlasts the signaling send deadline.
    Task<> sendSealed(SealedMessage message);
    void setPhase(ViewerSessionPhase phase, std::int64_t sinceMs);
    // A bind rejection of that relay path, as the path manager would report it.
    void injectPathEventForTesting(std::string pathId, std::uint64_t allocationId,
                                   std::uint8_t status, bool wasActive);

    // --- network change, recovery, direct-path upgrade ---
    enum class WatchdogVerdict { keepGoing, midpointDone, stop, timedOut };
    // The application's network monitor saw a change.
    Task<> handleNetworkChanged();
    Task<> recoverPath(std::optional<std::string> lostPathId, std::string reason);
    void startRecoveryWatchdog(std::string sessionId);
    // One watchdog tick; times in seconds since the recovery started.
    Task<WatchdogVerdict> runRecoveryWatchdog(std::string sessionId, bool midpointDone,
                                              double elapsedSec, double midpointSec,
                                              double totalSec);
    // Sockets the session no longer uses, closed after the retirement delay once no path and
    // no punch run holds them.
    void retireSockets(std::vector<LocalProbeContext::SocketRef> sockets, std::string sessionId);
    void cleanUpRetiredSockets(std::vector<LocalProbeContext::SocketRef> sockets,
                               std::string sessionId);
    Task<> requestHotStandbyRelay(std::string sessionId);
    void startDirectUpgradeLoop(std::string sessionId);
    void stopDirectUpgradeLoop(std::string sessionId);
    // One tick: the milliseconds to the next, or none to end the loop.
    Task<std::optional<std::int64_t>> runDirectUpgradeProbe(std::string sessionId,
                                                            std::int64_t loopStartedAtMs);
    Task<> reprobeAfterNetworkChange(std::string sessionId);
    Task<> runDirectUpgradePhaseB(std::string sessionId, NetInfoBody hostInfo,
                                  std::int64_t attempt);
    Task<> directUpgradeReprobe(std::string sessionId, std::string reason);
    // A direct-path re-probe of the active session, as a network change would start it.
    Task<> triggerReprobeForTesting();
    Task<> triggerDirectUpgradeReprobeForTesting() { return triggerReprobeForTesting(); }
    // A candidate still warming up after this long is probed at the usual interval again.
    static constexpr std::int64_t directUpgradeWarmingCapMs = 10000;
    std::optional<std::string> recoveringPathSessionIdForTesting() const {
        return recoveringPathSessionId_;
    }
    void addViewerCandidatePaths(const NetInfoBody& hostInfo, ActiveViewerSession& session,
                                 std::int64_t attempt);

  private:
    using InboxItem = OrderedInbox<KXViewerSessionController>::Item;
    friend class OrderedInbox<KXViewerSessionController>;  // writes an item's error to log()
    struct CachedPreprobe {
        LocalProbeContext context;
        std::int64_t probedAtMs = 0;
        std::string networkSig;
    };
    struct PendingConnect;

    void emit(ViewerSessionEvent event);
    void log(const std::string& line);
    std::int64_t wallNow() const { return deps_.wallClockNowMs(); }
    std::int64_t monoNow() const { return deps_.monotonicNowMs(); }
    ActiveViewerSession* sessionWithId(const std::string& sessionId);
    bool sendOnChannel(const std::string& label, const std::string& text);
    template <class Message>
    bool sendJSON(const std::string& label, const Message& message);
    bool controlGranted() const;
    void applyMicOffLocally(ActiveViewerSession& session);

    static void postOrdered(const std::shared_ptr<ActorBox<KXViewerSessionController>>& box,
                            InboxItem item);
    void enqueue(InboxItem item);

    Task<bool> sendSignalingBody(WSMessageBody body);
    Task<std::optional<std::string>> sendPeerPayload(std::string to, PeerPayload payload);
    Task<> sendConnectCancel(std::string hostId, std::string sessionId);
    void deliverHandshakeOutcome(HandshakeOutcome outcome);
    Task<> failConnect(std::string sessionId, SessionEndReason reason, std::int64_t sinceMs);
    Task<> releaseProbe(std::shared_ptr<PendingConnect> connect);
    Task<> setUpSession(std::shared_ptr<PendingConnect> connect, ConnectAcceptMessage accept,
                        SessionKeys keys, LocalProbeContext context);
    void wireEngineCallbacks(const std::shared_ptr<WebRTCEngine>& engine,
                             const std::string& sessionId);
    Task<> handleError(const WSErrorBody& error, std::optional<std::string> re);
    void applyClockSample(std::int64_t serverTimeMs);
    Task<> handleRelayDenied(RelayDeniedBody body);
    Task<> handleHostNetInfo(std::string sessionId, NetInfoBody body);
    Task<> handleSdpAnswer(std::string sessionId, SDPBody body);
    Task<> sendRelayReleases(std::vector<std::uint64_t> ids, std::string reasonText,
                             std::vector<std::uint64_t>* unsent);

  public:
    // --- path plan, negotiation and relay allocations ---
    // Plans the search for the session with that id: sends the punch plan, registers the
    // candidate paths, asks for a relay at once when the plan says so, and starts the
    // negotiation as the session's path task (replacing one that runs).
    Task<> executePathPlan(std::string sessionId, NetInfoBody hostInfo, std::int64_t attempt);
    Task<> handleRelayGranted(RelayGrantedBody body);
    struct RelayRenewTiming {
        std::int64_t ttlMs = 0;
        std::int64_t delayMs = 0;
        bool operator==(const RelayRenewTiming&) const = default;
    };
    // When to renew an allocation expiring at expiresAtMs (server clock) seen at nowMs.
    static RelayRenewTiming relayRenewTiming(std::int64_t expiresAtMs, std::int64_t nowMs);
    // How long a renewal waits for its grant.
    static std::int64_t relayRenewReplyWaitMs(std::int64_t ttlMs);
    static constexpr std::int64_t relayFallbackCheckMs = 1200;
    static constexpr std::int64_t relayBindRejectFirstBackoffMs = 2000;
    static constexpr std::int64_t relayBindRejectMaxBackoffMs = 30000;
    struct RelayPathEntry {
        std::string pathId;
        std::string ip;
        std::uint16_t port = 0;
        IPFamily family = IPFamily::ipv4;
        std::size_t index = 0;
    };
    Task<> scheduleRelayRenewal(std::string sessionId, std::uint64_t allocationId,
                                std::int64_t expiresAtMs);
    Task<> renewRelay(std::string sessionId, std::uint64_t allocationId, std::int64_t expiresAtMs,
                      std::int64_t ttlMs);
    Task<> renewalUnanswered(std::string sessionId, std::uint64_t allocationId,
                             std::int64_t expiresAtMs);
    void addRelayFallbackPaths(std::string sessionId, std::uint64_t allocationId,
                               std::vector<std::uint8_t> token,
                               std::vector<RelayPathEntry> entries);
    // A fresh relay request (replacing that allocation, when given); nothing while one is
    // outstanding.
    Task<> requestRelay(std::string sessionId, std::string reason,
                        std::optional<std::uint64_t> replacing);
    // A fresh request left without grant or denial this long is asked again.
    static constexpr std::int64_t relayRequestUnansweredMs = 10000;
    static constexpr std::int64_t relayRequestRetryMs = 2000;
    // Retries log this many "retry_" prefixes, then a count.
    static constexpr int relayRetryPrefixes = 2;
    // The active session's relay bookkeeping (the empty value without a session).
    std::int64_t relayRenewalSuccessCount() const;
    std::optional<std::uint64_t> activeRelayAllocationId() const;
    std::set<std::uint64_t> registeredRelayAllocationIds() const;
    std::set<std::uint64_t> scheduledRelayRenewalIds() const;
    std::optional<std::int64_t> lastScheduledRelayRenewDelayMs() const;
    std::int64_t registeredPathCount() const;

  private:
    // Path negotiation (phases A and B, then the relay phase).
    struct ParallelHardHitBox;
    using PunchHit = HolePunchEngine::SingleSideHitResult;
    static Task<> runViewerPathNegotiation(std::weak_ptr<KXViewerSessionController> weak,
                                           std::string sessionId, PunchPlanBody plan,
                                           NetInfoBody hostInfo, CancelToken cancel,
                                           std::shared_ptr<PhaseBCancelFlag> flag);
    static Task<> parallelHardSide(std::weak_ptr<KXViewerSessionController> weak,
                                   std::function<std::optional<PunchHit>()> run,
                                   std::shared_ptr<ParallelHardHitBox> box);
    // The blocking hard-side run of a plan (pool or birthday), with its punch-ready sender.
    std::function<std::optional<PunchHit>()> makeHardSideRun(
        const ActiveViewerSession& session, const PunchPlanBody& plan, const HostPort& hostPrimary,
        double windowSeconds, std::shared_ptr<PhaseBCancelFlag> flag, const std::string& logTail);
    static std::vector<HostPort> easySideCandidates(const PunchPlanBody& plan,
                                                    const NetInfoBody& hostInfo,
                                                    const std::optional<PunchReadyBody>& ready,
                                                    std::int64_t maxProbes);
    Task<std::optional<PunchHit>> runEasySide(std::string sessionId,
                                              std::vector<HostPort> candidates,
                                              std::int64_t maxProbes, double windowSeconds,
                                              std::shared_ptr<PhaseBCancelFlag> flag);
    Task<> sendRelayRequest(std::string sessionId, std::string reason,
                            std::optional<std::uint64_t> replacing, int retries);
    void scheduleRelayRetry(ActiveViewerSession& session, std::string reason,
                            std::optional<std::uint64_t> replacing, int retries,
                            std::uint64_t serial, bool unanswered, std::int64_t ms);
    void registerRelayPaths(ActiveViewerSession& session, const RelayGrantedBody& body,
                            const std::vector<std::uint8_t>& token);
    void startRelayReleases(std::vector<std::uint64_t> ids);
    void requestRelayAfterBindRejection(ActiveViewerSession& session, std::string reason);
    Task<std::int64_t> serverNowMs();
    // Holds the controller only weakly while the user decides.
    static Task<> runRelayPhase(std::weak_ptr<KXViewerSessionController> weak,
                                std::string sessionId, CancelToken cancel);
    void nominate(PathManager& manager, const std::string& pathId);
    // Session tasks: each holds the controller weakly and runs only while it exists.
    static Task<> withController(std::weak_ptr<KXViewerSessionController> weak,
                                 std::function<Task<>(KXViewerSessionController&)> body);
    void spawnTask(std::function<Task<>(KXViewerSessionController&)> body, const char* what);
    // Runs body after ms unless the token is cancelled first; the controller is held only
    // while body runs. Answers the token, which the session's end cancels too.
    CancelToken spawnAfter(std::int64_t ms, const CancelToken& sessionCancel,
                           std::function<Task<>(KXViewerSessionController&)> body,
                           const char* what);
    static Task<> afterDelay(std::weak_ptr<KXViewerSessionController> weak, CancelToken cancel,
                             Timers* timers, std::int64_t ms,
                             std::function<Task<>(KXViewerSessionController&)> body);
    void restoreConnectedPhase(const ActiveViewerSession& session);
    void afterPathSwitch(ActiveViewerSession& session, PathKind kind);
    // A standby failover the host has not answered yet counts as recovered once it does.
    void awaitFailoverAnswer(ActiveViewerSession& session, std::string relayPathId,
                             IPFamily family);
    static Task<> failoverAnswerWait(std::weak_ptr<KXViewerSessionController> weak,
                                     std::string sessionId, std::string relayPathId,
                                     IPFamily family, CancelToken cancel, Timers* timers);
    void handleRelayPathEvent(ActiveViewerSession* session, const PathManagerEvent& event);
    // One path event on the active session (none: only its lines and events).
    void applyPathEvent(const PathManagerEvent& event);
    void resumeRelayQuestion(std::optional<bool> answer);
    BlockingWorkers& punchWorkers() const;
    // A socket lent to a punch run is never closed under it: whoever would close it meanwhile
    // leaves that to the run's return.
    void lendSocket(const LocalProbeContext::SocketRef& socket);
    void returnSocket(const LocalProbeContext::SocketRef& socket);
    void closeWhenFree(const LocalProbeContext::SocketRef& socket);
    bool isLent(const BoundUDPSocket* socket) const { return lentSockets_.contains(socket); }

    static Task<> recoveryWatchdog(std::weak_ptr<KXViewerSessionController> weak,
                                   std::string sessionId, CancelToken cancel, Timers* timers,
                                   std::int64_t midpointMs, std::int64_t totalMs);
    static Task<> directUpgradeLoop(std::weak_ptr<KXViewerSessionController> weak,
                                    std::string sessionId, CancelToken cancel, Timers* timers);
    // A fresh probe of the local network as the session's new sockets and description;
    // answers the old sockets, or none when the probe failed or the session changed.
    Task<std::optional<std::vector<LocalProbeContext::SocketRef>>> reprobeSessionNetwork(
        std::string sessionId, std::int64_t attempt, bool onlyOnRelay);
    bool onRelay(const ActiveViewerSession& session) const;
    // The session is still on a relay and a non-relay candidate has begun answering the upgrade
    // probes (and has not yet used up its warming time).
    bool upgradeCandidateBeganAnswering(const std::string& sessionId);

    static Task<> connectProbe(std::shared_ptr<PendingConnect> connect, bool loopbackOnly,
                               std::vector<EndpointDescriptor> reflectors,
                               std::vector<EndpointDescriptor> publicStun,
                               LocalProbeEnvironment environment);
    static Task<> handshakeTimer(std::weak_ptr<KXViewerSessionController> weak,
                                 std::string sessionId, Timers* timers, std::int64_t ms);
    static Task<> punchReadyTimer(std::weak_ptr<KXViewerSessionController> weak,
                                  std::string sessionId, std::int64_t attempt, Timers* timers,
                                  std::int64_t ms);
    static Task<> statsLoop(std::weak_ptr<KXViewerSessionController> weak, std::string sessionId,
                            CancelToken cancel, Timers* timers);

    // Fixed.
    const std::string deviceId_;
    const Config config_;
    Dependencies deps_;
    Timers& timers_;
    KXSessionDiagnostics& diagnostics_;
    const bool enableHotStandbyRelay_;
    std::shared_ptr<ActorBox<KXViewerSessionController>> box_ =
        std::make_shared<ActorBox<KXViewerSessionController>>();

    // Lock boxes, shared with the audio threads (which may hold them past the controller).
    const std::shared_ptr<DirectAudioIngress> directMicIngress_ =
        std::make_shared<DirectAudioIngress>();
    const std::shared_ptr<DirectPlayoutBridge> directPlayoutBridge_ =
        std::make_shared<DirectPlayoutBridge>();

    // Actor state.
    ServerClockEstimator localServerClock_;
    std::optional<CachedPreprobe> cachedPreprobe_;
    bool isPreprobing_ = false;
    bool lastConnectUsedPreprobe_ = false;
    ViewerSessionPhase currentPhase_;
    std::optional<PairedHostRecord> pendingHost_;
    std::optional<std::string> pendingSessionId_;
    std::int64_t pendingStartMs_ = 0;
    std::vector<std::uint8_t> pendingEPubV_;
    std::shared_ptr<PendingConnect> pendingConnect_;
    std::optional<HandshakeOutcome> bufferedHandshakeOutcome_;
    struct BufferedSealed {
        std::string senderId;
        SealedEnvelope envelope;
    };
    std::vector<BufferedSealed> bufferedSealedEnvelopes_;
    // The relay question of a negotiation: none for a superseded or cancelled question.
    std::shared_ptr<OneShot<std::optional<bool>>> relayDecisionWaiter_;
    std::optional<std::string> relayDecisionSessionId_;
    PunchCooldownTracker cooldownTracker_;
    struct LentSocket {
        LocalProbeContext::SocketRef socket;
        int loans = 0;
        bool closeOnReturn = false;
    };
    std::map<const BoundUDPSocket*, LentSocket> lentSockets_;
    // The session whose path recovery runs; another session's recovery is not held up by it.
    std::optional<std::string> recoveringPathSessionId_;
    // A network change seen while a connect was pending: that session recovers after setup.
    std::optional<std::string> networkChangedDuringConnect_;
    std::optional<ActiveViewerSession> activeSession_;
    std::optional<DeferredSessionEnd> pendingDeferredSessionEnd_;
    EventHandler eventHandler_;
    VideoFrameHandler videoFrameHandler_;
    std::shared_ptr<VideoRenderer> attachedRenderer_;
    OrderedInbox<KXViewerSessionController> inbox_;
};

}  // namespace kx
