// The host side of phase B: plan intake, the punch-ready mailbox and one punch attempt, either
// as the easy side (probes from the borrowed primary socket) or as the hard side (many fresh
// sockets, or fresh STUN samples for a pool NAT). The blocking runs go to workers; every
// session read and write stays on the actor.

#include <algorithm>
#include <cmath>
#include <utility>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "net/HolePunchEngine.hpp"
#include "net/NATClassifier.hpp"
#include "net/PunchAlgorithms.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

// The longest a worker can run: its window (clamped by the engine too), the pool side's name
// resolution before it, and slack for the last cancel poll.
constexpr std::int64_t kWorkerBoundMs =
    static_cast<std::int64_t>(HolePunchEngine::maxRunSeconds * 1000) + 5000;
constexpr std::int64_t kLanSettleMs = 80;
constexpr int kPoolDnsTimeoutMs = 700;
constexpr double kPoolStunWaitSeconds = 1.2;
constexpr double kPoolPauseSeconds = 0.01;

std::string hardSideWord(const PunchPlanBody& plan) {
    return plan.phaseB.hardSide == DeviceRole::host ? "host" : "viewer";
}

bool isHardKind(NatMappingKind kind) {
    return kind == NatMappingKind::hard || kind == NatMappingKind::pool;
}

std::vector<HostPort> samplePorts(const std::vector<StunSample>& samples) {
    std::vector<HostPort> out;
    out.reserve(samples.size());
    for (const StunSample& sample : samples) out.push_back({sample.ip, sample.port});
    return out;
}

// Cancels the worker's `ended` token however the run leaves.
struct WorkerEnd {
    CancelToken ended;
    ~WorkerEnd() { ended.cancel(); }
};

}  // namespace

// What one attempt's run came back with: a hit, or none (no target, no reply in time).
struct KXHostSessionController::PunchRun {
    std::optional<HolePunchEngine::SingleSideHitResult> hit;
};

KXHostSessionController::PunchTiming KXHostSessionController::punchTiming(
    const PunchPlanBody& plan) {
    PunchTiming timing;
    if (const auto timeoutMs = plan.phaseB.timeoutMs) {
        const double seconds = static_cast<double>(std::max<std::int64_t>(*timeoutMs, 2000)) / 1000;
        timing.windowSeconds = std::clamp(seconds, minPunchWindowSeconds, maxPunchWindowSeconds);
        timing.windowMs = static_cast<std::int64_t>(timing.windowSeconds * 1000);
    }
    timing.readyWaitSeconds = std::min(0.65 * timing.windowSeconds, 5.5);
    timing.delayMs = std::clamp(plan.phaseA.durationMs, minPunchDelayMs, maxPunchDelayMs);
    return timing;
}

BlockingWorkers& KXHostSessionController::blockingWorkers() {
    return deps_.probeEnvironment.workers ? *deps_.probeEnvironment.workers
                                          : BlockingWorkers::shared();
}

// ---------------------------------------------------------------- plan intake

void KXHostSessionController::handlePunchPlan(const PunchPlanBody& plan,
                                              const std::string& sessionId) {
    if (plan.phaseB.strategy == PunchStrategy::none) return;
    if (!activeSession_) return;
    ActiveHostSession& session = *activeSession_;
    // A newer plan always stops the older attempt.
    if (session.phaseBCancelFlag) session.phaseBCancelFlag->cancel();
    if (session.phaseBTask) session.phaseBTask->cancel();
    auto flag = std::make_shared<PhaseBCancelFlag>();
    session.phaseBCancelFlag = flag;

    bool parallel = false;
    if (session.sessionId == sessionId && session.peerNetInfo) {
        const NatMappingKind own = session.localNetInfo.mapping.kind;
        const NatMappingKind peer = session.peerNetInfo->mapping.kind;
        parallel = (own == NatMappingKind::easy && isHardKind(peer)) ||
                   (isHardKind(own) && peer == NatMappingKind::easy);
    }
    CancelToken task;
    session.phaseBTask = task;
    spawnCatching(actorExecutor(),
                  phaseBTaskBody(weakSelf(this), plan, flag, sessionId, parallel, task, &timers_),
                  "host phase B");
}

