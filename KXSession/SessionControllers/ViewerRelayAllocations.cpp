// The viewer's relay allocations: grants (a renewal of the allocation in use, or a new one
// whose relay paths are registered as standby), the fallback paths of endpoints that did not
// bind through the session's interface, renewals before expiry, and fresh requests. A fresh
// request goes out once while none is outstanding; a failed send is retried every 2 s and a
// request the server leaves unanswered is asked again after 10 s, so no session can stay
// marked as waiting for a relay that never comes. Also the relay events of the path manager.

#include <algorithm>
#include <limits>
#include <string>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/PeerListCaps.hpp"
#include "runtime/SaturatingArithmetic.hpp"

namespace kx {

namespace {

std::string shortId(const std::string& sessionId) {
    return sessionId.substr(0, 8);
}

}  // namespace

// ---------------------------------------------------------------- timing

KXViewerSessionController::RelayRenewTiming KXViewerSessionController::relayRenewTiming(
    std::int64_t expiresAtMs, std::int64_t nowMs) {
    const std::int64_t ttl = saturatingSub(expiresAtMs, nowMs);
    if (ttl > 3600000) return {3600000, 2880000};
    if (ttl >= 2000) return {ttl, std::max<std::int64_t>(800, ttl * 8 / 10)};
    if (ttl > 1500) return {2000, std::max<std::int64_t>(800, ttl * 8 / 10)};
    return {2000, 200};
}

std::int64_t KXViewerSessionController::relayRenewReplyWaitMs(std::int64_t ttlMs) {
    return std::clamp<std::int64_t>(ttlMs / 100 * 15 + ttlMs % 100 * 15 / 100, 1000, 5000);
}

Task<std::int64_t> KXViewerSessionController::serverNowMs() {
    std::optional<std::int64_t> estimate;
    try {
        estimate = co_await deps_.transport->estimatedServerTimeMs();
    } catch (const std::exception&) {
    }
    if (!estimate) estimate = localServerClock_.estimatedServerTimeMs(monoNow());
    co_return estimate.value_or(wallNow());
}

// ---------------------------------------------------------------- grants

Task<> KXViewerSessionController::handleRelayGranted(RelayGrantedBody body) {
    ActiveViewerSession* session = sessionWithId(body.sessionId);
    if (!session || body.endpoints.empty()) co_return;
    std::vector<std::uint8_t> token;
    try {
        token = Base64URL::decode(body.token);
    } catch (const std::exception&) {
        co_return;
    }
    const std::string sessionId = session->sessionId;
    const std::uint64_t alloc = body.allocationId;
    if (session->relayPolicy == RelayUserPolicy::directOnly) {
        // Nothing of this session may use it; the server gets it back at once.
        log("viewer relay_grant_ignored alloc=" + std::to_string(alloc) + " reason=direct_only");
        if (session->releasedRelayAllocationIds.insert(alloc).second) startRelayReleases({alloc});
        co_return;
    }
    if (body.endpoints.size() > maxRelayEndpoints) {
        log("viewer relay_endpoints_capped alloc=" + std::to_string(alloc) +
            " dropped=" + std::to_string(body.endpoints.size() - maxRelayEndpoints));
        body.endpoints.resize(maxRelayEndpoints);
    }
    session->relayRequested = false;
    if (session->relayRenewInFlightAllocationId == alloc || !session->activeRelayAllocationId ||
        session->activeRelayAllocationId != alloc)
        session->relayRenewInFlightAllocationId.reset();
    PathManager& manager = *session->pathManager;
    const int updated = manager.updateRelayToken(alloc, token);

    if (updated > 0) {
        // A renewal that does not move the expiry forward would be renewed again at once:
        // a fresh allocation takes its place instead.
        const bool advances = session->activeRelayAllocationId != alloc ||
                              body.expiresAt > session->activeRelayExpiresAtMs;
        session->activeRelayAllocationId = alloc;
        if (!advances) {
            log("viewer relay_renew_stalled alloc=" + std::to_string(alloc) +
                " expiresAt=" + std::to_string(body.expiresAt));
            co_await requestRelay(sessionId, "renew_stalled_fallback", alloc);
            co_return;
        }
        session->activeRelayExpiresAtMs = body.expiresAt;
        session->relayRenewalSuccessCount += 1;
        log("viewer relay_renew_ok alloc=" + std::to_string(alloc) +
            " paths=" + std::to_string(updated) +
            " renewals=" + std::to_string(session->relayRenewalSuccessCount) +
            " expiresAt=" + std::to_string(body.expiresAt));
        co_await scheduleRelayRenewal(sessionId, alloc, body.expiresAt);
        co_return;
    }

    std::optional<std::uint64_t> releaseNow;
    if (session->activeRelayAllocationId && *session->activeRelayAllocationId != alloc) {
        const std::uint64_t old = *session->activeRelayAllocationId;
        if (auto task = session->relayRenewalTasks.find(old);
            task != session->relayRenewalTasks.end()) {
            task->second.cancel();
            session->relayRenewalTasks.erase(task);
        }
        if (manager.relayAllocationIds().contains(old))
            session->replacedRelayAllocationIds.insert(old);
        else if (session->releasedRelayAllocationIds.insert(old).second)
            releaseNow = old;
    }
    if (session->relayRetryTask) session->relayRetryTask->cancel();
    session->relayRetryTask.reset();
    session->activeRelayAllocationId = alloc;
    session->activeRelayExpiresAtMs = body.expiresAt;
    if (releaseNow) {
        log("viewer relay_replaced_released_immediate oldAlloc=" + std::to_string(*releaseNow) +
            " newAlloc=" + std::to_string(alloc));
        co_await sendSignalingBody(RelayReleaseBody{*releaseNow});
    }
    log("viewer relay_granted alloc=" + std::to_string(alloc) +
        " endpoints=" + std::to_string(body.endpoints.size()) +
        " byteLimit=" + std::to_string(body.byteLimit) +
        " expiresAt=" + std::to_string(body.expiresAt));
    co_await scheduleRelayRenewal(sessionId, alloc, body.expiresAt);
    // The grant's paths only for the session that asked, and only while it still relies on
    // this allocation.
    session = sessionWithId(sessionId);
    if (!session || session->activeRelayAllocationId != alloc) co_return;
    registerRelayPaths(*session, body, token);
}

void KXViewerSessionController::registerRelayPaths(ActiveViewerSession& session,
                                                   const RelayGrantedBody& body,
                                                   const std::vector<std::uint8_t>& token) {
    PathManager& manager = *session.pathManager;
    const std::optional<std::string> active = manager.activePathId();
    std::vector<RelayPathEntry> bound;
    for (std::size_t i = 0; i < body.endpoints.size(); ++i) {
        const RelayEndpoint& endpoint = body.endpoints[i];
        const bool ipv6 = endpoint.family == IPFamily::ipv6;
        const std::optional<std::string> interfaceName =
            isLocalAddressLiteral(endpoint.ip) ? std::nullopt : session.interfaceName;
        std::shared_ptr<BoundUDPSocket> socket;
        try {
            socket = std::make_shared<BoundUDPSocket>(interfaceName, ipv6, std::nullopt, 0, true,
                                                      true);
        } catch (const std::exception&) {
            try {
                socket = std::make_shared<BoundUDPSocket>(std::nullopt, ipv6, std::nullopt, 0,
                                                          true, true);
            } catch (const std::exception&) {
                continue;
            }
        }
        const std::string id = body.endpoints.size() == 1
                                   ? "relay-" + std::to_string(body.allocationId)
                                   : "relay-" + std::to_string(body.allocationId) + "-" +
                                         std::to_string(i);
        if (active && *active == id) continue;  // the active path is never replaced unverified
        manager.addRelayPath(id, endpoint.family, socket,
                             UDPPeerAddress(endpoint.ip, endpoint.port, ipv6), body.allocationId,
                             token, false, true);
        if (interfaceName) bound.push_back({id, endpoint.ip, endpoint.port, endpoint.family, i});
    }
    if (bound.empty()) return;
    if (session.relayFallbackTask) session.relayFallbackTask->cancel();
    const std::string sessionId = session.sessionId;
    session.relayFallbackTask = spawnAfter(
        relayFallbackCheckMs, session.cancel,
        [sessionId, alloc = body.allocationId, token,
         bound = std::move(bound)](KXViewerSessionController& self) -> Task<> {
            self.addRelayFallbackPaths(sessionId, alloc, token, bound);
            co_return;
        },
        "viewer relay fallback");
}

void KXViewerSessionController::addRelayFallbackPaths(std::string sessionId,
                                                      std::uint64_t allocationId,
                                                      std::vector<std::uint8_t> token,
                                                      std::vector<RelayPathEntry> entries) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) return;
    PathManager& manager = *session->pathManager;
    for (const RelayPathEntry& entry : entries) {
        if (manager.isRelayBound(entry.pathId)) continue;
        const bool ipv6 = entry.family == IPFamily::ipv6;
        std::shared_ptr<BoundUDPSocket> socket;
        try {
            socket =
                std::make_shared<BoundUDPSocket>(std::nullopt, ipv6, std::nullopt, 0, true, true);
        } catch (const std::exception&) {
            continue;
        }
        const std::string id =
            "relay-" + std::to_string(allocationId) + "-fb-" + std::to_string(entry.index);
        diagnostics_.log("viewer relay_unbound_fallback alloc=" + std::to_string(allocationId) +
                         " id=" + id);
        manager.addRelayPath(id, entry.family, socket, UDPPeerAddress(entry.ip, entry.port, ipv6),
                             allocationId, token, false, true);
    }
}

