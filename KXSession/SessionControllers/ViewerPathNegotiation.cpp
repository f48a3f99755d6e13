// The viewer's path plan and the negotiation it starts: phase A probes the local-network and
// direct candidates, phase B punches a hole between the hard and the easy side, and the relay
// phase follows when neither found a path.

#include <algorithm>
#include <cstring>

#include "KXSession/SessionControllers/HostCandidatePaths.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "crypto/KXRandom.hpp"
#include "net/NATClassifier.hpp"
#include "net/PunchAlgorithms.hpp"
#include "net/PunchPlanner.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

constexpr std::int64_t kPhaseATurnMs = 12;
constexpr std::int64_t kProbeRoundMs = 45;
constexpr std::int64_t kLanGraceMs = 100;
constexpr std::int64_t kEasyStartLanGraceMs = 80;

bool isHardKind(NatMappingKind kind) {
    return kind == NatMappingKind::hard || kind == NatMappingKind::pool;
}

// What one negotiation derives from its plan.
struct NegotiationValues {
    std::int64_t phaseAMs = 200;
    std::int64_t windowMs = 14000;
    std::int64_t sockets = 256;
    std::int64_t probes = 4096;
    double readyWaitSeconds = 5.5;
    bool hostIsHard = false;
    bool punches = false;
    bool parallelAllowed = false;
};

NegotiationValues derive(const PunchPlanBody& plan, NatMappingKind viewerKind,
                         NatMappingKind hostKind, bool loopbackOnly) {
    NegotiationValues v;
    v.phaseAMs = std::max<std::int64_t>(plan.phaseA.durationMs, 200);
    v.windowMs = plan.phaseB.timeoutMs ? std::max<std::int64_t>(*plan.phaseB.timeoutMs, 2000)
                                       : 14000;
    v.sockets = plan.phaseB.hardSockets.value_or(256);
    v.probes = plan.phaseB.maxProbes.value_or(4096);
    v.readyWaitSeconds = std::min(0.65 * double(v.windowMs) / 1000.0, 5.5);
    v.hostIsHard = plan.phaseB.hardSide == DeviceRole::host;
    v.punches = plan.phaseB.strategy == PunchStrategy::birthday ||
                plan.phaseB.strategy == PunchStrategy::pool;
    const bool oppositeKinds = (isHardKind(viewerKind) && hostKind == NatMappingKind::easy) ||
                               (viewerKind == NatMappingKind::easy && isHardKind(hostKind));
    v.parallelAllowed = v.punches && oppositeKinds && !loopbackOnly;
    return v;
}

std::vector<HostPort> hostPortsOf(const std::vector<StunSample>& samples) {
    std::vector<HostPort> out;
    out.reserve(samples.size());
    for (const StunSample& sample : samples) out.push_back(HostPort{sample.ip, sample.port});
    return out;
}

}  // namespace

// What the parallel hard-side run leaves for phase A (under the lock, written by the worker) and
// for phase B (on the actor, once the run's value is back).
struct KXViewerSessionController::ParallelHardHitBox {
    std::mutex lock;
    bool done = false;
    std::optional<PunchHit> result;
    // Actor side.
    bool returned = false;
    std::optional<PunchHit> value;
    OneShot<bool> finished;
    bool awaited = false;
};

KXViewerSessionController::PunchRuns KXViewerSessionController::PunchRuns::engine() {
    PunchRuns runs;
    runs.hardSide = [](const std::optional<std::string>& interfaceName, std::int64_t socketCount,
                       const UDPPeerAddress& easyAddress, double timeoutSeconds,
                       const SessionKeys& keys, const ShouldCancel& shouldCancel,
                       const std::function<void(std::int64_t)>& onSocketsReady) {
        return HolePunchEngine::runHardSidePunch(interfaceName, socketCount, easyAddress,
                                                 timeoutSeconds, keys, shouldCancel,
                                                 onSocketsReady);
    };
    runs.poolHardSide = [](const std::optional<std::string>& interfaceName,
                           std::int64_t socketCount, const UDPPeerAddress& easyAddress,
                           const std::vector<STUNTarget>& targets, const SessionKeys& keys,
                           double timeoutSeconds, const ShouldCancel& shouldCancel,
                           const HolePunchEngine::SamplesReady& onSamplesReady) {
        return HolePunchEngine::runPoolHardSidePunch(interfaceName, socketCount, easyAddress,
                                                     targets, keys, timeoutSeconds, 1.2, 0.01,
                                                     shouldCancel, onSamplesReady);
    };
    runs.easySide = [](PunchSocketLender& lender, const std::shared_ptr<BoundUDPSocket>& socket,
                       const std::vector<HostPort>& candidates, std::int64_t maxProbes,
                       const SessionKeys& keys, const ShouldCancel& shouldCancel,
                       double timeoutSeconds) {
        return HolePunchEngine::runBorrowedSingleSocketPunch(lender, socket, candidates, maxProbes,
                                                             keys, shouldCancel, timeoutSeconds);
    };
    return runs;
}