Task<> KXHostSessionController::phaseBTaskBody(std::weak_ptr<KXHostSessionController> weak,
                                               PunchPlanBody plan,
                                               std::shared_ptr<PhaseBCancelFlag> cancelFlag,
                                               std::string sessionId, bool parallel,
                                               CancelToken task, Timers* timers) {
    // Without a parallel start, phase B follows the plan's phase-A duration.
    if (!parallel) co_await sleepFor(*timers, punchTiming(plan).delayMs, task);
    if (task.isCancelled() || cancelFlag->cancelled()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->runHostPunchAttempt(std::move(plan), std::move(cancelFlag), std::move(sessionId),
                                       parallel);
}

// ---------------------------------------------------------------- the attempt

Task<> KXHostSessionController::runHostPunchAttempt(PunchPlanBody plan,
                                                    std::shared_ptr<PhaseBCancelFlag> cancelFlag,
                                                    std::string sessionId, bool parallel) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || session->pathManager->hasVerifiedDirectPath() || cancelFlag->cancelled() ||
        !session->peerNetInfo)
        co_return;
    const PunchTiming timing = punchTiming(plan);
    const std::string head = "host punch_result attempt=" + std::to_string(plan.attempt) +
                             " strategy=" + std::string(wireString(plan.phaseB.strategy)) +
                             " hardSide=" + hardSideWord(plan);
    if (parallel)
        log("host phaseB_parallel_start attempt=" + std::to_string(plan.attempt) + " strategy=" +
            std::string(wireString(plan.phaseB.strategy)) + " hardSide=" + hardSideWord(plan));

    const bool hostIsHard = plan.phaseB.hardSide == DeviceRole::host;
    std::optional<PunchRun> run =
        hostIsHard ? co_await runHostHardSide(plan, cancelFlag, sessionId)
                   : co_await runHostEasySide(plan, cancelFlag, sessionId, parallel);
    if (!run) co_return;  // superseded, cancelled or the session went before the run

    session = sessionWithId(sessionId);
    if (!session || cancelFlag->cancelled()) {
        // The easy side's winner is the session's primary socket and stays open.
        if (hostIsHard && run->hit) run->hit->winningSocket->close();
        co_return;
    }
    if (!run->hit) {
        log(head + " ok=false probes=0 elapsedMs=" + std::to_string(timing.windowMs));
        co_return;
    }
    const HolePunchEngine::SingleSideHitResult& hit = *run->hit;
    log(head + " ok=true probes=" + std::to_string(hit.probesSent) +
        " elapsedMs=" + std::to_string(hit.elapsedMs));
    hit.winningSocket->applyLargeBuffers();
    session->pathManager->addPath("punched-" + std::to_string(plan.attempt), PathKind::direct,
                                  hit.peerAddress.isIPv6 ? IPFamily::ipv6 : IPFamily::ipv4,
                                  hit.winningSocket, hit.peerAddress, false, true);
    session->pathManager->probeBoundPaths(false);
}