// ---------------------------------------------------------------- renewals

Task<> KXViewerSessionController::scheduleRelayRenewal(std::string sessionId,
                                                       std::uint64_t allocationId,
                                                       std::int64_t expiresAtMs) {
    const std::int64_t nowMs = co_await serverNowMs();
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->activeRelayAllocationId != allocationId ||
        session->activeRelayExpiresAtMs != expiresAtMs)
        co_return;
    if (auto task = session->relayRenewalTasks.find(allocationId);
        task != session->relayRenewalTasks.end())
        task->second.cancel();
    const RelayRenewTiming timing = relayRenewTiming(expiresAtMs, nowMs);
    session->lastScheduledRelayRenewDelayMs = timing.delayMs;
    session->relayRenewalTasks[allocationId] = spawnAfter(
        timing.delayMs, session->cancel,
        [sessionId, allocationId, expiresAtMs, ttl = timing.ttlMs](KXViewerSessionController& self) {
            return self.renewRelay(sessionId, allocationId, expiresAtMs, ttl);
        },
        "viewer relay renewal");
}

Task<> KXViewerSessionController::renewRelay(std::string sessionId, std::uint64_t allocationId,
                                             std::int64_t expiresAtMs, std::int64_t ttlMs) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->activeRelayAllocationId != allocationId ||
        session->activeRelayExpiresAtMs != expiresAtMs)
        co_return;
    session->relayRenewInFlightAllocationId = allocationId;
    session->relayRequested = true;
    PathManager& manager = *session->pathManager;
    const std::optional<PathKind> kind =
        manager.hasLiveActivePath() ? manager.activePathKind() : std::nullopt;
    log("viewer relay_renew_request alloc=" + std::to_string(allocationId) +
        " ttlMs=" + std::to_string(ttlMs) +
        " activeKind=" + (kind ? std::string(wireString(*kind)) : "none"));
    // The wait for the grant is a timer of its own; a grant reschedules and so cancels it.
    session->relayRenewalTasks[allocationId] = spawnAfter(
        relayRenewReplyWaitMs(ttlMs), session->cancel,
        [sessionId, allocationId, expiresAtMs](KXViewerSessionController& self) {
            return self.renewalUnanswered(sessionId, allocationId, expiresAtMs);
        },
        "viewer relay renewal wait");
    co_await sendSignalingBody(RelayRequestBody{sessionId, session->host.deviceId, allocationId});
}

