#include "net/NATClassifier.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "net/MonotonicClock.hpp"
#include "net/PunchAlgorithms.hpp"
#include "net/detail/ReceiveUntil.hpp"

namespace kx {
namespace {

class SocketClassificationIO final : public ClassificationIO {
  public:
    explicit SocketClassificationIO(BoundUDPSocket& socket) : socket_(socket) {}
    void send(std::span<const std::uint8_t> bytes, const UDPPeerAddress& to) override {
        socket_.send(bytes, to);
    }
    bool waitReadable(std::int32_t timeoutMs) override { return socket_.waitReadable(timeoutMs); }
    std::optional<ReceivedDatagram> receive(std::size_t maxBytes) override {
        return socket_.receive(maxBytes);
    }
    double nowSeconds() override { return MonotonicClock::nowSeconds(); }

  private:
    BoundUDPSocket& socket_;
};

using TransactionId = std::array<std::uint8_t, 12>;

void sendIgnoringErrors(ClassificationIO& io, const NATClassifier::PendingProbe& probe) {
    try {
        io.send(probe.request, UDPPeerAddress(probe.target.ip, probe.target.port));
    } catch (const UDPSocketError&) {
    }
}

NatMappingInfo unknownMapping() {
    return NatMappingInfo{NatMappingKind::unknown, {}, {}, 0};
}

// The results of one resolveSTUNTargets call, shared with its lookups, which may outlive it.
struct LockedResults {
    explicit LockedResults(std::size_t threshold, std::size_t lookups)
        : fastTargetThreshold(threshold), outstanding(lookups) {}

    std::mutex lock;
    std::condition_variable changed;
    std::map<std::size_t, DirectDNSResolver::Addresses> map;
    std::size_t resolvedCount = 0;
    bool readySignaled = false;
    const std::size_t fastTargetThreshold;  // 0: wait for all
    std::size_t outstanding;                // lookups not finished yet

    void record(std::size_t index, DirectDNSResolver::Addresses ips, bool finishesLookup) {
        {
            std::lock_guard guard(lock);
            if (!ips.empty()) ++resolvedCount;
            map[index] = std::move(ips);
            if (!readySignaled && fastTargetThreshold >= 1 && resolvedCount >= fastTargetThreshold)
                readySignaled = true;
            if (finishesLookup) --outstanding;
        }
        changed.notify_all();
    }
};

}  // namespace

const std::vector<EndpointDescriptor>& NATClassifier::defaultSTUNServers() {
    static const std::vector<EndpointDescriptor> servers{
        {"s1", "stun.cloudflare.com", 3478}, {"s2", "stun.nextcloud.com", 3478},
        {"s3", "stun.sipgate.net", 3478},    {"s4", "stun.voipbuster.com", 18000},
        {"s5", "stun.antisip.com", 3478},    {"s6", "stun.stunprotocol.org", 3478},
    };
    return servers;
}

const std::vector<EndpointDescriptor>& NATClassifier::extraSTUNServers() {
    static const std::vector<EndpointDescriptor> servers{
        {"x1", "stun.voipgate.com", 3478}, {"x2", "stun.siptrunk.com", 3478},
        {"x4", "stun.freecall.com", 3478}, {"x5", "stun.ekiga.net", 3478},
        {"x6", "stun.sonetel.com", 3478},
    };
    return servers;
}

std::unique_ptr<ClassificationIO> ClassificationIO::forSocket(BoundUDPSocket& socket) {
    return std::make_unique<SocketClassificationIO>(socket);
}

NatMappingInfo NATClassifier::classify(const std::vector<STUNTarget>& targets,
                                       BoundUDPSocket& socket, int timeoutMs) {
    SocketClassificationIO io(socket);
    return classify(targets, io, timeoutMs);
}

NatMappingInfo NATClassifier::classify(const std::vector<STUNTarget>& targets, ClassificationIO& io,
                                       int timeoutMs) {
    if (targets.empty()) return unknownMapping();

    std::vector<PendingProbe> probes;
    std::map<TransactionId, std::size_t> pending;  // transaction id -> index into probes
    for (const auto& target : targets) {
        const auto request = STUNCodec::bindingRequest();
        PendingProbe probe{target, {}, request.bytes};
        std::copy(request.transactionId.begin(), request.transactionId.end(), probe.tid.begin());
        pending[probe.tid] = probes.size();
        probes.push_back(std::move(probe));
    }

    const double start = io.nowSeconds();
    double deadline = start + std::max(timeoutMs, minimumTimeoutMs) / 1000.0;
    for (const auto& probe : probes) sendIgnoringErrors(io, probe);

    std::map<std::string, StunSample> results;  // target id -> sample
    std::set<std::string> responders;
    bool resent = false;
    bool grace = false;
    for (double now = io.nowSeconds(); !pending.empty() && now < deadline; now = io.nowSeconds()) {
        if (!resent && !grace && now - start >= retransmitAfterSeconds) {
            for (const auto& [tid, index] : pending) sendIgnoringErrors(io, probes[index]);
            resent = true;
        }
        const auto remainingMs = static_cast<std::int64_t>((deadline - now) * 1000.0);
        const auto slice = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(remainingMs, sliceMinMs, sliceMaxMs));
        if (!io.waitReadable(slice)) continue;
        net_detail::drainWaiting(io, receiveLimit, [&](const ReceivedDatagram& datagram) {
            const std::optional<bool> goOn;
            if (datagram.data.size() < STUNCodec::headerSize) return goOn;
            TransactionId tid{};
            std::copy_n(datagram.data.begin() + 8, tid.size(), tid.begin());
            const auto entry = pending.find(tid);
            if (entry == pending.end()) return goOn;
            const auto mapped = STUNCodec::parseBindingResponse(datagram.data, tid);
            if (!mapped) return goOn;
            const STUNTarget& target = probes[entry->second].target;
            pending.erase(entry);
            results[target.id] = StunSample{target.id, mapped->ip, mapped->port};
            responders.insert(target.ip);
            if (!grace && responders.size() >= graceResponders) {
                deadline = std::min(io.nowSeconds() + graceSeconds, deadline);
                grace = true;
            }
            return goOn;
        });
    }