Task<std::optional<KXHostSessionController::PunchRun>> KXHostSessionController::runHostEasySide(
    const PunchPlanBody& plan, std::shared_ptr<PhaseBCancelFlag> cancelFlag, std::string sessionId,
    bool parallel) {
    const PunchTiming timing = punchTiming(plan);
    // Without the viewer's notice in time the run goes on with its description alone.
    const std::optional<PunchReadyBody> ready =
        co_await waitForHostPunchReady(sessionId, plan.attempt, timing.readyWaitSeconds);
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || cancelFlag->cancelled()) co_return std::nullopt;
    if (parallel && session->pathManager->hasUnsettledLANPath()) {
        co_await sleepFor(timers_, kLanSettleMs, CancelToken());
        session = sessionWithId(sessionId);
        if (!session) co_return std::nullopt;
    }
    if (session->pathManager->hasVerifiedDirectPath() || cancelFlag->cancelled())
        co_return std::nullopt;

    const NetInfoBody& peer = *session->peerNetInfo;
    const std::int64_t budget = plan.phaseB.maxProbes.value_or(4096);
    std::vector<HostPort> targets;
    if (plan.phaseB.strategy == PunchStrategy::birthday) {
        std::string ip;
        if (peer.primary)
            ip = peer.primary->ip;
        else if (!peer.mapping.egressIps.empty())
            ip = peer.mapping.egressIps.front();
        if (!ip.empty()) {
            std::vector<std::uint16_t> observed;
            for (const StunSample& sample : peer.mapping.samples) observed.push_back(sample.port);
            const auto ports = PunchAlgorithms::candidatePorts(
                observed, budget, plan.phaseB.order == PunchOrder::sweep,
                plan.phaseB.sweepOffset.value_or(0), !plan.phaseB.sweepOffset.has_value());
            for (std::uint16_t port : ports.ports) targets.push_back({ip, port});
        }
    } else {
        const std::vector<HostPort> older = samplePorts(peer.mapping.samples);
        std::vector<HostPort> before, after;
        if (ready && ready->beforeSamples) before = samplePorts(*ready->beforeSamples);
        if (ready && ready->afterSamples) after = samplePorts(*ready->afterSamples);
        targets = before.empty()
                      ? PunchAlgorithms::poolWindows(older, after, {}, budget).candidates
                      : PunchAlgorithms::poolWindows(before, after, older, budget).candidates;
    }
    if (targets.empty()) co_return PunchRun{};

    // One run at a time on the primary socket: an earlier run may still be leaving it. Hard
    // side runs use sockets of their own and are not waited for.
    std::vector<PunchWorker> onPrimary;
    for (const PunchWorker& w : session->punchWorkers)
        if (w.lentSocket && w.lentSocket == session->primarySocket) onPrimary.push_back(w);
    co_await waitForPunchWorkers(std::move(onPrimary));
    session = sessionWithId(sessionId);
    if (!session || cancelFlag->cancelled()) co_return std::nullopt;

    const PunchWorker worker{CancelToken(), session->primarySocket};
    session->punchWorkers.push_back(worker);
    auto manager = session->pathManager;
    auto socket = session->primarySocket;
    const SessionKeys keys = session->keys;
    const double window = timing.windowSeconds;
    auto spray = [manager, socket, targets = std::move(targets), budget, keys, cancelFlag, window,
                  ended = worker.ended] {
        const WorkerEnd end{ended};
        return HolePunchEngine::runBorrowedSingleSocketPunch(
            *manager, socket, targets, budget, keys,
            [cancelFlag] { return cancelFlag->cancelled(); }, window);
    };
    PunchRun run{co_await runBlocking(std::move(spray), "punch-easy", blockingWorkers())};

    // The run has returned the socket: it may be closed now if it was retired meanwhile.
    if ((session = sessionWithId(sessionId))) {
        std::erase_if(session->punchWorkers,
                      [&](const PunchWorker& w) { return w.ended.isCancelled(); });
        const bool retirementPending =
            std::find(session->retiredSockets.begin(), session->retiredSockets.end(), socket) !=
            session->retiredSockets.end();
        if (socket != session->primarySocket && !retirementPending &&
            !isSocketOnLoan(session->punchWorkers, *socket) &&
            !session->pathManager->hasPathOnSocket(*socket))
            closeOffTheIOThread(*session->pathManager, *socket);
    }
    co_return run;
}

