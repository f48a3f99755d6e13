// The viewer's connect: the signed request with its handshake timer, the probe run beside the
// wait and released after it, the host's accept or reject, a failure ending the
// connect with its reason, and the cancel of a pending connect.

#include <utility>

#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"
#include "crypto/KXRandom.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

using namespace viewercontroller;

// ---------------------------------------------------------------- connect

void KXViewerSessionController::expireHandshake(std::string sessionId) {
    if (!pendingConnect_ || pendingConnect_->sessionId != sessionId) return;
    // The connect itself clears the pending state when it ends.
    if (pendingConnect_->waiter.isWaiting())
        pendingConnect_->waiter.resume(Rejected{SessionEndReason::timeout, std::nullopt});
}

Task<> KXViewerSessionController::handshakeTimer(std::weak_ptr<KXViewerSessionController> weak,
                                                 std::string sessionId, Timers* timers,
                                                 std::int64_t ms) {
    CancelToken done;
    {
        auto self = weak.lock();
        if (!self || !self->pendingConnect_ || self->pendingConnect_->sessionId != sessionId)
            co_return;
        done = self->pendingConnect_->done;
    }
    if (!co_await sleepFor(*timers, ms, done)) co_return;
    if (auto self = weak.lock()) self->expireHandshake(sessionId);
}

Task<> KXViewerSessionController::connectProbe(std::shared_ptr<PendingConnect> connect,
                                               bool loopbackOnly,
                                               std::vector<EndpointDescriptor> reflectors,
                                               std::vector<EndpointDescriptor> publicStun,
                                               LocalProbeEnvironment environment) {
    std::optional<LocalProbeContext> context;
    try {
        context = co_await probeLocalNetwork(1, loopbackOnly, std::move(reflectors),
                                             std::move(publicStun), std::move(environment));
    } catch (const std::exception&) {
    }
    if (connect->probeCancelled) {
        if (context) context->closeAll();
        context.reset();
    }
    connect->probe = std::move(context);
    connect->probeFinished = true;
    connect->probeDone.resume(true);
}

// Waits for the probe to finish and closes whatever it opened; the connect goes on meanwhile.
Task<> KXViewerSessionController::releaseProbe(std::shared_ptr<PendingConnect> connect) {
    connect->probeCancelled = true;
    if (!connect->probeFinished) co_await connect->probeDone.wait();
    if (connect->probe) connect->probe->closeAll();
    connect->probe.reset();
}

Task<> KXViewerSessionController::failConnect(std::string sessionId, SessionEndReason reason,
                                              std::int64_t sinceMs) {
    if (pendingSessionId_ != sessionId) co_return;  // superseded: the newer connect reports
    pendingSessionId_.reset();
    if (pendingConnect_ && pendingConnect_->sessionId == sessionId) {
        pendingConnect_->done.cancel();
        pendingConnect_.reset();
    }
    setPhase(ViewerSessionPhase::ended(reason), sinceMs);
    emit(viewerevent::Ended{reason});
}

