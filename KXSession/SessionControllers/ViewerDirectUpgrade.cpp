// The viewer's direct-path upgrade while a session runs over a relay: a loop probes the
// non-relay candidates and nominates the first that answers steadily; on a back-off schedule
// (and after a network change) the viewer probes its network afresh and sends the host a new
// description, which the host answers with its own and an upgrade punch follows.
//
// Due dates and the loop's elapsed time are on the monotonic clock. A candidate that keeps
// answering without becoming steady is probed quickly for at most 10 s, then at the usual
// interval again. Answers to a tick's probes are looked for one warming tick later, so a path
// that answers again is nominated about a second after its first answer.

#include <cstring>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "crypto/KXRandom.hpp"
#include "net/PunchPlanner.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

constexpr std::int64_t kBackgroundTickMs = 1000;
constexpr std::int64_t kWarmingTickMs = 250;

}  // namespace

void KXViewerSessionController::startDirectUpgradeLoop(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->directUpgradeTask) return;
    const std::vector<double>& backoffs = config_.directUpgradePhaseBBackoffsSeconds;
    session->directUpgradeBackoffIndex = 0;
    session->directUpgradeNextPhaseBAt =
        monoNow() + static_cast<std::int64_t>(std::min(backoffs.front(), 86400.0) * 1000);
    session->directUpgradeWarmingSinceMs.reset();
    CancelToken token;
    session->cancel.onCancel([token] { token.cancel(); });
    session->directUpgradeTask = token;
    spawnCatching(actorExecutor(), directUpgradeLoop(weakSelf(this), sessionId, token, &timers_),
                  "viewer direct upgrade");
    log("viewer direct_upgrade_loop_started probeIntervalMs=" +
        std::to_string(static_cast<std::int64_t>(
            std::max(200.0, config_.directUpgradeProbeIntervalSeconds * 1000))) +
        " firstPhaseBSec=" + std::to_string(static_cast<std::int64_t>(backoffs.front())));
}

void KXViewerSessionController::stopDirectUpgradeLoop(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) return;
    if (session->directUpgradeTask) session->directUpgradeTask->cancel();
    session->directUpgradeTask.reset();
    session->isRunningDirectUpgradePhaseB = false;
}

Task<> KXViewerSessionController::directUpgradeLoop(std::weak_ptr<KXViewerSessionController> weak,
                                                    std::string sessionId, CancelToken cancel,
                                                    Timers* timers) {
    std::int64_t startedAt;
    {
        auto self = weak.lock();
        if (!self) co_return;
        startedAt = self->monoNow();
    }
    while (!cancel.isCancelled()) {
        std::optional<std::int64_t> next;
        {
            auto self = weak.lock();
            if (!self) co_return;
            next = co_await self->runDirectUpgradeProbe(sessionId, startedAt);
        }
        if (!next || cancel.isCancelled()) co_return;
        // A tick's probes are answered within a round trip, but the tick looked for answers
        // before they came and the next one would find them too old to count as a steady run.
        // So one warming tick after the probes the loop looks again, and warms up at once when
        // a candidate has begun to answer; the probes themselves keep their interval.
        std::int64_t rest = *next;
        if (rest > kWarmingTickMs) {
            co_await sleepFor(*timers, kWarmingTickMs, cancel);
            rest -= kWarmingTickMs;
            auto self = weak.lock();
            if (!self || cancel.isCancelled()) co_return;
            if (self->upgradeCandidateBeganAnswering(sessionId)) continue;
        }
        co_await sleepFor(*timers, rest, cancel);
    }
}

bool KXViewerSessionController::upgradeCandidateBeganAnswering(const std::string& sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || !onRelay(*session)) return false;
    if (diagnostics_.currentAppLifecycle() == KXAppLifecycleState::background) return false;
    // A candidate already warmed up for the longest allowed stays at the usual interval.
    return !session->directUpgradeWarmingSinceMs &&
           session->pathManager->hasDirectUpgradeCandidate();
}