Task<std::optional<KXHostSessionController::PunchRun>> KXHostSessionController::runHostHardSide(
    const PunchPlanBody& plan, std::shared_ptr<PhaseBCancelFlag> cancelFlag,
    std::string sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return std::nullopt;
    const NetInfoBody& peer = *session->peerNetInfo;
    if (!peer.primary) co_return PunchRun{};  // nothing opened, no readiness sent

    const PunchTiming timing = punchTiming(plan);
    const std::int64_t socketCount = plan.phaseB.hardSockets.value_or(256);
    const UDPPeerAddress easy{peer.primary->ip, peer.primary->port, false};
    const std::optional<std::string> interfaceName = session->interfaceName;
    const SessionKeys keys = session->keys;
    const double window = timing.windowSeconds;
    const std::int64_t attempt = plan.attempt;
    auto isCancelled = [cancelFlag] { return cancelFlag->cancelled(); };
    // The engine reports from its own thread; the notice is sent from the actor.
    std::weak_ptr<ActorBox<KXHostSessionController>> box = box_;
    const std::string opened =
        " strategy=" + std::string(wireString(plan.phaseB.strategy)) + " openedSockets=";

    const PunchWorker worker{CancelToken(), nullptr};
    session->punchWorkers.push_back(worker);
    std::optional<HolePunchEngine::SingleSideHitResult> hit;
    if (plan.phaseB.strategy == PunchStrategy::birthday) {
        auto onFirstBurst = [box, sessionId, attempt, socketCount, opened](std::int64_t count) {
            if (auto alive = box.lock())
                alive->post([=](KXHostSessionController& self) {
                    self.log("host punch_ready_sent attempt=" + std::to_string(attempt) + opened +
                             std::to_string(count) + "/" + std::to_string(socketCount));
                    self.sendPunchReady(sessionId,
                                        PunchReadyBody{attempt, count, std::nullopt, std::nullopt});
                });
        };
        auto punch = [interfaceName, socketCount, easy, window, keys, isCancelled, onFirstBurst,
                      ended = worker.ended] {
            const WorkerEnd end{ended};
            return HolePunchEngine::runHardSidePunch(interfaceName, socketCount, easy, window, keys,
                                                     isCancelled, onFirstBurst);
        };
        hit = co_await runBlocking(std::move(punch), "punch-hard", blockingWorkers());
    } else {
        std::vector<EndpointDescriptor> descriptors = session->stunDescriptors;
        const auto& extra = NATClassifier::extraSTUNServers();
        descriptors.insert(descriptors.end(), extra.begin(), extra.end());
        auto onSamples = [box, sessionId, attempt, socketCount, opened](
                             std::int64_t count, const std::vector<StunSample>& before,
                             const std::vector<StunSample>& after) {
            if (auto alive = box.lock())
                alive->post([=](KXHostSessionController& self) {
                    self.log("host punch_ready_sent attempt=" + std::to_string(attempt) + opened +
                             std::to_string(count) + "/" + std::to_string(socketCount) +
                             " before=" + std::to_string(before.size()) +
                             " after=" + std::to_string(after.size()));
                    self.sendPunchReady(sessionId, PunchReadyBody{attempt, count, before, after});
                });
        };
        auto punch = [interfaceName, socketCount, easy, descriptors,
                      lookup = deps_.probeEnvironment.lookup, window, keys, isCancelled, onSamples,
                      ended = worker.ended] {
            const WorkerEnd end{ended};
            std::vector<STUNTarget> stunTargets;
            if (lookup)
                stunTargets = NATClassifier::resolveSTUNTargets(descriptors, interfaceName, true,
                                                                kPoolDnsTimeoutMs, lookup);
            return HolePunchEngine::runPoolHardSidePunch(
                interfaceName, socketCount, easy, stunTargets, keys, window, kPoolStunWaitSeconds,
                kPoolPauseSeconds, isCancelled, onSamples);
        };
        hit = co_await runBlocking(std::move(punch), "punch-pool", blockingWorkers());
    }
    if (ActiveHostSession* now = sessionWithId(sessionId))
        std::erase_if(now->punchWorkers,
                      [](const PunchWorker& w) { return w.ended.isCancelled(); });
    co_return PunchRun{std::move(hit)};
}

// A failed send is left alone: the punch runs on until its window ends.
void KXHostSessionController::sendPunchReady(const std::string& sessionId, PunchReadyBody body) {
    if (!sessionWithId(sessionId)) return;
    spawnCatching(
        actorExecutor(),
        [](std::weak_ptr<KXHostSessionController> weak, std::string id,
           PunchReadyBody ready) -> Task<> {
            auto self = weak.lock();
            if (!self || !self->sessionWithId(id)) co_return;
            co_await self->sendSealed(SealedMessage::punchReady(std::move(ready)));
        }(weakSelf(this), sessionId, std::move(body)),
        "host punch ready");
}