    std::vector<StunSample> samples;
    std::set<std::string> collectedIds;
    std::set<std::string> answeringIps;
    for (const auto& target : targets) {
        const auto it = results.find(target.id);
        if (it == results.end() || !collectedIds.insert(target.id).second) continue;
        samples.push_back(it->second);
        answeringIps.insert(target.ip);
    }
    return mappingKind(samples, answeringIps.size());
}

NatMappingInfo NATClassifier::mappingKind(const std::vector<StunSample>& samples,
                                          std::size_t responders) {
    NatMappingInfo info;
    info.samples = samples;
    std::vector<std::uint16_t> ports;
    for (const auto& s : samples) {
        if (std::find(info.egressIps.begin(), info.egressIps.end(), s.ip) == info.egressIps.end())
            info.egressIps.push_back(s.ip);
        ports.push_back(s.port);
    }
    info.portSpread = PunchAlgorithms::portSpread(ports);
    if (responders <= 1) {
        info.kind = NatMappingKind::unknown;
    } else if (info.egressIps.size() >= 2) {
        info.kind = NatMappingKind::pool;
    } else if (std::all_of(ports.begin(), ports.end(),
                           [&](std::uint16_t p) { return p == ports.front(); })) {
        info.kind = NatMappingKind::easy;
    } else {
        info.kind = NatMappingKind::hard;
    }
    return info;
}

NatMappingInfo NATClassifier::classifyViaTransport(const std::vector<STUNTarget>& targets,
                                                   STUNProbingTransport& transport, int timeoutMs) {
    if (targets.empty()) return unknownMapping();
    std::vector<StunSample> samples;
    std::set<std::string> answeringIps;
    for (const auto& target : targets) {
        if (const auto mapped = transport.probe(target, timeoutMs)) {
            samples.push_back(StunSample{target.id, mapped->ip, mapped->port});
            answeringIps.insert(target.ip);
        }
    }
    return mappingKind(samples, answeringIps.size());
}

NATClassifier::HostLookup NATClassifier::publicResolverLookup() {
    return resolverLookup(DirectDNSResolver::publicResolvers());
}

NATClassifier::HostLookup NATClassifier::resolverLookup(std::vector<std::string> resolvers) {
    return [resolvers = std::move(resolvers)](
               const std::string& host, const std::optional<std::string>& iface, int timeoutMs) {
        return DirectDNSResolver::resolve(host, iface, resolvers, timeoutMs);
    };
}

// Created after the process-wide DNS cache, so destroyed before it: at exit, lookups still
// running are joined while the cache they write into still exists.
BlockingWorkers& NATClassifier::dnsLookupWorkers() {
    DirectDNSResolver::DNSCache::shared();
    static BlockingWorkers workers;
    return workers;
}

std::vector<STUNTarget> NATClassifier::resolveSTUNTargets(
    const std::vector<EndpointDescriptor>& descriptors,
    const std::optional<std::string>& interfaceName, bool includeAllARecords, int dnsTimeoutMs,
    const HostLookup& lookup) {
    if (descriptors.empty()) return {};
    const std::size_t threshold = (includeAllARecords || descriptors.size() < 5) ? 0 : 4;
    std::size_t lookups = 0;
    for (const auto& d : descriptors)
        if (!DirectDNSResolver::isIPv4Literal(d.host)) ++lookups;
    auto results = std::make_shared<LockedResults>(threshold, lookups);

    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const auto& d = descriptors[i];
        if (DirectDNSResolver::isIPv4Literal(d.host)) {
            results->record(i, {d.host}, false);
            continue;
        }
        // A lookup still running when the budget ends goes on as an accounted worker and what
        // it records is no longer read.
        dnsLookupWorkers().start(
            "stun-dns", [results, i, host = d.host, interfaceName, dnsTimeoutMs, lookup] {
                results->record(i, lookup(host, interfaceName, dnsTimeoutMs), true);
            });
    }

    const auto budget = std::chrono::milliseconds(dnsTimeoutMs > 0 ? dnsTimeoutMs + 250 : 250);
    std::map<std::size_t, DirectDNSResolver::Addresses> found;
    {
        std::unique_lock guard(results->lock);
        const auto allDone = [&] { return results->outstanding == 0; };
        if (threshold > 0) {
            results->changed.wait_for(guard, budget,
                                      [&] { return results->readySignaled || allDone(); });
            results->changed.wait_for(guard, std::chrono::milliseconds(50), allDone);
        } else {
            results->changed.wait_for(guard, budget, allDone);
        }
        found = results->map;
    }

    std::vector<STUNTarget> targets;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        auto ips = found.count(i) ? found[i] : DirectDNSResolver::Addresses{};
        if (!includeAllARecords && ips.size() > 1) ips.resize(1);
        for (std::size_t k = 0; k < ips.size(); ++k) {
            if (interfaceName && ips[k].starts_with("127.")) continue;
            const std::string key = ips[k] + ":" + std::to_string(descriptors[i].port);
            if (!seen.insert(key).second) continue;
            const std::string id =
                k == 0 ? descriptors[i].id : descriptors[i].id + "#" + std::to_string(k + 1);
            targets.push_back(STUNTarget{id, ips[k], descriptors[i].port});
        }
    }
    return targets;
}

}  // namespace kx