BlockingWorkers& KXViewerSessionController::punchWorkers() const {
    return deps_.punchWorkers ? *deps_.punchWorkers : BlockingWorkers::shared();
}

void KXViewerSessionController::nominate(PathManager& manager, const std::string& pathId) {
    try {
        manager.selectPath(pathId);
    } catch (const std::exception&) {
    }
}

// ---------------------------------------------------------------- socket loans

void KXViewerSessionController::lendSocket(const LocalProbeContext::SocketRef& socket) {
    LentSocket& entry = lentSockets_[socket.get()];
    entry.socket = socket;
    entry.loans += 1;
}

void KXViewerSessionController::returnSocket(const LocalProbeContext::SocketRef& socket) {
    auto it = lentSockets_.find(socket.get());
    if (it == lentSockets_.end()) return;
    if (--it->second.loans > 0) return;
    const bool close = it->second.closeOnReturn;
    lentSockets_.erase(it);
    if (close) socket->close();
}

void KXViewerSessionController::closeWhenFree(const LocalProbeContext::SocketRef& socket) {
    if (!socket) return;
    auto it = lentSockets_.find(socket.get());
    if (it != lentSockets_.end())
        it->second.closeOnReturn = true;
    else
        socket->close();
}

// ---------------------------------------------------------------- candidate paths

void KXViewerSessionController::addViewerCandidatePaths(const NetInfoBody& hostInfo,
                                                        ActiveViewerSession& session,
                                                        std::int64_t attempt) {
    using Socket = HostCandidatePath::Socket;
    NetInfoBody forAttempt = hostInfo;
    forAttempt.attempt = attempt;
    PathManager& manager = *session.pathManager;
    // The active path keeps its verified state: an id of this attempt that names it is not
    // registered again.
    const std::optional<std::string> active = manager.activePathId();
    for (const HostCandidatePath& path :
         hostCandidatePaths(forAttempt, session.lanSocket != nullptr, session.ipv6Socket != nullptr)) {
        if (active && *active == path.id) continue;
        const LocalProbeContext::SocketRef& socket =
            path.socket == Socket::primary ? session.primarySocket
            : path.socket == Socket::lan   ? session.lanSocket
                                           : session.ipv6Socket;
        if (!socket) continue;
        manager.addPath(path.id, path.kind, path.family, socket, path.remote, false, false);
    }
}

// ---------------------------------------------------------------- path plan

