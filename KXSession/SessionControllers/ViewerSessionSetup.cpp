// The viewer's session setup: the engine wired to the ordered inbox, the session record with
// its path manager and sealed channel, and the SDP offer.

#include <utility>

#include "KXMedia/WebRTCEngineError.hpp"
#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"

namespace kx {

using namespace viewercontroller;

namespace {

// Settings for the engine of one viewer session. The custom audio device is switched on because
// setUpSession later takes it from the engine and hands it to the microphone ingress and the
// playout bridge.
WebRTCEngineConfiguration viewerEngineConfiguration() {
    WebRTCEngineConfiguration configuration;
    configuration.role = DeviceRole::viewer;
    configuration.disableNetworkMonitor = false;
    configuration.useCustomAudioDevice = true;
    configuration.disableHostAudioProcessing = false;
    configuration.audioSampleRate = 48000;
    configuration.audioInputChannels = 2;
    configuration.audioOutputChannels = 2;
    configuration.preferredVideoCodec = "H264";
    configuration.enableAudio = true;
    configuration.enableVideo = true;
    return configuration;
}

// An already finished task for inbox work that completes synchronously: postOrdered gets callables
// that return a Task.
Task<> noWork() {
    co_return;
}

}  // namespace

// Each callback only queues work in the controller's inbox, so session state is never touched from
// inside the engine's own call. The box is held weakly, so the engine's callbacks don't keep it
// alive. The session id is copied in, which lets a handler tell an event of an ended session from
// one of the current session.
void KXViewerSessionController::wireEngineCallbacks(const std::shared_ptr<WebRTCEngine>& engine,
                                                    const std::string& sessionId) {
    std::weak_ptr<ActorBox<KXViewerSessionController>> box = box_;
    engine->callbacks().setOnDataChannelOpen([box, sessionId](const std::string& label) {
        if (auto alive = box.lock())
            postOrdered(alive, [sessionId, label](KXViewerSessionController& self) {
                self.handleDataChannelOpen(label, sessionId);
                return noWork();
            });
    });
    // Label and bytes are copied into the queued work because the references end with the
    // callback, while the work may run later. This handler returns a task of its own, so messages
    // need no noWork.
    engine->callbacks().setOnDataChannelMessage(
        [box, sessionId](const std::string& label, const std::vector<std::uint8_t>& bytes,
                         bool isBinary) {
            if (auto alive = box.lock())
                postOrdered(
                    alive, [sessionId, label, bytes, isBinary](KXViewerSessionController& self) {
                        return self.handleDataChannelMessage(label, bytes, isBinary, sessionId);
                    });
        });
    engine->callbacks().setOnRemoteVideoFrame([box, sessionId](const WebRTCVideoFrameInfo&) {
        if (auto alive = box.lock())
            postOrdered(alive, [sessionId](KXViewerSessionController& self) {
                self.handleRemoteVideoFrame(sessionId);
                return noWork();
            });
    });
}

// Turns an accepted connect into the active session. The order matters: build engine and bridge,
// start the path manager, fill activeSession_, clear the pending state, then send net.info, replay
// early messages and send the offer. From the first co_await after the session exists, any step
// may find it ended, so it is looked up again by id.
Task<> KXViewerSessionController::setUpSession(std::shared_ptr<PendingConnect> pc,
                                               ConnectAcceptMessage accept, SessionKeys keys,
                                               LocalProbeContext context) {
    const std::string sessionId = pc->sessionId;
    const PairedHostRecord host = pc->host;
    std::shared_ptr<LoopbackBridge> bridge;
    std::shared_ptr<WebRTCEngine> engine;
    try {
        // A null result and an exception end in the same branch below. If makeEngine throws, the
        // bridge already exists and has to be stopped there.
        bridge = deps_.makeBridge();
        if (bridge && deps_.engineFactory)
            engine = deps_.engineFactory->makeEngine(viewerEngineConfiguration());
    } catch (const std::exception&) {
        engine.reset();
    }
    if (!bridge || !engine) {
        // No session has taken over the sockets yet, so they are closed here. The cancel to the
        // host is spawned, not awaited, so a slow send doesn't hold up the failure report.
        if (bridge) bridge->stop();
        context.closeAll();
        spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                      "viewer connect cancel");
        co_await failConnect(sessionId, SessionEndReason::internal, pc->startMs);
        co_return;
    }
    // Audio state, frame handler and renderer are set before the offer is created, so they are in
    // place before remote media can arrive. A renderer attached before this session existed is
    // carried over here.
    engine->setLocalAudioEnabled(false);
    engine->callbacks().setOnRemoteVideoRTCFrame(videoFrameHandler_);
    if (attachedRenderer_) engine->addRemoteVideoRenderer(attachedRenderer_);

    std::shared_ptr<PathManager> pathManager =
        deps_.makePathManager(DeviceRole::viewer, keys, deps_.monotonicNowMs);
    // Bridge and path manager feed each other. With weak pointers in both directions neither keeps
    // the other alive, and bytes that arrive after one of them is gone are dropped.
    std::weak_ptr<PathManager> weakManager = pathManager;
    std::weak_ptr<LoopbackBridge> weakBridge = bridge;
    bridge->start([weakManager](std::vector<std::uint8_t> bytes) {
        if (auto manager = weakManager.lock()) manager->sendDataPayload(bytes);
    });
    auto onData = [weakBridge](std::vector<std::uint8_t> bytes) {
        if (auto alive = weakBridge.lock()) alive->sendToWebRTC(bytes);
    };
    // Events carry the session id they belong to, and keep their order through the inbox.
    std::weak_ptr<ActorBox<KXViewerSessionController>> box = box_;
    auto onEvent = [box, sessionId](const PathManagerEvent& event) {
        if (auto alive = box.lock())
            postOrdered(alive, [sessionId, event](KXViewerSessionController& self) {
                return self.handlePathManagerEvent(sessionId, event);
            });
    };
    // Both variants get the same two handlers. No co_await lies between here and the filling of
    // activeSession_, so other work of this actor can't run in between and find the path manager
    // started without a session.
    if (config_.pathManagerThreads)
        pathManager->start(onData, onEvent);
    else
        pathManager->startDriven(onData, onEvent);