Task<> KXViewerSessionController::renewalUnanswered(std::string sessionId,
                                                    std::uint64_t allocationId,
                                                    std::int64_t expiresAtMs) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->activeRelayAllocationId != allocationId ||
        session->activeRelayExpiresAtMs != expiresAtMs ||
        session->relayRenewInFlightAllocationId != allocationId)
        co_return;
    session->relayRenewInFlightAllocationId.reset();
    session->relayRequested = false;
    log("viewer relay_renew_timeout alloc=" + std::to_string(allocationId) +
        " fallback=fresh_alloc");
    co_await requestRelay(sessionId, "renew_timeout_fallback", allocationId);
}

// ---------------------------------------------------------------- fresh requests

Task<> KXViewerSessionController::requestRelay(std::string sessionId, std::string reason,
                                               std::optional<std::uint64_t> replacing) {
    co_await sendRelayRequest(std::move(sessionId), std::move(reason), replacing, 0);
}

Task<> KXViewerSessionController::sendRelayRequest(std::string sessionId, std::string reason,
                                                   std::optional<std::uint64_t> replacing,
                                                   int retries) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    if (session->relayRequested) co_return;
    if (replacing) {
        if (session->activeRelayAllocationId != replacing) co_return;
        if (session->relayRenewInFlightAllocationId == replacing)
            session->relayRenewInFlightAllocationId.reset();
        if (auto task = session->relayRenewalTasks.find(*replacing);
            task != session->relayRenewalTasks.end()) {
            task->second.cancel();
            session->relayRenewalTasks.erase(task);
        }
    } else {
        session->relayRenewInFlightAllocationId.reset();
    }
    session->relayRequested = true;
    const std::uint64_t serial = ++session->relayRequestSerial;
    if (session->relayRetryTask) session->relayRetryTask->cancel();
    session->relayRetryTask.reset();

    std::string logged = reason;
    for (int i = 0; i < std::min(retries, relayRetryPrefixes); ++i) logged = "retry_" + logged;
    if (retries > relayRetryPrefixes) logged += " retries=" + std::to_string(retries);
    log("viewer relay_request session=" + shortId(sessionId) + " reason=" + logged);
    const bool sent = co_await sendSignalingBody(
        RelayRequestBody{sessionId, session->host.deviceId, std::nullopt});

    session = sessionWithId(sessionId);
    if (!session || session->relayRequestSerial != serial) co_return;
    if (!sent) session->relayRequested = false;
    scheduleRelayRetry(*session, std::move(reason), replacing, retries + 1, serial, sent,
                       sent ? relayRequestUnansweredMs : relayRequestRetryMs);
}