Task<> KXViewerSessionController::executePathPlan(std::string sessionId, NetInfoBody hostInfo,
                                                  std::int64_t attempt) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    const NetInfoBody localInfo = session->localNetInfo;
    const RelayUserPolicy policy = session->relayPolicy;
    const std::int64_t nowMs = wallNow();
    std::int64_t cooldownUntilMs = 0;
    if (!localInfo.mapping.egressIps.empty() && !hostInfo.mapping.egressIps.empty()) {
        cooldownUntilMs = cooldownTracker_.cooldownUntil(localInfo.mapping.egressIps.front(),
                                                         hostInfo.mapping.egressIps.front(), nowMs);
        if (cooldownUntilMs > nowMs) emit(viewerevent::CooldownActive{cooldownUntilMs});
    }
    std::uint64_t draw = 0;
    const std::vector<std::uint8_t> random = KXRandom::bytes(8);
    std::memcpy(&draw, random.data(), std::min<std::size_t>(random.size(), sizeof draw));
    const auto sweepOffset = static_cast<std::uint16_t>(static_cast<std::uint32_t>(draw));
    const PunchPlanBody plan =
        PunchPlanner::plan(attempt, localInfo, hostInfo, policy, policy == RelayUserPolicy::automatic,
                           session->preferRelayFirst, cooldownUntilMs, nowMs, sweepOffset);

    try {
        co_await sendSealed(SealedMessage::punchPlan(plan));
    } catch (const std::exception&) {
    }
    session = sessionWithId(sessionId);
    if (!session) co_return;

    log("viewer execute_path_plan attempt=" + std::to_string(attempt) +
        " hostLanCount=" + std::to_string(hostInfo.lan.size()) +
        " hostNat=" + std::string(wireString(hostInfo.mapping.kind)) +
        " localNat=" + std::string(wireString(localInfo.mapping.kind)) +
        " phaseB=" + std::string(wireString(plan.phaseB.strategy)) + " hardSide=" +
        (plan.phaseB.hardSide ? std::string(wireString(*plan.phaseB.hardSide)) : "-") +
        " relay=" + std::string(wireString(plan.relay)));
    addViewerCandidatePaths(hostInfo, *session, attempt);

    if (plan.relay == RelayPlanMode::now) {
        co_await requestRelay(sessionId, "plan_now", std::nullopt);
        session = sessionWithId(sessionId);
        if (!session) co_return;
    }

    if (session->pathTask) {
        session->pathTask->cancel();
        // The replaced negotiation's question goes with it.
        if (relayDecisionSessionId_ == sessionId) resumeRelayQuestion(std::nullopt);
    }
    CancelToken cancel;
    auto flag = std::make_shared<PhaseBCancelFlag>();
    cancel.onCancel([flag] { flag->cancel(); });
    session->pathTask = cancel;
    session->pathCancelFlag = flag;
    const std::uint64_t serial = ++session->pathTaskSerial;
    // Once it has returned, no negotiation runs for the session any more.
    auto task = [](std::weak_ptr<KXViewerSessionController> weak, std::string sessionId,
                   PunchPlanBody plan, NetInfoBody hostInfo, CancelToken cancel,
                   std::shared_ptr<PhaseBCancelFlag> flag, std::uint64_t serial) -> Task<> {
        co_await runViewerPathNegotiation(weak, sessionId, std::move(plan), std::move(hostInfo),
                                          cancel, flag);
        if (auto self = weak.lock())
            if (ActiveViewerSession* session = self->sessionWithId(sessionId);
                session && session->pathTaskSerial == serial)
                session->pathTask.reset();
    };
    spawnCatching(actorExecutor(),
                  task(weakSelf(this), sessionId, plan, std::move(hostInfo), cancel, flag, serial),
                  "viewer path negotiation");
}

// ---------------------------------------------------------------- punch runs

std::vector<HostPort> KXViewerSessionController::easySideCandidates(
    const PunchPlanBody& plan, const NetInfoBody& hostInfo,
    const std::optional<PunchReadyBody>& ready, std::int64_t maxProbes) {
    std::vector<HostPort> candidates;
    if (plan.phaseB.strategy == PunchStrategy::birthday) {
        std::optional<std::string> target;
        if (hostInfo.primary)
            target = hostInfo.primary->ip;
        else if (!hostInfo.mapping.egressIps.empty())
            target = hostInfo.mapping.egressIps.front();
        if (!target) return candidates;
        std::vector<std::uint16_t> observed;
        for (const StunSample& sample : hostInfo.mapping.samples) observed.push_back(sample.port);
        const auto ports = PunchAlgorithms::candidatePorts(
            observed, maxProbes, plan.phaseB.order == PunchOrder::sweep,
            plan.phaseB.sweepOffset.value_or(0), false);
        for (std::uint16_t port : ports.ports) candidates.push_back(HostPort{*target, port});
    } else if (plan.phaseB.strategy == PunchStrategy::pool) {
        std::vector<HostPort> older = hostPortsOf(hostInfo.mapping.samples);
        std::vector<HostPort> before, after;
        if (ready && ready->beforeSamples) before = hostPortsOf(*ready->beforeSamples);
        if (ready && ready->afterSamples) after = hostPortsOf(*ready->afterSamples);
        if (before.empty()) {
            before = std::move(older);
            older.clear();
        }
        candidates = PunchAlgorithms::poolWindows(before, after, older, maxProbes).candidates;
    }
    return candidates;
}

