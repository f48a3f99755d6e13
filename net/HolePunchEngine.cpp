#include "net/HolePunchEngine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "net/MonotonicClock.hpp"
#include "net/STUNCodec.hpp"
#include "net/UDPSocketError.hpp"

namespace kx {

namespace {

using Nanos = std::uint64_t;
using SocketPtr = std::shared_ptr<BoundUDPSocket>;

constexpr Nanos nanosPerSecond = 1'000'000'000;

Nanos now(const HolePunchEngine::Clock& clock) {
    return clock ? clock() : MonotonicClock::nowNanoseconds();
}

// A peer-given duration in nanoseconds: NaN and negatives are 0, anything above `maxSeconds`
// is `maxSeconds`.
Nanos clampedNanos(double seconds, double maxSeconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<Nanos>(std::min(seconds, maxSeconds) * static_cast<double>(nanosPerSecond));
}

Nanos saturatingAdd(Nanos a, Nanos b) {
    return b > std::numeric_limits<Nanos>::max() - a ? std::numeric_limits<Nanos>::max() : a + b;
}

Nanos saturatingSub(Nanos a, Nanos b) {
    return a > b ? a - b : 0;
}

std::int64_t elapsedMs(Nanos start, Nanos end) {
    return static_cast<std::int64_t>(saturatingSub(end, start) / 1'000'000);
}

constexpr Nanos roundInterval =
    static_cast<Nanos>(HolePunchEngine::probeRoundIntervalSeconds * nanosPerSecond);
constexpr Nanos stunResendInterval =
    static_cast<Nanos>(HolePunchEngine::stunResendSeconds * nanosPerSecond);

bool cancelled(const HolePunchEngine::ShouldCancel& shouldCancel) {
    return shouldCancel && shouldCancel();
}

void sendQuietly(BoundUDPSocket& socket, const PathPacket& packet,
                 const UDPPeerAddress& destination) {
    try {
        const PathBytes bytes = packet.encoded();
        socket.send(bytes, destination);
    } catch (const std::exception&) {
        // Send and encoding failures are ignored: liveness is judged by what is received.
    }
}

std::optional<PathPacket> quietly(const std::function<PathPacket()>& build) {
    try {
        return build();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Verification failures (wrong connection tag, replay, wrong tag, unexpected kind) are drops.
bool verifies(PathAuthenticator& auth, const PathPacket& packet) {
    try {
        auth.verify(packet);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<ReceivedDatagram> receiveQuietly(BoundUDPSocket& socket, std::size_t maxBytes) {
    try {
        return socket.receive(maxBytes);
    } catch (const UDPSocketError&) {
        return std::nullopt;  // ends this socket's reading for the cycle
    }
}

std::uint64_t micros(const HolePunchEngine::Clock& clock) {
    return now(clock) / 1000;
}

// Opens one hard-side socket like the session's sockets, without large buffers; none when any
// step fails (the constructor leaves no descriptor behind).
SocketPtr openPunchSocket(const std::optional<std::string>& interfaceName, bool ipv6) {
    try {
        return std::make_shared<BoundUDPSocket>(interfaceName, ipv6, std::nullopt, 0, true, false);
    } catch (const UDPSocketError&) {
        return nullptr;
    }
}

std::size_t hardSocketCount(std::int64_t requested) {
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(requested, 1, HolePunchEngine::maxHardSockets));
}

void closeAllBut(const std::vector<SocketPtr>& sockets, const BoundUDPSocket* winner) {
    for (const SocketPtr& s : sockets)
        if (s.get() != winner) s->close();
}

// The hard side's run state, shared by the plain and the pool run.
struct HardSide {
    std::vector<SocketPtr> sockets;
    std::vector<PathAuthenticator> auths;
    std::vector<std::uint32_t> seqs;
    std::int64_t probesSent = 0;
    std::optional<std::size_t> winner;
    UDPPeerAddress winnerSender;

    void arm(const SessionKeys& keys) {
        auths.clear();
        auths.assign(sockets.size(), PathAuthenticator(keys));
        seqs.assign(sockets.size(), 1);
    }
    void round(const UDPPeerAddress& destination, const HolePunchEngine::Clock& clock) {
        HolePunchEngine::sendProbeRound(sockets, auths, seqs, destination, probesSent, clock);
    }
    // Runs the receive step for socket i; true on a hit.
    bool receive(std::size_t i, const HolePunchEngine::Clock& clock) {
        if (auto sender = HolePunchEngine::drainHardSocket(*sockets[i], auths[i], seqs[i], clock)) {
            winner = i;
            winnerSender = std::move(*sender);
            return true;
        }
        return false;
    }
    // Probe rounds every 0.3 s and 25 ms readiness waits until a hit, cancellation or deadline.
    void probeAndListen(const UDPPeerAddress& destination, Nanos& lastRound, Nanos deadline,
                        const HolePunchEngine::ShouldCancel& shouldCancel,
                        const HolePunchEngine::Clock& clock) {
        while (deadline > now(clock)) {
            if (cancelled(shouldCancel)) return;
            if (saturatingSub(now(clock), lastRound) >= roundInterval) {
                round(destination, clock);
                lastRound = now(clock);
            }
            for (std::size_t i : BoundUDPSocket::pollMany(sockets, HolePunchEngine::hardWaitMs))
                if (receive(i, clock)) return;
        }
    }
    std::optional<HolePunchEngine::SingleSideHitResult> finish(
        Nanos start, const HolePunchEngine::Clock& clock) {
        const BoundUDPSocket* kept = winner ? sockets[*winner].get() : nullptr;
        closeAllBut(sockets, kept);
        if (!winner) return std::nullopt;
        return HolePunchEngine::SingleSideHitResult{sockets[*winner], winnerSender, probesSent,
                                                    elapsedMs(start, now(clock))};
    }
};

std::size_t probeLimit(std::int64_t maxProbes, std::size_t candidates) {
    return std::min(static_cast<std::size_t>(
                        std::clamp<std::int64_t>(maxProbes, 0, HolePunchEngine::maxProbes)),
                    candidates);
}

// The easy side's run state: each distinct candidate probed once, in list order, in bursts;
// one authenticator per sender, kept only once it has verified a packet.
struct EasySide {
    EasySide(std::span<const HostPort> list, std::size_t probeLimit, const SessionKeys& keys)
        : candidates(list), limit(probeLimit), tagger(keys) {}

    std::span<const HostPort> candidates;
    std::size_t limit = 0;
    PathAuthenticator tagger;
    std::uint32_t seq = 1;
    std::unordered_set<HostPort> probed;
    std::unordered_map<UDPPeerAddress, PathAuthenticator> senders;
    std::unordered_map<std::uint32_t, std::uint64_t> sentAtBySeq;  // our own probes
    std::size_t cursor = 0;
    std::int64_t probesSent = 0;

    void burst(BoundUDPSocket& socket, const HolePunchEngine::Clock& clock) {
        for (std::size_t sent = 0; cursor < limit && sent < HolePunchEngine::easyBurst;) {
            const HostPort& candidate = candidates[cursor++];
            if (!probed.insert(candidate).second) continue;
            ++sent;
            ++probesSent;
            const std::uint64_t sentAt = micros(clock);
            const auto probe = quietly([&] { return tagger.makeProbe(seq, PathFlags{}, sentAt); });
            if (!probe) continue;
            sentAtBySeq[seq] = sentAt;
            sendQuietly(socket, *probe, UDPPeerAddress(candidate.ip, candidate.port));
            seq += 1;
        }
    }
    // One of our own probes come back: the socket's own address among the candidates, a
    // hairpinning NAT or a reflector. Both directions share the path key, so it verifies, but
    // no peer sent it.
    bool isOwnProbe(const PathPacket& packet) const {
        const auto* probe = packet.as<PathPacket::Probe>();
        if (!probe || probe->flags.rawValue != PathFlags{}.rawValue) return false;
        const auto found = sentAtBySeq.find(probe->seq);
        return found != sentAtBySeq.end() && found->second == probe->sentAtMicros;
    }
    // The sender's authenticator (from the map, or fresh for a new sender) when the packet
    // verifies with it and is not one of our own probes, else none; only a verified packet
    // updates the map.
    PathAuthenticator* verify(const SessionKeys& keys, const UDPPeerAddress& sender,
                              const PathPacket& packet) {
        if (isOwnProbe(packet)) return nullptr;
        const auto known = senders.find(sender);
        PathAuthenticator candidate =
            known == senders.end() ? PathAuthenticator(keys) : known->second;
        if (!verifies(candidate, packet)) return nullptr;
        return &senders.insert_or_assign(sender, std::move(candidate)).first->second;
    }
    // Answers a verified probe with an acknowledgement carrying the current sequence number.
    void answer(BoundUDPSocket& socket, PathAuthenticator& auth, const PathPacket& packet,
                const UDPPeerAddress& sender) {
        if (const auto* p = packet.as<PathPacket::Probe>()) {
            const auto ack =
                quietly([&] { return auth.makeProbeAck(seq, PathFlags{}, p->sentAtMicros); });
            if (ack) sendQuietly(socket, *ack, sender);
        }
    }
};

}  // namespace

void HolePunchEngine::sendProbeRound(std::span<const std::shared_ptr<BoundUDPSocket>> sockets,
                                     std::span<const PathAuthenticator> auths,
                                     std::span<std::uint32_t> seqs,
                                     const UDPPeerAddress& destination, std::int64_t& probesSent,
                                     const Clock& clock) {
    const std::size_t n = std::min({sockets.size(), auths.size(), seqs.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const auto probe =
            quietly([&] { return auths[i].makeProbe(seqs[i], PathFlags::punch, micros(clock)); });
        if (!probe) continue;
        seqs[i] += 1;
        probesSent += 1;
        sendQuietly(*sockets[i], *probe, destination);
    }
}

std::optional<UDPPeerAddress> HolePunchEngine::drainHardSocket(BoundUDPSocket& socket,
                                                               PathAuthenticator& auth,
                                                               std::uint32_t& seq,
                                                               const Clock& clock) {
    while (auto datagram = receiveQuietly(socket, datagramBytes)) {
        auto packet = PathPacket::tryDecode(datagram->data);
        if (!packet) continue;
        if (!verifies(auth, *packet)) continue;

        std::optional<PathPacket> answer;
        if (const auto* probe = packet->as<PathPacket::Probe>()) {
            answer = quietly(
                [&] { return auth.makeProbeAck(seq, PathFlags::punch, probe->sentAtMicros); });
        } else if (packet->as<PathPacket::ProbeAck>()) {
            // A probe back, so that the easy side also verifies a packet from this mapping.
            answer = quietly([&] { return auth.makeProbe(seq, PathFlags::punch, micros(clock)); });
        }
        if (answer) {
            seq += 1;
            sendQuietly(socket, *answer, datagram->sender);
        }
        return std::move(datagram->sender);
    }
    return std::nullopt;
}

std::optional<HolePunchEngine::SingleSideHitResult> HolePunchEngine::runSingleSocketPunch(
    const std::shared_ptr<BoundUDPSocket>& socket, std::span<const HostPort> candidates,
    std::int64_t maxProbes, const SessionKeys& keys, const ShouldCancel& shouldCancel,
    double timeoutSeconds, const Clock& clock) {
    if (!socket) return std::nullopt;
    EasySide easy(candidates, probeLimit(maxProbes, candidates.size()), keys);
    const Nanos start = now(clock);
    const Nanos deadline = saturatingAdd(start, clampedNanos(timeoutSeconds, maxRunSeconds));
    if (deadline <= now(clock)) return std::nullopt;

    for (;;) {
        if (cancelled(shouldCancel)) return std::nullopt;
        easy.burst(*socket, clock);
        if (socket->waitReadable(easyWaitMs)) {
            while (auto datagram = receiveQuietly(*socket, datagramBytes)) {
                const auto packet = PathPacket::tryDecode(datagram->data);
                if (!packet) continue;
                PathAuthenticator* auth = easy.verify(keys, datagram->sender, *packet);
                if (!auth) continue;
                easy.answer(*socket, *auth, *packet, datagram->sender);
                return SingleSideHitResult{socket, std::move(datagram->sender), easy.probesSent,
                                           elapsedMs(start, now(clock))};
            }
        }
        if (now(clock) >= deadline) return std::nullopt;
    }
}

std::optional<HolePunchEngine::SingleSideHitResult> HolePunchEngine::runBorrowedSingleSocketPunch(
    PunchSocketLender& lender, const std::shared_ptr<BoundUDPSocket>& socket,
    std::span<const HostPort> candidates, std::int64_t maxProbes, const SessionKeys& keys,
    const ShouldCancel& shouldCancel, double timeoutSeconds, const Clock& clock) {
    struct Loan {
        PunchSocketLender& lender;
        const std::shared_ptr<BoundUDPSocket>& socket;
        Loan(PunchSocketLender& l, const std::shared_ptr<BoundUDPSocket>& s)
            : lender(l), socket(s) {
            lender.suspendSocket(*socket);
        }
        ~Loan() { lender.resumeSocket(*socket); }
        Loan(const Loan&) = delete;
        Loan& operator=(const Loan&) = delete;
    } loan(lender, socket);
    return runSingleSocketPunch(socket, candidates, maxProbes, keys, shouldCancel, timeoutSeconds,
                                clock);
}

std::optional<HolePunchEngine::SingleSideHitResult> HolePunchEngine::runHardSidePunch(
    const std::optional<std::string>& interfaceName, std::int64_t socketCount,
    const UDPPeerAddress& easyPublicAddress, double timeoutSeconds, const SessionKeys& keys,
    const ShouldCancel& shouldCancel, const std::function<void(std::int64_t)>& onSocketsReady,
    const Clock& clock) {
    if (cancelled(shouldCancel)) return std::nullopt;

    HardSide hard;
    const std::size_t n = hardSocketCount(socketCount);
    for (std::size_t i = 0; i < n; ++i) {
        if (cancelled(shouldCancel)) {
            closeAllBut(hard.sockets, nullptr);
            return std::nullopt;
        }
        if (SocketPtr s = openPunchSocket(interfaceName, easyPublicAddress.isIPv6))
            hard.sockets.push_back(std::move(s));
    }
    if (cancelled(shouldCancel)) {
        closeAllBut(hard.sockets, nullptr);
        return std::nullopt;
    }
    if (hard.sockets.empty()) return std::nullopt;

    hard.arm(keys);
    const Nanos start = now(clock);
    hard.round(easyPublicAddress, clock);
    if (onSocketsReady) onSocketsReady(static_cast<std::int64_t>(hard.sockets.size()));

    const Nanos deadline = saturatingAdd(start, clampedNanos(timeoutSeconds, maxRunSeconds));
    Nanos lastRound = start;
    hard.probeAndListen(easyPublicAddress, lastRound, deadline, shouldCancel, clock);
    return hard.finish(start, clock);
}

namespace {

struct FreshSTUNProbe {
    STUNTarget target;
    SocketPtr socket;
    std::vector<std::uint8_t> tid;
    std::vector<std::uint8_t> request;
    bool isAfter = false;
    std::optional<HostPort> mapped;
};

std::vector<FreshSTUNProbe> openSTUNProbes(std::span<const STUNTarget> targets,
                                           const std::optional<std::string>& interfaceName,
                                           bool isAfter) {
    std::vector<FreshSTUNProbe> probes;
    for (const STUNTarget& target : targets) {
        SocketPtr socket = openPunchSocket(interfaceName, false);
        if (!socket) continue;
        STUNBindingRequest request = STUNCodec::bindingRequest();
        probes.push_back(FreshSTUNProbe{target, std::move(socket), std::move(request.transactionId),
                                        std::move(request.bytes), isAfter, std::nullopt});
    }
    return probes;
}

void sendSTUN(const FreshSTUNProbe& probe) {
    try {
        probe.socket->send(probe.request, UDPPeerAddress(probe.target.ip, probe.target.port));
    } catch (const UDPSocketError&) {
    }
}

// Reads the probe's socket until a datagram parses as the answer, nothing waits, or an error.
void receiveSTUN(FreshSTUNProbe& probe) {
    while (auto datagram = receiveQuietly(*probe.socket, 2048)) {
        if (auto mapped = STUNCodec::parseBindingResponse(datagram->data, probe.tid)) {
            probe.mapped = HostPort{mapped->ip, mapped->port};
            return;
        }
    }
}

std::vector<StunSample> samplesOf(const std::vector<FreshSTUNProbe>& probes) {
    std::vector<StunSample> samples;
    for (const FreshSTUNProbe& p : probes)
        if (p.mapped) samples.push_back(StunSample{p.target.id, p.mapped->ip, p.mapped->port});
    return samples;
}

void pause(Nanos duration) {
    if (duration > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
}

}  // namespace

std::optional<HolePunchEngine::SingleSideHitResult> HolePunchEngine::runPoolHardSidePunch(
    const std::optional<std::string>& interfaceName, std::int64_t socketCount,
    const UDPPeerAddress& easyPublicAddress, std::span<const STUNTarget> stunTargets,
    const SessionKeys& keys, double timeoutSeconds, double stunWaitSeconds, double pauseSeconds,
    const ShouldCancel& shouldCancel, const SamplesReady& onSamplesReady, const Clock& clock) {
    if (cancelled(shouldCancel)) return std::nullopt;
    if (stunTargets.empty()) {
        return runHardSidePunch(
            interfaceName, socketCount, easyPublicAddress, timeoutSeconds, keys, shouldCancel,
            [&onSamplesReady](std::int64_t opened) {
                if (onSamplesReady) onSamplesReady(opened, {}, {});
            },
            clock);
    }

    std::vector<FreshSTUNProbe> before = openSTUNProbes(stunTargets, interfaceName, false);
    HardSide hard;
    const std::size_t n = hardSocketCount(socketCount);
    for (std::size_t i = 0; i < n; ++i)
        if (SocketPtr s = openPunchSocket(interfaceName, easyPublicAddress.isIPv6))
            hard.sockets.push_back(std::move(s));
    if (hard.sockets.empty()) {
        for (const FreshSTUNProbe& p : before) p.socket->close();
        return std::nullopt;
    }
    std::vector<FreshSTUNProbe> after = openSTUNProbes(stunTargets, interfaceName, true);

    hard.arm(keys);
    const Nanos timeout = clampedNanos(timeoutSeconds, maxRunSeconds);
    const Nanos pauseFor = clampedNanos(pauseSeconds, maxPauseSeconds);
    const Nanos start = now(clock);
    for (const FreshSTUNProbe& p : before) sendSTUN(p);
    pause(pauseFor);
    hard.round(easyPublicAddress, clock);
    Nanos lastRound = now(clock);
    pause(pauseFor);
    for (const FreshSTUNProbe& p : after) sendSTUN(p);

    // The STUN collection lasts min(max(0.4 x run, 0.2 s), stunWait), never beyond the run.
    const Nanos collection = std::min(std::max(timeout / 5 * 2, nanosPerSecond / 5),
                                      clampedNanos(stunWaitSeconds, maxRunSeconds));
    std::vector<FreshSTUNProbe*> pending;
    for (auto& p : before) pending.push_back(&p);
    for (auto& p : after) pending.push_back(&p);
    const Nanos stunDeadline = saturatingAdd(now(clock), collection);
    const Nanos deadline = saturatingAdd(start, timeout);
    Nanos lastStunSend = now(clock);

    const auto closeSTUN = [&] {
        for (const FreshSTUNProbe& p : before) p.socket->close();
        for (const FreshSTUNProbe& p : after) p.socket->close();
    };
    bool wasCancelled = false;
    std::vector<BoundUDPSocket*> polled;
    while (!pending.empty() && !hard.winner && now(clock) < stunDeadline) {
        if (cancelled(shouldCancel)) {
            wasCancelled = true;
            break;
        }
        polled.clear();
        for (FreshSTUNProbe* p : pending) polled.push_back(p->socket.get());
        for (const SocketPtr& s : hard.sockets) polled.push_back(s.get());
        for (std::size_t index : BoundUDPSocket::pollMany(polled, stunWaitMs)) {
            if (index < pending.size()) {
                receiveSTUN(*pending[index]);
            } else if (hard.receive(index - pending.size(), clock)) {
                break;
            }
        }
        std::erase_if(pending, [](const FreshSTUNProbe* p) { return p->mapped.has_value(); });
        if (saturatingSub(now(clock), lastStunSend) >= stunResendInterval) {
            for (const FreshSTUNProbe* p : pending) sendSTUN(*p);
            lastStunSend = now(clock);
        }
        if (saturatingSub(now(clock), lastRound) >= roundInterval) {
            hard.round(easyPublicAddress, clock);
            lastRound = now(clock);
        }
    }
    const std::vector<StunSample> beforeSamples = samplesOf(before);
    const std::vector<StunSample> afterSamples = samplesOf(after);
    closeSTUN();

    if (!hard.winner && !wasCancelled) {
        if (cancelled(shouldCancel)) {
            wasCancelled = true;
        } else if (onSamplesReady) {
            onSamplesReady(static_cast<std::int64_t>(hard.sockets.size()), beforeSamples,
                           afterSamples);
        }
    }
    if (!hard.winner && !wasCancelled)
        hard.probeAndListen(easyPublicAddress, lastRound, deadline, shouldCancel, clock);
    return hard.finish(start, clock);
}

HolePunchEngine::TwoSocketResult HolePunchEngine::runTwoSocketPunch(
    const std::shared_ptr<BoundUDPSocket>& a, const UDPPeerAddress& aProbesB,
    const std::shared_ptr<BoundUDPSocket>& b, const UDPPeerAddress& bProbesA, double timeoutSeconds,
    const SessionKeys& keys, const Clock& clock) {
    TwoSocketResult result;
    if (!a || !b) return result;
    const std::vector<SocketPtr> sockets = {a, b};
    const std::vector<UDPPeerAddress> targets = {aProbesB, bProbesA};
    std::vector<PathAuthenticator> auths(2, PathAuthenticator(keys));
    std::uint32_t seqs[2] = {1, 1};
    std::optional<UDPPeerAddress>* seen[2] = {&result.aSaw, &result.bSaw};

    const Nanos start = now(clock);
    const Nanos deadline = saturatingAdd(start, clampedNanos(timeoutSeconds, maxRunSeconds));
    while (now(clock) < deadline) {
        for (std::size_t i = 0; i < 2; ++i) {
            const auto probe =
                quietly([&] { return auths[i].makeProbe(seqs[i], PathFlags{}, micros(clock)); });
            if (!probe) continue;
            seqs[i] += 1;
            sendQuietly(*sockets[i], *probe, targets[i]);
        }
        for (std::size_t i : BoundUDPSocket::pollMany(sockets, 40)) {
            while (auto datagram = receiveQuietly(*sockets[i], datagramBytes)) {
                auto packet = PathPacket::tryDecode(datagram->data);
                if (!packet || !verifies(auths[i], *packet)) continue;
                if (!*seen[i]) *seen[i] = datagram->sender;
                if (const auto* p = packet->as<PathPacket::Probe>()) {
                    const auto ack = quietly([&] {
                        return auths[i].makeProbeAck(seqs[i], PathFlags{}, p->sentAtMicros);
                    });
                    if (ack) {
                        seqs[i] += 1;
                        sendQuietly(*sockets[i], *ack, datagram->sender);
                    }
                }
            }
        }
        if (result.aSaw && result.bSaw) {
            result.success = true;
            break;
        }
    }
    result.elapsedMs = elapsedMs(start, now(clock));
    return result;
}

std::optional<HolePunchEngine::PunchHitResult> HolePunchEngine::runTwoSidedBirthdayPunch(
    const std::shared_ptr<BoundUDPSocket>& easySocket, const UDPPeerAddress& easyAddress,
    const std::vector<std::shared_ptr<BoundUDPSocket>>& hardSockets,
    std::span<const HostPort> candidates, double timeoutSeconds, std::int64_t maxProbes,
    const SessionKeys& keys, const Clock& clock) {
    if (!easySocket || hardSockets.empty()) return std::nullopt;
    EasySide easy(candidates, probeLimit(maxProbes, candidates.size()), keys);
    HardSide hard;
    hard.sockets = hardSockets;
    hard.arm(keys);
    std::vector<std::optional<UDPPeerAddress>> hardSaw(hardSockets.size());
    std::unordered_map<std::uint16_t, UDPPeerAddress> easySawByPort;

    std::vector<SocketPtr> polled = {easySocket};
    polled.insert(polled.end(), hardSockets.begin(), hardSockets.end());
    const Nanos start = now(clock);
    const Nanos deadline = saturatingAdd(start, clampedNanos(timeoutSeconds, maxRunSeconds));
    hard.round(easyAddress, clock);
    Nanos lastRound = start;

    while (now(clock) < deadline) {
        if (saturatingSub(now(clock), lastRound) >= roundInterval) {
            hard.round(easyAddress, clock);
            lastRound = now(clock);
        }
        easy.burst(*easySocket, clock);
        for (std::size_t index : BoundUDPSocket::pollMany(polled, easyWaitMs)) {
            BoundUDPSocket& socket = *polled[index];
            while (auto datagram = receiveQuietly(socket, datagramBytes)) {
                const auto packet = PathPacket::tryDecode(datagram->data);
                if (!packet) continue;
                if (index == 0) {
                    PathAuthenticator* auth = easy.verify(keys, datagram->sender, *packet);
                    if (!auth) continue;
                    easy.answer(socket, *auth, *packet, datagram->sender);
                    easySawByPort[datagram->sender.port] = datagram->sender;
                    continue;
                }
                const std::size_t h = index - 1;
                if (!verifies(hard.auths[h], *packet)) continue;
                if (const auto* p = packet->as<PathPacket::Probe>()) {
                    const auto ack = quietly([&] {
                        return hard.auths[h].makeProbeAck(hard.seqs[h], PathFlags::punch,
                                                          p->sentAtMicros);
                    });
                    if (ack) {
                        hard.seqs[h] += 1;
                        sendQuietly(socket, *ack, datagram->sender);
                    }
                }
                hardSaw[h] = datagram->sender;
            }
        }
        if (easySawByPort.empty()) continue;
        for (std::size_t i = 0; i < hardSockets.size(); ++i) {
            if (!hardSaw[i]) continue;
            const auto match = easySawByPort.find(hardSockets[i]->localPort());
            const UDPPeerAddress easySaw =
                match != easySawByPort.end() ? match->second : easySawByPort.begin()->second;
            closeAllBut(hardSockets, hardSockets[i].get());
            return PunchHitResult{easySocket,
                                  easySaw,
                                  hardSockets[i],
                                  *hardSaw[i],
                                  easy.probesSent + hard.probesSent,
                                  elapsedMs(start, now(clock))};
        }
    }
    closeAllBut(hardSockets, nullptr);
    return std::nullopt;
}

}  // namespace kx