    const std::shared_ptr<CustomAudioDevice> audioDevice = engine->customAudioDevice();
    // The sockets move from the context into the session, which owns them from now on. The
    // interface name is copied, as the log line below still reads it from the context. Sealed
    // channel and path manager work with the same keys.
    activeSession_.emplace(ActiveViewerSession{
        .sessionId = sessionId,
        .host = host,
        .startTimeMs = pc->startMs,
        .keys = keys,
        .grants = accept.grants,
        .sealed = std::make_shared<SealedChannel>(sessionId, DeviceRole::viewer, deviceId_,
                                                  host.deviceId, keys),
        .interfaceName = context.interfaceName,
        .primarySocket = std::move(context.primarySocket),
        .lanSocket = std::move(context.lanSocket),
        .ipv6Socket = std::move(context.ipv6Socket),
        .stunDescriptors = context.stunDescriptors,
        .pathManager = pathManager,
        .bridge = bridge,
        .webrtc = engine,
        .localNetInfo = context.netInfo,
    });
    directMicIngress_->set(audioDevice, false);
    directPlayoutBridge_->set(audioDevice);
    // The pending state is cleared only once activeSession_ is filled, with no suspension in
    // between. After this a late accept or reject no longer matches a pending host, and a
    // peerOffline error is reported as an event of the session.
    pendingSessionId_.reset();
    pendingConnect_.reset();
    wireEngineCallbacks(engine, sessionId);

    const NetInfoBody& info = activeSession_->localNetInfo;
    log("viewer net_info_ready iface=" + context.interfaceName.value_or("none") + " lanCount=" +
        std::to_string(info.lan.size()) + " v6Count=" + std::to_string(info.ipv6.size()) +
        " nat=" + std::string(wireString(info.mapping.kind)) +
        " spread=" + std::to_string(info.mapping.portSpread) +
        " egress=" + redactedAddressList(info.mapping.egressIps) +
        " vpn=" + (info.iface.vpnActive ? "true" : "false"));

    // Our net.info goes out before the host's early messages are replayed: a replayed net.info
    // starts the path plan, whose punch plan must not reach the host ahead of our report.
    std::vector<BufferedSealed> early;
    // The exchange empties the shared buffer in one step. Envelopes buffered for other session ids
    // are dropped.
    for (auto& entry : std::exchange(bufferedSealedEnvelopes_, {}))
        if (entry.envelope.sessionId == sessionId) early.push_back(std::move(entry));
    // A flag carries the failure out of the handler because C++ allows no co_await inside a catch
    // block.
    bool sent = true;
    try {
        co_await sendSealed(SealedMessage::netInfo(info));
    } catch (const std::exception&) {
        sent = false;
    }
    // The session may have ended or been replaced during the send; then nothing here may touch the
    // new state.
    if (!sessionWithId(sessionId)) co_return;
    if (!sent) {
        co_await disconnect(SessionEndReason::internal, true, true, std::nullopt);
        co_return;
    }
    // A replayed message can itself end the session, so the check is repeated before each one and
    // the remaining messages are dropped.
    for (auto& entry : early) {
        if (!sessionWithId(sessionId)) co_return;
        co_await handleSealedMessage(std::move(entry.envelope), std::move(entry.senderId));
    }
    co_await sendSdpOffer(sessionId);
    // The network changed while we connected: the sockets of the setup may belong to the old
    // one.
    if (networkChangedDuringConnect_ == sessionId && sessionWithId(sessionId)) {
        // Cleared before the task is spawned, so one network change starts one recovery. The
        // recovery runs apart from the setup, which ends without waiting for it.
        networkChangedDuringConnect_.reset();
        spawnTask(
            [](KXViewerSessionController& self) {
                return self.recoverPath(std::nullopt, "network_change");
            },
            "viewer path recovery");
    }
}

// Sends the offer at most once per session. A failure to create it and a failure to send it both
// end in the same disconnect at the bottom.
Task<> KXViewerSessionController::sendSdpOffer(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->sdpOfferSent) co_return;
    // Set before the first suspension: a second call that comes in while createOffer is running
    // sees the flag and returns.
    session->sdpOfferSent = true;
    log("viewer sending_sdp_offer session=" + shortId(sessionId) +
        " path=" + std::string(wireString(session->lastPathKind)));
    std::optional<std::string> offer;
    // An own reference keeps the engine alive through createOffer even if the session is dropped
    // meanwhile. The raw session pointer may dangle after that await and isn't used again.
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    try {
        offer = co_await engine->createOffer();
    } catch (const std::exception&) {
    }
    if (!sessionWithId(sessionId)) co_return;
    bool sent = false;
    if (offer) {
        try {
            co_await sendSealed(SealedMessage::sdpOffer(SDPBody{*offer}));
            sent = true;
        } catch (const std::exception&) {
        }
    }
    if (!sent && sessionWithId(sessionId))
        co_await disconnect(SessionEndReason::internal, true, true, std::nullopt);
}

}  // namespace kx