std::function<std::optional<KXViewerSessionController::PunchHit>()>
KXViewerSessionController::makeHardSideRun(const ActiveViewerSession& session,
                                            const PunchPlanBody& plan, const HostPort& hostPrimary,
                                            double windowSeconds,
                                            std::shared_ptr<PhaseBCancelFlag> flag,
                                            const std::string& logTail) {
    const std::int64_t attempt = plan.attempt;
    const std::int64_t sockets = plan.phaseB.hardSockets.value_or(256);
    const UDPPeerAddress easy(hostPrimary.ip, hostPrimary.port, false);
    const std::optional<std::string> interfaceName = session.interfaceName;
    const SessionKeys keys = session.keys;
    const PunchRuns runs = deps_.punchRuns;
    KXSessionDiagnostics* diagnostics = &diagnostics_;
    std::weak_ptr<ActorBox<KXViewerSessionController>> box = box_;
    auto shouldCancel = [flag] { return flag->cancelled(); };
    // Called on the run's thread: a log line, then the sealed notice from the actor.
    auto sendReady = [box, attempt](std::int64_t opened, std::optional<std::vector<StunSample>> before,
                                    std::optional<std::vector<StunSample>> after) {
        auto alive = box.lock();
        if (!alive) return;
        PunchReadyBody body{attempt, opened, std::move(before), std::move(after)};
        alive->post([body = std::move(body)](KXViewerSessionController& self) {
            auto send = [](std::weak_ptr<KXViewerSessionController> weak,
                           PunchReadyBody body) -> Task<> {
                auto self = weak.lock();
                if (!self) co_return;
                try {
                    co_await self->sendSealed(SealedMessage::punchReady(std::move(body)));
                } catch (const std::exception&) {
                }
            };
            spawnCatching(self.actorExecutor(), send(self.weakSelf(&self), body),
                          "viewer punch ready");
        });
    };
    auto appLine = [diagnostics](const std::string& line) {
        diagnostics->log(line + " app=" +
                         std::string(wireString(diagnostics->currentAppLifecycle())));
    };
    const std::string head = "viewer punch_ready_sent attempt=" + std::to_string(attempt);
    if (plan.phaseB.strategy == PunchStrategy::pool) {
        std::vector<EndpointDescriptor> descriptors = session.stunDescriptors;
        for (const auto& extra : NATClassifier::extraSTUNServers()) descriptors.push_back(extra);
        const NATClassifier::HostLookup lookup = deps_.probeEnvironment.lookup;
        return [=]() -> std::optional<PunchHit> {
            const std::vector<STUNTarget> targets =
                lookup ? NATClassifier::resolveSTUNTargets(descriptors, interfaceName, true, 700,
                                                           lookup)
                       : NATClassifier::resolveSTUNTargets(descriptors, interfaceName, true, 700);
            return runs.poolHardSide(
                interfaceName, sockets, easy, targets, keys, windowSeconds, shouldCancel,
                [=](std::int64_t opened, const std::vector<StunSample>& before,
                    const std::vector<StunSample>& after) {
                    appLine(head + " strategy=pool openedSockets=" + std::to_string(opened) + "/" +
                            std::to_string(sockets) + " before=" + std::to_string(before.size()) +
                            " after=" + std::to_string(after.size()) + logTail);
                    sendReady(opened, before, after);
                });
        };
    }
    return [=]() -> std::optional<PunchHit> {
        return runs.hardSide(interfaceName, sockets, easy, windowSeconds, keys, shouldCancel,
                             [=](std::int64_t opened) {
                                 appLine(head + " strategy=birthday openedSockets=" +
                                         std::to_string(opened) + "/" + std::to_string(sockets) +
                                         logTail);
                                 sendReady(opened, std::nullopt, std::nullopt);
                             });
    };
}