// The workers run side by side, so one bound covers them all.
Task<> KXHostSessionController::waitForPunchWorkers(std::vector<PunchWorker> workers) {
    const std::int64_t until = timers_.nowMs() + kWorkerBoundMs;
    for (const PunchWorker& worker : workers) {
        const std::int64_t left = until - timers_.nowMs();
        if (left <= 0) co_return;
        if (!worker.ended.isCancelled()) co_await sleepFor(timers_, left, worker.ended);
    }
}

void KXHostSessionController::closeOffTheIOThread(PathManager& manager, BoundUDPSocket& socket) {
    manager.suspendSocket(socket);
    socket.close();
    manager.resumeSocket(socket);
}

bool KXHostSessionController::isSocketOnLoan(const std::vector<PunchWorker>& workers,
                                             const BoundUDPSocket& socket) {
    return std::any_of(workers.begin(), workers.end(), [&](const PunchWorker& worker) {
        return worker.lentSocket.get() == &socket && !worker.ended.isCancelled();
    });
}

// ---------------------------------------------------------------- the punch-ready mailbox

void KXHostSessionController::deliverPunchReady(ActiveHostSession& session, PunchReadyBody body) {
    const std::int64_t attempt = body.attempt;
    session.punchReadyByAttempt[attempt] = body;
    // Only the latest attempts matter; the oldest notices go.
    while (session.punchReadyByAttempt.size() > maxKeptPunchReadyAttempts) {
        log("host punch_ready_dropped attempt=" +
            std::to_string(session.punchReadyByAttempt.begin()->first));
        session.punchReadyByAttempt.erase(session.punchReadyByAttempt.begin());
    }
    if (session.punchReadyWaiter && session.punchReadyWaitAttempt == attempt) {
        auto waiter = std::move(session.punchReadyWaiter);
        session.punchReadyWaiter.reset();
        waiter->resume(std::move(body));
    }
}

Task<std::optional<PunchReadyBody>> KXHostSessionController::waitForHostPunchReady(
    std::string sessionId, std::int64_t attempt, double timeoutSeconds) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return std::nullopt;
    if (auto found = session->punchReadyByAttempt.find(attempt);
        found != session->punchReadyByAttempt.end())
        co_return found->second;
    // One waiter at a time: the newer wait wins.
    if (session->punchReadyWaiter) {
        auto older = std::move(session->punchReadyWaiter);
        session->punchReadyWaiter.reset();
        older->resume(std::nullopt);
    }
    auto waiter = std::make_shared<OneShot<std::optional<PunchReadyBody>>>();
    session->punchReadyWaiter = waiter;
    session->punchReadyWaitAttempt = attempt;
    const std::uint64_t generation = ++session->punchReadyWaitGeneration;
    const double ms = std::isfinite(timeoutSeconds) ? timeoutSeconds * 1000 : 0;
    const std::int64_t delay =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::min(ms, 86'400'000.0)), 200);
    spawnCatching(actorExecutor(),
                  punchReadyTimer(weakSelf(this), sessionId, attempt, generation, session->cancel,
                                  &timers_, delay),
                  "host punch-ready timer");
    co_return co_await waiter->wait();
}

Task<> KXHostSessionController::punchReadyTimer(std::weak_ptr<KXHostSessionController> weak,
                                                std::string sessionId, std::int64_t attempt,
                                                std::uint64_t generation, CancelToken cancel,
                                                Timers* timers, std::int64_t ms) {
    co_await sleepFor(*timers, ms, cancel);
    if (auto self = weak.lock()) self->expirePunchReadyWait(sessionId, attempt, generation);
}

void KXHostSessionController::expirePunchReadyWait(const std::string& sessionId,
                                                   std::int64_t attempt) {
    if (const ActiveHostSession* session = sessionWithId(sessionId))
        expirePunchReadyWait(sessionId, attempt, session->punchReadyWaitGeneration);
}

void KXHostSessionController::expirePunchReadyWait(const std::string& sessionId,
                                                   std::int64_t attempt, std::uint64_t generation) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || !session->punchReadyWaiter || session->punchReadyWaitAttempt != attempt ||
        session->punchReadyWaitGeneration != generation)
        return;
    auto waiter = std::move(session->punchReadyWaiter);
    session->punchReadyWaiter.reset();
    waiter->resume(std::nullopt);
}

}  // namespace kx