Task<std::optional<std::int64_t>> KXViewerSessionController::runDirectUpgradeProbe(
    std::string sessionId, std::int64_t loopStartedAtMs) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return std::nullopt;
    PathManager& manager = *session->pathManager;
    if (!onRelay(*session)) {
        session->directUpgradeTask.reset();
        co_return std::nullopt;
    }
    if (diagnostics_.currentAppLifecycle() == KXAppLifecycleState::background) co_return kBackgroundTickMs;
    const std::int64_t now = monoNow();
    if (auto id = manager.directUpgradeCandidatePathId(1000, 2)) {
        PathKind kind = PathKind::direct;
        for (const PathMetrics& metrics : manager.metrics())
            if (metrics.pathId == *id) kind = metrics.kind;
        diagnostics_.log("viewer direct_upgrade attempt=" + std::to_string(session->currentAttempt) +
                         " strategy=probe ok=true from=relay to=" + std::string(wireString(kind)) +
                         " elapsedMs=" + std::to_string(now - loopStartedAtMs) + " app=" +
                         std::string(wireString(diagnostics_.currentAppLifecycle())) +
                         " detail=id=" + *id);
        session->directUpgradeTask.reset();
        nominate(manager, *id);
        co_return std::nullopt;
    }
    manager.probeAllPaths();
    if (manager.hasDirectUpgradeCandidate()) {
        if (!session->directUpgradeWarmingSinceMs) session->directUpgradeWarmingSinceMs = now;
        if (now - *session->directUpgradeWarmingSinceMs < directUpgradeWarmingCapMs)
            co_return kWarmingTickMs;
    } else {
        session->directUpgradeWarmingSinceMs.reset();
    }
    const std::vector<double>& backoffs = config_.directUpgradePhaseBBackoffsSeconds;
    if (!session->isRunningDirectUpgradePhaseB && session->directUpgradeNextPhaseBAt &&
        now >= *session->directUpgradeNextPhaseBAt) {
        const std::int64_t old = session->directUpgradeBackoffIndex;
        const std::int64_t next =
            std::min<std::int64_t>(old + 1, static_cast<std::int64_t>(backoffs.size()) - 1);
        session->directUpgradeBackoffIndex = next;
        session->directUpgradeNextPhaseBAt =
            now + static_cast<std::int64_t>(std::min(backoffs[next], 86400.0) * 1000);
        co_await directUpgradeReprobe(sessionId, "backoff_" + std::to_string(old));
    }
    co_return static_cast<std::int64_t>(
        std::max(200.0, config_.directUpgradeProbeIntervalSeconds * 1000));
}

Task<> KXViewerSessionController::reprobeAfterNetworkChange(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    session->directUpgradeBackoffIndex = 0;
    session->directUpgradeNextPhaseBAt =
        monoNow() +
        static_cast<std::int64_t>(
            std::min(config_.directUpgradePhaseBBackoffsSeconds.front(), 86400.0) * 1000);
    co_await directUpgradeReprobe(sessionId, "network_change");
}

Task<> KXViewerSessionController::triggerReprobeForTesting() {
    if (!activeSession_) co_return;
    co_await directUpgradeReprobe(activeSession_->sessionId, "test_reprobe");
}

Task<> KXViewerSessionController::directUpgradeReprobe(std::string sessionId, std::string reason) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || !onRelay(*session) || session->isRunningDirectUpgradePhaseB) co_return;
    const std::int64_t attempt = session->currentAttempt + 1;
    std::optional<std::vector<LocalProbeContext::SocketRef>> old =
        co_await reprobeSessionNetwork(sessionId, attempt, true);
    if (!old) co_return;
    retireSockets(std::move(*old), sessionId);
    session = sessionWithId(sessionId);
    const NetInfoBody info = session->localNetInfo;
    log("viewer direct_upgrade_reprobe attempt=" + std::to_string(attempt) + " reason=" + reason +
        " nat=" + std::string(wireString(info.mapping.kind)) +
        " v6Count=" + std::to_string(info.ipv6.size()));
    try {
        co_await sendSealed(SealedMessage::netInfo(info));
    } catch (const std::exception&) {
    }
    session = sessionWithId(sessionId);
    if (!session || !session->hostNetInfo) co_return;
    addViewerCandidatePaths(*session->hostNetInfo, *session, attempt);
    session->pathManager->probeAllPaths();
}