Task<> KXViewerSessionController::parallelHardSide(std::weak_ptr<KXViewerSessionController> weak,
                                                   std::function<std::optional<PunchHit>()> run,
                                                   std::shared_ptr<ParallelHardHitBox> box) {
    BlockingWorkers* workers;
    {
        auto self = weak.lock();
        if (!self) co_return;
        workers = &self->punchWorkers();
    }
    std::optional<PunchHit> result = co_await runBlocking(
        [run = std::move(run), box]() {
            std::optional<PunchHit> hit = run();
            std::lock_guard lock(box->lock);
            box->done = true;
            box->result = hit;
            return hit;
        },
        "viewer-punch", *workers);
    box->returned = true;
    box->value = std::move(result);
    if (box->awaited) box->finished.resume(true);
}

// The easy side from the session's primary socket, lent to the run for its length.
Task<std::optional<KXViewerSessionController::PunchHit>> KXViewerSessionController::runEasySide(
    std::string sessionId, std::vector<HostPort> candidates, std::int64_t maxProbes,
    double windowSeconds, std::shared_ptr<PhaseBCancelFlag> flag) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || !session->primarySocket) co_return std::nullopt;
    const LocalProbeContext::SocketRef socket = session->primarySocket;
    std::shared_ptr<PathManager> manager = session->pathManager;
    const SessionKeys keys = session->keys;
    const PunchRuns runs = deps_.punchRuns;
    lendSocket(socket);
    std::weak_ptr<KXViewerSessionController> weak = weakSelf(this);
    std::optional<PunchHit> hit;
    try {
        hit = co_await runBlocking(
            [=]() {
                return runs.easySide(*manager, socket, candidates, maxProbes, keys,
                                     [flag] { return flag->cancelled(); }, windowSeconds);
            },
            "viewer-punch", punchWorkers());
    } catch (const std::exception&) {
    }
    // Only the run's return gives the socket back; a close asked for meanwhile happens now.
    if (auto self = weak.lock()) self->returnSocket(socket);
    co_return hit;
}

// ---------------------------------------------------------------- negotiation

