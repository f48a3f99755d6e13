// The host side of relay allocations: a grant opens one socket and one relay path per
// endpoint (or only renews the token of an allocation the path manager still uses), a check
// 1.2 s later adds paths without the interface for relays that did not bind through it, and
// the server's usage reports carry the relay's rate limit into the video limits.

#include <exception>
#include <utility>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/PeerListCaps.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

LocalProbeContext::SocketRef openRelaySocket(std::optional<std::string> interfaceName, bool ipv6) {
    try {
        return std::make_shared<BoundUDPSocket>(std::move(interfaceName), ipv6, std::nullopt, 0,
                                                true, true);
    } catch (const std::exception&) {
        return nullptr;
    }
}

UDPPeerAddress relayAddress(const RelayEndpoint& endpoint) {
    return {endpoint.ip, endpoint.port, endpoint.family == IPFamily::ipv6};
}

}  // namespace

Task<> KXHostSessionController::handleRelayGranted(RelayGrantedBody body) {
    if (!activeSession_ || body.sessionId != activeSession_->sessionId || body.endpoints.empty())
        co_return;
    std::vector<std::uint8_t> token;
    try {
        token = Base64URL::decode(body.token);
    } catch (const std::exception&) {
        co_return;
    }
    ActiveHostSession& session = *activeSession_;
    const std::uint64_t allocationId = body.allocationId;
    const std::string alloc = std::to_string(allocationId);
    // The viewer got the same list and keeps the same first entries.
    if (body.endpoints.size() > maxRelayEndpoints) {
        log("host relay_endpoints_capped alloc=" + alloc +
            " dropped=" + std::to_string(body.endpoints.size() - maxRelayEndpoints));
        body.endpoints.resize(maxRelayEndpoints);
    }
    auto renewLine = [&](int paths) {
        return "host relay_renew_ok alloc=" + alloc + " paths=" + std::to_string(paths) +
               " expiresAt=" + std::to_string(body.expiresAt) +
               " rateLimitBps=" + std::to_string(body.rateLimitBps.value_or(0));
    };

    // An allocation a newer grant has replaced never becomes the active one again: its live
    // paths take the new token until they are removed, and nothing else changes.
    if (session.replacedRelayAllocationIds.contains(allocationId)) {
        if (const int renewed = session.pathManager->updateRelayToken(allocationId, token);
            renewed > 0)
            log(renewLine(renewed));
        co_return;
    }

    if (session.activeRelayAllocationId && *session.activeRelayAllocationId != allocationId)
        session.replacedRelayAllocationIds.insert(*session.activeRelayAllocationId);
    session.activeRelayAllocationId = allocationId;
    const bool limitChanged = session.serverRelayRateLimitBps != body.rateLimitBps;
    session.serverRelayRateLimitBps = body.rateLimitBps;
    if (session.isPathLost) armLostWatchdog(session.sessionId, "relay_granted");
    if (limitChanged && session.lastPathKind == PathKind::relay)
        applyVideoLimits(session, "relay_granted_rate_limit");

    if (const int renewed = session.pathManager->updateRelayToken(allocationId, token);
        renewed > 0) {
        log(renewLine(renewed));
        co_return;
    }

    log("host relay_granted alloc=" + alloc + " endpoints=" +
        std::to_string(body.endpoints.size()) + " byteLimit=" + std::to_string(body.byteLimit) +
        " expiresAt=" + std::to_string(body.expiresAt));
    const bool several = body.endpoints.size() > 1;
    std::vector<RelayFallbackCandidate> candidates;
    for (std::size_t i = 0; i < body.endpoints.size(); ++i) {
        const RelayEndpoint& endpoint = body.endpoints[i];
        const bool ipv6 = endpoint.family == IPFamily::ipv6;
        // A relay on this machine or the local network is reached without the interface.
        const std::optional<std::string> interfaceName =
            isLocalAddressLiteral(endpoint.ip) ? std::nullopt : session.interfaceName;
        LocalProbeContext::SocketRef socket = openRelaySocket(interfaceName, ipv6);
        if (!socket) socket = openRelaySocket(std::nullopt, ipv6);  // once more, unbound
        if (!socket) continue;
        const std::string pathId = "relay-" + alloc + (several ? "-" + std::to_string(i) : "");
        try {
            session.pathManager->addRelayPath(pathId, endpoint.family, socket,
                                              relayAddress(endpoint), allocationId, token, false,
                                              true);
        } catch (const std::exception&) {
        }
        if (interfaceName) candidates.push_back({pathId, endpoint, i});
    }
    if (candidates.empty()) co_return;
    if (session.relayFallbackTask) session.relayFallbackTask->cancel();
    CancelToken cancel;
    session.relayFallbackTask = cancel;
    spawnCatching(actorExecutor(),
                  relayFallbackTimer(weakSelf(this), session.sessionId, allocationId,
                                     std::move(token), std::move(candidates), cancel, &timers_),
                  "host relay fallback");
}

Task<> KXHostSessionController::relayFallbackTimer(
    std::weak_ptr<KXHostSessionController> weak, std::string sessionId, std::uint64_t allocationId,
    std::vector<std::uint8_t> token, std::vector<RelayFallbackCandidate> candidates,
    CancelToken cancel, Timers* timers) {
    if (!co_await sleepFor(*timers, relayFallbackDelayMs, cancel)) co_return;
    if (auto self = weak.lock())
        self->addRelayFallbackPaths(sessionId, allocationId, token, candidates);
}

void KXHostSessionController::addRelayFallbackPaths(
    const std::string& sessionId, std::uint64_t allocationId,
    const std::vector<std::uint8_t>& token,
    const std::vector<RelayFallbackCandidate>& candidates) {
    ActiveHostSession* session = sessionWithId(sessionId);
    // A replaced allocation gets no new paths: they would outlive its removal.
    if (!session || session->activeRelayAllocationId != allocationId) return;
    for (const RelayFallbackCandidate& candidate : candidates) {
        if (session->pathManager->isRelayBound(candidate.pathId)) continue;
        LocalProbeContext::SocketRef socket =
            openRelaySocket(std::nullopt, candidate.endpoint.family == IPFamily::ipv6);
        if (!socket) continue;
        const std::string pathId =
            "relay-" + std::to_string(allocationId) + "-fb-" + std::to_string(candidate.index);
        diagnostics_.log("host relay_unbound_fallback alloc=" + std::to_string(allocationId) +
                         " id=" + pathId);
        try {
            session->pathManager->addRelayPath(pathId, candidate.endpoint.family, socket,
                                               relayAddress(candidate.endpoint), allocationId,
                                               token, false, true);
        } catch (const std::exception&) {
        }
    }
}

void KXHostSessionController::handleRelayUsage(const RelayUsageBody& body) {
    if (!activeSession_ || !body.rateLimitBps) return;
    ActiveHostSession& session = *activeSession_;
    if (session.activeRelayAllocationId && *session.activeRelayAllocationId != body.allocationId)
        return;
    if (session.serverRelayRateLimitBps == body.rateLimitBps) return;
    session.serverRelayRateLimitBps = body.rateLimitBps;
    log("host relay_rate_limit_updated alloc=" + std::to_string(body.allocationId) +
        " rateLimitBps=" + std::to_string(*body.rateLimitBps) +
        " remaining=" + std::to_string(body.remaining) +
        " path=" + std::string(wireString(session.lastPathKind)));
    if (session.lastPathKind == PathKind::relay)
        applyVideoLimits(session, "relay_usage_rate_limit");
}

}  // namespace kx