// Asks again after a failed send, or after a sent request that neither a grant nor a denial
// answered (both clear the outstanding mark).
void KXViewerSessionController::scheduleRelayRetry(ActiveViewerSession& session,
                                                   std::string reason,
                                                   std::optional<std::uint64_t> replacing,
                                                   int retries, std::uint64_t serial,
                                                   bool unanswered, std::int64_t ms) {
    if (session.relayRetryTask) session.relayRetryTask->cancel();
    session.relayRetryTask = spawnAfter(
        ms, session.cancel,
        [sessionId = session.sessionId, reason = std::move(reason), replacing, retries, serial,
         unanswered](KXViewerSessionController& self) -> Task<> {
            ActiveViewerSession* session = self.sessionWithId(sessionId);
            if (!session || session->relayRequestSerial != serial) co_return;
            if (unanswered && !session->relayRequested) co_return;  // granted or denied
            session->relayRetryTask.reset();
            session->relayRequested = false;
            co_await self.sendRelayRequest(sessionId, reason, replacing, retries);
        },
        "viewer relay retry");
}

void KXViewerSessionController::requestRelayAfterBindRejection(ActiveViewerSession& session,
                                                               std::string reason) {
    // The first rejection asks again at once; the next ones back off, so that a relay that
    // keeps refusing is not asked every moment.
    const std::int64_t delayMs = session.relayBindRejectBackoffMs;
    session.relayBindRejectBackoffMs =
        delayMs == 0 ? relayBindRejectFirstBackoffMs
                     : std::min(delayMs * 2, relayBindRejectMaxBackoffMs);
    if (delayMs == 0) {
        spawnTask(
            [sessionId = session.sessionId, reason = std::move(reason)](
                KXViewerSessionController& self) {
                return self.requestRelay(sessionId, reason, std::nullopt);
            },
            "viewer relay request");
        return;
    }
    scheduleRelayRetry(session, std::move(reason), std::nullopt, 0, session.relayRequestSerial,
                       false, delayMs);
}