Task<> KXViewerSessionController::runViewerPathNegotiation(
    std::weak_ptr<KXViewerSessionController> weak, std::string sessionId, PunchPlanBody plan,
    NetInfoBody hostInfo, CancelToken cancel, std::shared_ptr<PhaseBCancelFlag> flag) {
    auto self = weak.lock();
    if (!self) co_return;
    ActiveViewerSession* session = self->sessionWithId(sessionId);
    if (!session) co_return;
    const std::shared_ptr<PathManager> manager = session->pathManager;
    const NetInfoBody localInfo = session->localNetInfo;
    Timers* timers = &self->timers_;
    const NegotiationValues v = derive(plan, localInfo.mapping.kind, hostInfo.mapping.kind,
                                       self->config_.loopbackOnlyForTesting);
    const double windowSeconds = double(v.windowMs) / 1000.0;
    const std::string strategy(wireString(plan.phaseB.strategy));
    const std::string attemptText = std::to_string(plan.attempt);

    auto box = std::make_shared<ParallelHardHitBox>();
    bool parallel = false;
    if (v.parallelAllowed && !v.hostIsHard && hostInfo.primary) {
        self->log("viewer phaseB_parallel_start attempt=" + attemptText + " strategy=" + strategy +
                  " hardSide=viewer");
        parallel = true;
        spawnCatching(self->actorExecutor(),
                      parallelHardSide(weak,
                                       self->makeHardSideRun(*session, plan, *hostInfo.primary,
                                                             windowSeconds, flag, " parallel=true"),
                                       box),
                      "viewer parallel hard side");
    }
    const std::int64_t start = self->monoNow();
    const std::int64_t deadline = start + v.phaseAMs;
    std::optional<std::int64_t> lastProbeAt;
    std::optional<std::int64_t> directSeenAt;

    // Phase A.
    while (true) {
        if (!self) self = weak.lock();
        if (!self) {
            flag->cancel();
            co_return;
        }
        const std::int64_t now = self->monoNow();
        if (now >= deadline || cancel.isCancelled()) break;
        session = self->sessionWithId(sessionId);
        if (!session) {
            flag->cancel();
            co_return;
        }
        if (!lastProbeAt || now - *lastProbeAt >= kProbeRoundMs) {
            manager->probeBoundPaths(false);
            lastProbeAt = now;
        }
        if (auto lan = manager->bestVerifiedLANPathId()) {
            flag->cancel();
            self->nominate(*manager, *lan);
            co_return;
        }
        if (auto direct = manager->bestVerifiedDirectPathId()) {
            if (!manager->hasUnsettledLANPath()) {
                flag->cancel();
                self->nominate(*manager, *direct);
                co_return;
            }
            if (!directSeenAt) directSeenAt = now;
            if (now - *directSeenAt >= kLanGraceMs) {
                flag->cancel();
                self->nominate(*manager, manager->bestVerifiedLANPathId().value_or(*direct));
                co_return;
            }
        }
        if (parallel) {
            std::lock_guard lock(box->lock);
            if (box->done && box->result) break;
        }
        if (v.parallelAllowed && v.hostIsHard && session->punchReadyByAttempt.contains(plan.attempt) &&
            !(manager->hasUnsettledLANPath() && now - start < kEasyStartLanGraceMs)) {
            self->log("viewer phaseB_parallel_easy_start attempt=" + attemptText +
                      " waitedMs=" + std::to_string(now - start));
            break;
        }
        self.reset();
        co_await sleepFor(*timers, kPhaseATurnMs, cancel);
    }

    // End of phase A.
    if (auto direct = manager->bestVerifiedDirectPathId()) {
        flag->cancel();
        self->nominate(*manager, *direct);
        co_return;
    }
    if (self->config_.loopbackOnlyForTesting) {
        if (auto best = manager->bestPathId()) {
            flag->cancel();
            self->nominate(*manager, *best);
            co_return;
        }
    }
    if (!v.punches) {
        self.reset();
        co_await runRelayPhase(weak, sessionId, cancel);
        co_return;
    }

    // Phase B.
    std::optional<PunchHit> result;
    if (parallel) {
        self.reset();
        if (!box->returned) {
            box->awaited = true;
            co_await box->finished.wait();
        }
        result = std::move(box->value);
    } else if (!v.hostIsHard) {
        if (hostInfo.primary) {
            auto run = self->makeHardSideRun(*session, plan, *hostInfo.primary, windowSeconds, flag,
                                             "");
            BlockingWorkers& workers = self->punchWorkers();
            self.reset();
            result = co_await runBlocking(std::move(run), "viewer-punch", workers);
        }
    } else {
        if (cancel.isCancelled()) co_return;
        Task<std::optional<PunchReadyBody>> wait =
            self->waitForViewerPunchReady(sessionId, plan.attempt, v.readyWaitSeconds);
        self.reset();
        const std::optional<PunchReadyBody> ready = co_await std::move(wait);
        self = weak.lock();
        if (!self || !self->sessionWithId(sessionId) || cancel.isCancelled()) co_return;
        if (auto direct = manager->bestVerifiedDirectPathId()) {
            self->nominate(*manager, *direct);
            co_return;
        }
        std::vector<HostPort> candidates = easySideCandidates(plan, hostInfo, ready, v.probes);
        if (!candidates.empty()) {
            Task<std::optional<PunchHit>> run = self->runEasySide(
                sessionId, std::move(candidates), v.probes, windowSeconds, flag);
            self.reset();
            result = co_await std::move(run);
        }
    }

    // Result of phase B.
    self = weak.lock();
    if (!self || !self->sessionWithId(sessionId) || cancel.isCancelled()) {
        if (!v.hostIsHard && result && result->winningSocket) result->winningSocket->close();
        co_return;
    }
    const std::string hardSide = v.hostIsHard ? "host" : "viewer";
    if (result) {
        self->log("viewer punch_result attempt=" + attemptText + " strategy=" + strategy +
                  " hardSide=" + hardSide + " ok=true probes=" + std::to_string(result->probesSent) +
                  " elapsedMs=" + std::to_string(result->elapsedMs));
        result->winningSocket->applyLargeBuffers();
        const std::string id = "punched-" + attemptText;
        manager->addPath(id, PathKind::direct,
                         result->peerAddress.isIPv6 ? IPFamily::ipv6 : IPFamily::ipv4,
                         result->winningSocket, result->peerAddress, false, true);
        self->nominate(*manager, id);
        try {
            co_await self->sendSealed(SealedMessage::punchResult(PunchResultBody{
                plan.attempt, strategy, true, result->probesSent, result->elapsedMs}));
        } catch (const std::exception&) {
        }
        co_return;
    }
    self->log("viewer punch_result attempt=" + attemptText + " strategy=" + strategy +
              " hardSide=" + hardSide + " ok=false probes=" + std::to_string(v.probes) +
              " elapsedMs=" + std::to_string(v.windowMs));
    try {
        co_await self->sendSealed(SealedMessage::punchResult(
            PunchResultBody{plan.attempt, strategy, false, v.probes, v.windowMs}));
    } catch (const std::exception&) {
    }
    self = weak.lock();
    if (!self) co_return;
    if (!localInfo.mapping.egressIps.empty() && !hostInfo.mapping.egressIps.empty()) {
        const std::int64_t nowMs = self->wallNow();
        self->cooldownTracker_.recordFailure(localInfo.mapping.egressIps.front(),
                                             hostInfo.mapping.egressIps.front(), nowMs);
        self->emit(viewerevent::CooldownActive{nowMs + PunchCooldownTracker::cooldownMs});
    }
    self.reset();
    co_await runRelayPhase(weak, sessionId, cancel);
}