Task<> KXViewerSessionController::connect(PairedHostRecord host, ConnectPurpose purpose,
                                          RelayUserPolicy relayPolicy, bool preferRelayFirst,
                                          bool forceTakeover, double requestTimeoutSeconds) {
    // A connect still waiting is superseded: its waiter ends, it cleans up without events,
    // and its host hears that it is cancelled.
    std::optional<std::pair<std::string, std::string>> superseded;
    if (pendingSessionId_ && pendingHost_)
        superseded.emplace(pendingHost_->deviceId, *pendingSessionId_);
    if (auto old = std::exchange(pendingConnect_, nullptr)) {
        old->done.cancel();
        old->waiter.resume(Rejected{SessionEndReason::viewerClosed, std::nullopt});
    }

    auto pc = std::make_shared<PendingConnect>();
    pc->sessionId = KXRandom::hexID();
    pc->host = host;
    pc->startMs = wallNow();
    const std::string sessionId = pc->sessionId;
    const std::int64_t startMs = pc->startMs;
    pendingConnect_ = pc;
    pendingHost_ = host;
    pendingSessionId_ = sessionId;
    pendingStartMs_ = startMs;
    pendingEPubV_ = pc->keyPair.publicKeyBytes();
    bufferedHandshakeOutcome_.reset();
    bufferedSealedEnvelopes_.clear();
    auto stillPending = [this, pc] { return pendingConnect_ == pc; };

    if (superseded) co_await sendConnectCancel(superseded->first, superseded->second);
    if (!stillPending()) co_return;
    co_await disconnect(SessionEndReason::viewerClosed, false, true, std::nullopt);
    if (!stillPending()) co_return;
    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::requesting), startMs);

    std::optional<PeerPayload> request;
    try {
        request.emplace(SessionHandshakeCrypto::makeConnectRequest(
            deps_.identity, sessionId, host.deviceId, pc->keyPair.publicKeyBytes(), startMs,
            purpose, forceTakeover ? std::optional<bool>(true) : std::nullopt));
    } catch (const std::exception&) {
    }
    if (!request) {
        co_await failConnect(sessionId, SessionEndReason::internal, startMs);
        co_return;
    }
    pc->sendingRequest = true;
    std::optional<std::string> envelopeId = co_await sendPeerPayload(host.deviceId, *request);
    pc->sendingRequest = false;
    if (!stillPending()) co_return;
    if (!envelopeId) {
        co_await failConnect(sessionId, SessionEndReason::internal, startMs);
        co_return;
    }
    pc->requestEnvelopeId = envelopeId;
    for (const auto& [re, code] : std::exchange(pc->earlyErrors, {}))
        if (re == *envelopeId) co_await handleError(WSErrorBody{code, {}, {}}, re);

    std::optional<LocalProbeContext> cached = takeCachedPreprobe();
    lastConnectUsedPreprobe_ = cached.has_value();
    if (cached) {
        pc->probe = std::move(cached);
        pc->probeFinished = true;
    } else {
        auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
        spawnCatching(actorExecutor(),
                      connectProbe(pc, config_.loopbackOnlyForTesting, std::move(reflectors),
                                   std::move(publicStun), deps_.probeEnvironment),
                      "viewer connect probe");
        if (!stillPending()) {
            co_await releaseProbe(pc);
            co_return;
        }
    }
    if (host.confirmEachTime)
        setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::awaitingApproval), startMs);

    HandshakeOutcome outcome;
    if (bufferedHandshakeOutcome_) {
        outcome = std::move(*bufferedHandshakeOutcome_);
        bufferedHandshakeOutcome_.reset();
    } else {
        spawnCatching(
            actorExecutor(),
            handshakeTimer(weakSelf(this), sessionId, &timers_, secondsToMs(requestTimeoutSeconds)),
            "viewer handshake timer");
        outcome = co_await pc->waiter.wait();
    }
    pc->done.cancel();
    if (!stillPending()) {
        co_await releaseProbe(pc);
        co_return;
    }

    if (const auto* rejected = std::get_if<Rejected>(&outcome)) {
        spawnCatching(actorExecutor(), releaseProbe(pc), "viewer probe release");
        // The host has not answered (a time-out, a refused request): it must not keep an
        // approval or a setup for this id.
        if (rejected->reason == SessionEndReason::timeout ||
            rejected->reason == SessionEndReason::internal)
            spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                          "viewer connect cancel");
        if (rejected->reason == SessionEndReason::busy)
            emit(viewerevent::HostBusy{rejected->activePeerName});
        co_await failConnect(sessionId, rejected->reason, startMs);
        co_return;
    }
    if (std::holds_alternative<PeerOffline>(outcome)) {
        spawnCatching(actorExecutor(), releaseProbe(pc), "viewer probe release");
        emit(viewerevent::HostOffline{});
        co_await failConnect(sessionId, SessionEndReason::timeout, startMs);
        co_return;
    }

    const ConnectAcceptMessage accept = std::get<Accepted>(outcome).accept;
    std::optional<SessionKeys> keys;
    try {
        const std::vector<std::uint8_t> ePubH = SessionHandshakeCrypto::verifyConnectAccept(
            accept, sessionId, host.deviceId, host.publicKeyX963.bytes, deviceId_,
            pc->keyPair.publicKeyBytes());
        keys = pc->keyPair.deriveSessionKeys(ePubH, sessionId, deviceId_, host.deviceId,
                                             pc->keyPair.publicKeyBytes(), ePubH, accept.grants);
    } catch (const std::exception&) {
    }
    if (!keys) {
        co_await releaseProbe(pc);
        if (!stillPending()) co_return;
        spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                      "viewer connect cancel");
        co_await failConnect(sessionId, SessionEndReason::denied, startMs);
        co_return;
    }
    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::negotiating), startMs);
    if (!pc->probeFinished) co_await pc->probeDone.wait();
    std::optional<LocalProbeContext> context = std::move(pc->probe);
    pc->probe.reset();
    if (!stillPending()) co_return;  // the context closes itself
    if (!context) {
        spawnCatching(actorExecutor(), sendConnectCancel(host.deviceId, sessionId),
                      "viewer connect cancel");
        co_await failConnect(sessionId, SessionEndReason::internal, startMs);
        co_return;
    }
    co_await setUpSession(pc, accept, *keys, std::move(*context));
    (void)relayPolicy;
    (void)preferRelayFirst;
    if (activeSession_ && activeSession_->sessionId == sessionId) {
        activeSession_->relayPolicy = relayPolicy;
        activeSession_->preferRelayFirst = preferRelayFirst;
    }
}

Task<> KXViewerSessionController::cancel() {
    clearCachedPreprobe();
    if (pendingSessionId_ && pendingHost_) {
        const std::string sessionId = *pendingSessionId_;
        const std::string hostId = pendingHost_->deviceId;
        pendingSessionId_.reset();
        // The waiting connect finds itself superseded and ends without events: the one end
        // report of this connect is the one below.
        if (auto pc = std::exchange(pendingConnect_, nullptr)) {
            pc->done.cancel();
            pc->waiter.resume(Rejected{SessionEndReason::viewerClosed, std::nullopt});
        }
        co_await sendConnectCancel(hostId, sessionId);
    }
    co_await disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt);
}

}  // namespace kx