void KXViewerSessionController::startRelayReleases(std::vector<std::uint64_t> ids) {
    spawnTask(
        [ids = std::move(ids)](KXViewerSessionController& self) -> Task<> {
            for (std::uint64_t id : ids) co_await self.sendSignalingBody(RelayReleaseBody{id});
        },
        "viewer relay release");
}

// ---------------------------------------------------------------- inspection

std::int64_t KXViewerSessionController::relayRenewalSuccessCount() const {
    return activeSession_ ? activeSession_->relayRenewalSuccessCount : 0;
}

std::optional<std::uint64_t> KXViewerSessionController::activeRelayAllocationId() const {
    return activeSession_ ? activeSession_->activeRelayAllocationId : std::nullopt;
}

std::set<std::uint64_t> KXViewerSessionController::registeredRelayAllocationIds() const {
    if (!activeSession_ || !activeSession_->pathManager) return {};
    return activeSession_->pathManager->relayAllocationIds();
}

std::set<std::uint64_t> KXViewerSessionController::scheduledRelayRenewalIds() const {
    std::set<std::uint64_t> ids;
    if (activeSession_)
        for (const auto& [id, task] : activeSession_->relayRenewalTasks) ids.insert(id);
    return ids;
}

std::optional<std::int64_t> KXViewerSessionController::lastScheduledRelayRenewDelayMs() const {
    return activeSession_ ? activeSession_->lastScheduledRelayRenewDelayMs : std::nullopt;
}

std::int64_t KXViewerSessionController::registeredPathCount() const {
    if (!activeSession_ || !activeSession_->pathManager) return 0;
    return static_cast<std::int64_t>(activeSession_->pathManager->metrics().size());
}

// ---------------------------------------------------------------- relay path events