// ---------------------------------------------------------------- relay phase

Task<> KXViewerSessionController::runRelayPhase(std::weak_ptr<KXViewerSessionController> weak,
                                                std::string sessionId, CancelToken cancel) {
    auto self = weak.lock();
    if (!self) co_return;
    ActiveViewerSession* session = self->sessionWithId(sessionId);
    if (!session || cancel.isCancelled()) co_return;
    const std::shared_ptr<PathManager> manager = session->pathManager;
    if (manager->hasLiveActivePath()) co_return;
    switch (session->relayPolicy) {
        case RelayUserPolicy::directOnly:
            // A recovery's plan leaves the end to the recovery watchdog, at the recovery total.
            if (session->recoveryWatchdogTask) co_return;
            co_await self->disconnect(SessionEndReason::noPath, true, true, std::nullopt);
            co_return;
        case RelayUserPolicy::automatic:
            if (auto relay = manager->standbyRelayPathId()) {
                self->log("viewer phase_c_nominate_bound_relay id=" + *relay);
                self->nominate(*manager, *relay);
                co_return;
            }
            co_await self->requestRelay(sessionId, "phase_c_auto", std::nullopt);
            co_return;
        case RelayUserPolicy::ask:
            break;
    }
    self->emit(viewerevent::RelayDecisionNeeded{25.0, std::nullopt});
    // One question at a time: one still waiting is answered as superseded.
    auto waiter = std::make_shared<OneShot<std::optional<bool>>>();
    self->resumeRelayQuestion(std::nullopt);
    self->relayDecisionWaiter_ = waiter;
    self->relayDecisionSessionId_ = sessionId;
    self.reset();
    const std::optional<bool> answer = co_await waiter->wait();
    self = weak.lock();
    if (!self || !answer || cancel.isCancelled() || !self->sessionWithId(sessionId)) co_return;
    if (!*answer) {
        co_await self->disconnect(SessionEndReason::noPath, true, true, std::nullopt);
        co_return;
    }
    if (auto relay = manager->standbyRelayPathId()) {
        self->nominate(*manager, *relay);
        co_return;
    }
    co_await self->requestRelay(sessionId, "phase_c_approved", std::nullopt);
}

void KXViewerSessionController::respondToRelayDecision(bool allow) {
    // An answer for a session that has ended meanwhile is dropped.
    if (!relayDecisionSessionId_ || !sessionWithId(*relayDecisionSessionId_)) {
        resumeRelayQuestion(std::nullopt);
        return;
    }
    resumeRelayQuestion(allow);
}

void KXViewerSessionController::resumeRelayQuestion(std::optional<bool> answer) {
    relayDecisionSessionId_.reset();
    if (auto waiter = std::exchange(relayDecisionWaiter_, nullptr)) waiter->resume(answer);
}

}  // namespace kx
