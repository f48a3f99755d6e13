#include "KXSession/InMemorySignalingBus.hpp"

#include <algorithm>
#include <exception>

#include "crypto/KXRandom.hpp"
#include "crypto/RelayToken.hpp"
#include "net/PunchCooldownTracker.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/HexEncoding.hpp"
#include "protocol/KXProtocolInfo.hpp"

namespace kx {

namespace {
using Case = WSMessageBody::Case;

WSErrorBody errorBody(ProtocolErrorCode code, std::string message) {
    return WSErrorBody{code, std::move(message), std::nullopt};
}
}  // namespace

InMemorySignalingBus::InMemorySignalingBus(std::shared_ptr<Executor> executor,
                                           WallClock systemNowMs)
    : Actor(std::move(executor)),
      systemNowMs_(std::move(systemNowMs)),
      relayKey_(KXRandom::bytes(32)) {
    records_.relayTokenTTLSeconds = defaultRelayTokenTTLSeconds;
}

std::string InMemorySignalingBus::pairKey(const std::string& a, const std::string& b) {
    return PunchCooldownTracker::pairKey(a, b);
}

Task<> InMemorySignalingBus::registerDevice(std::string deviceId, Handler handler) {
    registerNow(deviceId, std::move(handler));
    co_return;
}

void InMemorySignalingBus::registerNow(const std::string& deviceId, Handler handler) {
    if (handler) {
        handlers_[deviceId] = std::move(handler);
        return;
    }
    handlers_.erase(deviceId);
    for (auto& [hostId, viewers] : presenceSubscribers_) viewers.erase(deviceId);
    // A host whose connection went is offline for its subscribers.
    if (presence_.erase(deviceId) > 0) pushPresence(deviceId);
}

PresenceStateBody InMemorySignalingBus::presenceOf(const std::string& hostId) const {
    const auto found = presence_.find(hostId);
    if (found == presence_.end())
        return {hostId, PresenceStateStatus::offline, std::nullopt, std::nullopt};
    const auto status = found->second.status == HostPresenceStatus::paused
                            ? PresenceStateStatus::paused
                            : PresenceStateStatus::online;
    return {hostId, status, found->second.permissions, std::nullopt};
}

void InMemorySignalingBus::pushPresence(const std::string& hostId) {
    const auto found = presenceSubscribers_.find(hostId);
    if (found == presenceSubscribers_.end()) return;
    const std::set<std::string> viewers = found->second;  // deliver may change the map
    for (const auto& viewer : viewers) {
        if (links_.contains(pairKey(hostId, viewer)))
            deliver(viewer, presenceOf(hostId), std::nullopt);
    }
}

Task<> InMemorySignalingBus::link(std::string a, std::string b) {
    links_.insert(pairKey(a, b));
    co_return;
}

Task<> InMemorySignalingBus::unlink(std::string a, std::string b) {
    links_.erase(pairKey(a, b));
    co_return;
}

Task<> InMemorySignalingBus::route(std::string from, WSMessageBody message,
                                   std::optional<std::string> envelopeId) {
    routeNow(from, message, envelopeId);
    co_return;
}

Task<> InMemorySignalingBus::pushRelayUsage(std::string viewerId, std::string hostId,
                                            RelayUsageBody usage) {
    deliver(viewerId, usage, std::nullopt);
    deliver(hostId, usage, std::nullopt);
    co_return;
}

Task<> InMemorySignalingBus::configureRelay(std::optional<RelayEndpoint> endpoint,
                                            std::optional<std::vector<std::uint8_t>> key,
                                            std::optional<std::uint32_t> tokenTTLSeconds,
                                            std::optional<std::uint64_t> rateLimitBps) {
    records_.relayEndpoint = std::move(endpoint);
    if (key) relayKey_ = std::move(*key);
    if (tokenTTLSeconds)
        records_.relayTokenTTLSeconds = std::max(*tokenTTLSeconds, minimumRelayTokenTTLSeconds);
    records_.relayRateLimitBps = rateLimitBps;
    co_return;
}

Task<> InMemorySignalingBus::setRelayTokenTTLSeconds(std::uint32_t seconds) {
    records_.relayTokenTTLSeconds = std::max(seconds, minimumRelayTokenTTLSeconds);
    co_return;
}

Task<> InMemorySignalingBus::setRelayEndpoint(std::optional<RelayEndpoint> endpoint) {
    records_.relayEndpoint = std::move(endpoint);
    co_return;
}

Task<> InMemorySignalingBus::storeRelayTokenTTLSeconds(std::uint32_t seconds) {
    records_.relayTokenTTLSeconds = seconds;
    co_return;
}

Task<> InMemorySignalingBus::setRelayRateLimitBps(std::optional<std::uint64_t> rateLimitBps) {
    records_.relayRateLimitBps = rateLimitBps;
    co_return;
}

Task<> InMemorySignalingBus::setRelayRequestInterceptor(RelayRequestInterceptor interceptor) {
    relayRequestInterceptor_ = std::move(interceptor);
    co_return;
}

Task<> InMemorySignalingBus::setRelayReleaseHandler(RelayReleaseHandler handler) {
    relayReleaseHandler_ = std::move(handler);
    co_return;
}

Task<> InMemorySignalingBus::setEmitPeerOfflineWhenUnregistered(bool emit) {
    records_.emitPeerOfflineWhenUnregistered = emit;
    co_return;
}

Task<InMemorySignalingBus::Records> InMemorySignalingBus::records() {
    co_return records_;
}

void InMemorySignalingBus::deliver(const std::string& deviceId, WSMessageBody body,
                                   std::optional<std::string> re) {
    auto found = handlers_.find(deviceId);
    if (found == handlers_.end()) return;
    WSEnvelope envelope{KXProtocolInfo::protocolVersion,
                        "s-" + HexEncoding::encode(KXRandom::bytes(16)).substr(0, 8), std::move(re),
                        systemNowMs_(), std::move(body)};
    Handler handler = found->second;  // the handler may replace its own entry
    handler(envelope);
}

void InMemorySignalingBus::routeNow(const std::string& from, const WSMessageBody& message,
                                    const std::optional<std::string>& re) {
    switch (message.kind()) {
        case Case::pairInviteCreate: {
            const auto& invite = *message.get<Case::pairInviteCreate>();
            inviteHostById_[invite.inviteId] = from;
            inviteIdByCode_[invite.code] = invite.inviteId;
            deliver(from, PairInviteOkBody{invite.inviteId}, re);
            return;
        }
        case Case::pairInviteCancel: {
            const auto& cancel = *message.get<Case::pairInviteCancel>();
            inviteHostById_.erase(cancel.inviteId);
            inviteViewerById_.erase(cancel.inviteId);
            return;
        }
        case Case::pairLookup: {
            const auto& lookup = *message.get<Case::pairLookup>();
            auto invite = inviteIdByCode_.find(lookup.code);
            if (invite != inviteIdByCode_.end()) {
                auto host = inviteHostById_.find(invite->second);
                if (host != inviteHostById_.end()) {
                    inviteViewerById_[invite->second] = from;
                    deliver(from, PairLookupOkBody{invite->second, host->second}, re);
                    return;
                }
            }
            deliver(from, errorBody(ProtocolErrorCode::codeNotFound, "code not found"), re);
            return;
        }
        case Case::pairSend: {
            const auto& send = *message.get<Case::pairSend>();
            auto host = inviteHostById_.find(send.inviteId);
            if (host == inviteHostById_.end()) return;
            if (host->second == from) {
                auto viewer = inviteViewerById_.find(send.inviteId);
                if (viewer != inviteViewerById_.end())
                    deliver(std::string(viewer->second),
                            PairRecvBody{send.inviteId, from, send.payload}, std::nullopt);
                return;
            }
            inviteViewerById_[send.inviteId] = from;
            std::string hostId = host->second;  // deliver may change the maps
            deliver(hostId, PairRecvBody{send.inviteId, from, send.payload}, std::nullopt);
            return;
        }
        case Case::pairLink: {
            const auto& link = *message.get<Case::pairLink>();
            links_.insert(pairKey(from, link.peerId));
            deliver(from, WSMessageBody::make<Case::pairLinked>(PeerIdBody{link.peerId}), re);
            deliver(link.peerId, WSMessageBody::make<Case::pairLinked>(PeerIdBody{from}),
                    std::nullopt);
            return;
        }
        case Case::linkRemove: {
            const auto& remove = *message.get<Case::linkRemove>();
            links_.erase(pairKey(from, remove.peerId));
            deliver(from, WSMessageBody::make<Case::linkRemoved>(PeerIdBody{remove.peerId}), re);
            deliver(remove.peerId, WSMessageBody::make<Case::linkRemoved>(PeerIdBody{from}),
                    std::nullopt);
            return;
        }
        case Case::peerSend: {
            const auto& send = *message.get<Case::peerSend>();
            if (!links_.contains(pairKey(from, send.to))) {
                deliver(from, errorBody(ProtocolErrorCode::notLinked, "not linked"), re);
                return;
            }
            if (records_.emitPeerOfflineWhenUnregistered && !handlers_.contains(send.to)) {
                deliver(from, errorBody(ProtocolErrorCode::peerOffline, "peer offline"), re);
                return;
            }
            deliver(send.to, PeerRecvBody{from, send.payload}, std::nullopt);
            return;
        }
        case Case::presenceUpdate:
            presence_[from] = *message.get<Case::presenceUpdate>();
            pushPresence(from);
            return;
        case Case::presenceSubscribe: {
            for (const auto& hostId : message.get<Case::presenceSubscribe>()->hostIds) {
                if (!links_.contains(pairKey(from, hostId))) continue;
                presenceSubscribers_[hostId].insert(from);
                deliver(from, presenceOf(hostId), re);
            }
            return;
        }
        case Case::relayRequest:
            grantRelay(from, *message.get<Case::relayRequest>(), re);
            return;
        case Case::relayRelease: {
            std::uint64_t allocationId = message.get<Case::relayRelease>()->allocationId;
            records_.releasedRelayAllocationIds.push_back(allocationId);
            if (relayReleaseHandler_) {
                RelayReleaseHandler handler = relayReleaseHandler_;
                handler(from, allocationId);
            }
            return;
        }
        case Case::sessionEnded:
            records_.sessionEndedReceived.push_back({from, *message.get<Case::sessionEnded>()});
            return;
        case Case::sessionHeartbeat:
            records_.sessionHeartbeatsReceived.push_back(
                {from, message.get<Case::sessionHeartbeat>()->sessionId});
            return;
        default:
            return;  // login, keep-alive and every server-to-device kind
    }
}

void InMemorySignalingBus::grantRelay(const std::string& from, const RelayRequestBody& request,
                                      const std::optional<std::string>& re) {
    ++records_.relayRequestCount;
    records_.lastRequestedRenewAllocationId = request.renewAllocationId;
    if (request.renewAllocationId) ++records_.relayRenewalCount;

    if (relayRequestInterceptor_) {
        RelayRequestInterceptor interceptor = relayRequestInterceptor_;
        if (!interceptor(from, request)) return;
    }
    if (!records_.relayEndpoint) {
        deliver(from, RelayDeniedBody{"relay_unavailable", request.sessionId}, re);
        return;
    }

    std::uint64_t allocationId;
    if (request.renewAllocationId && *request.renewAllocationId != 0) {
        allocationId = *request.renewAllocationId;
    } else {
        allocationId = ++nextAllocId_;
        ++records_.freshRelayAllocationCount;
    }
    auto expiry = static_cast<std::uint32_t>(systemNowMs_() / 1000 +
                                             std::int64_t{records_.relayTokenTTLSeconds});

    std::vector<std::uint8_t> viewerToken;
    std::vector<std::uint8_t> hostToken;
    try {
        viewerToken = RelayToken::mint(allocationId, RelayRole::viewer, from, request.sessionId,
                                       expiry, relayByteLimit, relayKey_);
        hostToken = RelayToken::mint(allocationId, RelayRole::host, request.hostId,
                                     request.sessionId, expiry, relayByteLimit, relayKey_);
    } catch (const std::exception&) {
        return;  // an unusable relay key: no answer
    }

    RelayGrantedBody grant{request.sessionId,           allocationId,
                           {*records_.relayEndpoint},   Base64URL::encode(viewerToken),
                           std::int64_t{expiry} * 1000, relayByteLimit,
                           records_.relayRateLimitBps};
    deliver(from, grant, re);
    grant.token = Base64URL::encode(hostToken);
    deliver(request.hostId, std::move(grant), std::nullopt);
}

}  // namespace kx