// One upgrade punch for the host's description of the session's current attempt. A hit is
// registered as a candidate; the loop nominates it once it answers steadily.
Task<> KXViewerSessionController::runDirectUpgradePhaseB(std::string sessionId,
                                                         NetInfoBody hostInfo,
                                                         std::int64_t attempt) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || !onRelay(*session) || session->isRunningDirectUpgradePhaseB) co_return;
    const NetInfoBody localInfo = session->localNetInfo;
    const std::int64_t nowMs = wallNow();
    const bool bothEgress =
        !localInfo.mapping.egressIps.empty() && !hostInfo.mapping.egressIps.empty();
    const std::int64_t cooldownUntilMs =
        bothEgress ? cooldownTracker_.cooldownUntil(localInfo.mapping.egressIps.front(),
                                                    hostInfo.mapping.egressIps.front(), nowMs)
                   : 0;
    std::uint64_t draw = 0;
    const std::vector<std::uint8_t> random = KXRandom::bytes(8);
    std::memcpy(&draw, random.data(), std::min<std::size_t>(random.size(), sizeof draw));
    const PunchPlanBody plan = PunchPlanner::plan(
        attempt, localInfo, hostInfo, session->relayPolicy, true, false, cooldownUntilMs, nowMs,
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(draw)));
    const std::string strategy(wireString(plan.phaseB.strategy));
    auto line = [&](const std::string& fields) {
        // The detail follows the application word in these lines.
        const std::size_t detail = fields.find(" detail=");
        diagnostics_.log("viewer direct_upgrade attempt=" + std::to_string(attempt) +
                         fields.substr(0, detail) + " app=" +
                         std::string(wireString(diagnostics_.currentAppLifecycle())) +
                         fields.substr(detail));
    };
    if (plan.phaseB.strategy == PunchStrategy::none) {
        line(std::string(" strategy=phaseB_skipped ok=false from=relay to=relay elapsedMs=0") +
             " detail=" + (cooldownUntilMs > nowMs ? "cooldown" : "strategy_none"));
        co_return;
    }
    session->isRunningDirectUpgradePhaseB = true;
    auto finish = [this, sessionId] {
        if (ActiveViewerSession* current = sessionWithId(sessionId))
            current->isRunningDirectUpgradePhaseB = false;
    };
    const CancelToken sessionCancel = session->cancel;
    auto flag = std::make_shared<PhaseBCancelFlag>();
    sessionCancel.onCancel([flag] { flag->cancel(); });
    try {
        co_await sendSealed(SealedMessage::punchPlan(plan));
    } catch (const std::exception&) {
    }
    const std::int64_t startedAt = monoNow();
    const std::int64_t windowMs = std::max<std::int64_t>(2000, plan.phaseB.timeoutMs.value_or(14000));
    const double windowSeconds = double(windowMs) / 1000.0;
    const std::int64_t probes = plan.phaseB.maxProbes.value_or(4096);
    co_await sleepFor(timers_, std::max<std::int64_t>(200, plan.phaseA.durationMs), sessionCancel);
    session = sessionWithId(sessionId);
    if (!session || !onRelay(*session)) co_return finish();

    const bool hostIsHard = plan.phaseB.hardSide == DeviceRole::host;
    std::optional<PunchHit> result;
    if (hostIsHard) {
        std::weak_ptr<KXViewerSessionController> weak = weakSelf(this);
        const std::optional<PunchReadyBody> ready = co_await waitForViewerPunchReady(
            sessionId, plan.attempt, std::min(0.65 * windowSeconds, 5.5));
        if (!sessionWithId(sessionId)) co_return finish();
        std::vector<HostPort> candidates = easySideCandidates(plan, hostInfo, ready, probes);
        if (!candidates.empty())
            result = co_await runEasySide(sessionId, std::move(candidates), probes, windowSeconds,
                                          flag);
    } else if (hostInfo.primary) {
        auto run = makeHardSideRun(*session, plan, *hostInfo.primary, windowSeconds, flag,
                                   " upgrade=true");
        result = co_await runBlocking(std::move(run), "viewer-punch", punchWorkers());
    }
    const std::int64_t elapsedMs = monoNow() - startedAt;
    session = sessionWithId(sessionId);
    if (!session) {
        if (!hostIsHard && result && result->winningSocket) result->winningSocket->close();
        co_return;
    }
    if (result) {
        result->winningSocket->applyLargeBuffers();
        PathManager& manager = *session->pathManager;
        manager.addPath("punched-" + std::to_string(plan.attempt), PathKind::direct,
                        result->peerAddress.isIPv6 ? IPFamily::ipv6 : IPFamily::ipv4,
                        result->winningSocket, result->peerAddress, false, true);
        manager.probeAllPaths();
        line(" strategy=" + strategy + " ok=true from=relay to=direct elapsedMs=" +
             std::to_string(elapsedMs) + " detail=probes=" + std::to_string(result->probesSent));
    } else {
        if (bothEgress)
            cooldownTracker_.recordFailure(localInfo.mapping.egressIps.front(),
                                           hostInfo.mapping.egressIps.front(), wallNow());
        line(" strategy=" + strategy + " ok=false from=relay to=relay elapsedMs=" +
             std::to_string(elapsedMs) + " detail=timeout_cooldown_120s");
    }
    finish();
}

}  // namespace kx