void KXViewerSessionController::handleRelayPathEvent(ActiveViewerSession* active,
                                                     const PathManagerEvent& event) {
    // Without a session only the event's own line is written.
    if (const auto* bound = event.as<PathManagerEvent::RelayBound>())
        log("viewer relay_bound id=" + bound->pathId + " alloc=" +
            std::to_string(bound->allocationId) +
            " remaining=" + std::to_string(bound->remainingBytes));
    else if (const auto* rejected = event.as<PathManagerEvent::RelayBindRejected>())
        log("viewer relay_bind_rejected id=" + rejected->pathId + " alloc=" +
            std::to_string(rejected->allocationId) + " status=" +
            std::to_string(rejected->status) +
            " wasActive=" + (rejected->wasActive ? "true" : "false"));
    if (!active) return;
    ActiveViewerSession& session = *active;
    PathManager& manager = *session.pathManager;
    auto dropAllocation = [&](std::uint64_t alloc) {
        if (auto task = session.relayRenewalTasks.find(alloc);
            task != session.relayRenewalTasks.end()) {
            task->second.cancel();
            session.relayRenewalTasks.erase(task);
        }
        session.replacedRelayAllocationIds.erase(alloc);
        return session.releasedRelayAllocationIds.insert(alloc).second;
    };
    const std::string activeAlloc = std::to_string(session.activeRelayAllocationId.value_or(0));

    if (const auto* bound = event.as<PathManagerEvent::RelayBound>()) {
        const std::uint64_t alloc = bound->allocationId;
        const bool current = session.activeRelayAllocationId == alloc &&
                             !session.replacedRelayAllocationIds.contains(alloc);
        if (!current) {
            const int removed = manager.removeRelayPaths(alloc);
            const bool fresh = dropAllocation(alloc);
            log("viewer relay_bound_stale_released alloc=" + std::to_string(alloc) +
                " activeAlloc=" + activeAlloc + " removedPaths=" + std::to_string(removed));
            if (fresh) startRelayReleases({alloc});
            return;
        }
        session.relayBindRejectBackoffMs = 0;
        if (!manager.hasLiveActivePath()) {
            manager.probeBoundPaths(false);
            nominate(manager, bound->pathId);
        } else if (auto onActive = manager.activeRelayAllocationId(); onActive && *onActive != alloc) {
            log("viewer relay_replace_switch fromAlloc=" + std::to_string(*onActive) +
                " toAlloc=" + std::to_string(alloc) + " pathId=" + bound->pathId);
            nominate(manager, bound->pathId);
        }
        std::vector<std::uint64_t> releases;
        const std::set<std::uint64_t> replaced = session.replacedRelayAllocationIds;
        for (std::uint64_t old : replaced) {
            if (old == alloc) continue;
            const bool fresh = dropAllocation(old);
            const int removed = manager.removeRelayPaths(old);
            if (fresh) releases.push_back(old);
            log("viewer relay_replaced_released oldAlloc=" + std::to_string(old) +
                " newAlloc=" + std::to_string(alloc) + " removedPaths=" + std::to_string(removed));
        }
        if (!releases.empty()) startRelayReleases(std::move(releases));
    } else if (const auto* rejected = event.as<PathManagerEvent::RelayBindRejected>()) {
        const std::uint64_t alloc = rejected->allocationId;
        const int removed = manager.removeRelayPaths(alloc);
        const bool fresh = dropAllocation(alloc);
        if (session.activeRelayAllocationId == alloc) {
            session.activeRelayAllocationId.reset();
            session.activeRelayExpiresAtMs = 0;
            session.relayRequested = false;
            if (session.relayRenewInFlightAllocationId == alloc)
                session.relayRenewInFlightAllocationId.reset();
            if (fresh) startRelayReleases({alloc});
            requestRelayAfterBindRejection(
                session, (rejected->wasActive ? "active_bind_rejected_status_"
                                              : "standby_bind_rejected_status_") +
                             std::to_string(rejected->status));
            return;
        }
        if (session.activeRelayAllocationId && rejected->wasActive)
            if (auto other = manager.boundRelayPathId(*session.activeRelayAllocationId))
                nominate(manager, *other);
        log("viewer relay_bind_rejected_stale id=" + rejected->pathId + " alloc=" +
            std::to_string(alloc) + " activeAlloc=" + activeAlloc +
            " removedPaths=" + std::to_string(removed));
        if (fresh) startRelayReleases({alloc});
    }
}

void KXViewerSessionController::injectPathEventForTesting(std::string pathId,
                                                          std::uint64_t allocationId,
                                                          std::uint8_t status, bool wasActive) {
    applyPathEvent(PathManagerEvent::RelayBindRejected{std::move(pathId), allocationId, status,
                                                       wasActive});
}

}  // namespace kx
