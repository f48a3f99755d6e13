#pragma once
// HolePunchEngine: the blocking hole-punch runs of phase B. The easy side (one public address
// towards everyone) probes the peer's candidate addresses from its one socket; the hard side (a
// new public port per destination) opens many fresh sockets and probes the easy side's public
// address from all of them; the pool hard side also brackets its first probe round with fresh
// STUN measurements so that the easy side learns where to look. The first packet that passes
// path authentication is a hit: it is answered and the run returns its socket and sender.
//
// Runs block the calling thread and end on a hit, at their deadline, or when `shouldCancel`
// answers true (polled at least once per wait slice of at most 25 ms). Nothing throws: failed
// sends are ignored and undecodable or unverifiable datagrams dropped. Plan values come from the
// peer, so run windows, pauses and counts are clamped here and all deadline arithmetic
// saturates.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/PathAuthenticator.hpp"
#include "crypto/SessionKeys.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/PunchSocketLender.hpp"
#include "net/STUNTarget.hpp"
#include "net/UDPPeerAddress.hpp"
#include "protocol/NetInfoBody.hpp"

namespace kx {

class HolePunchEngine {
  public:
    HolePunchEngine() = delete;

    // Limits on what a plan may ask of one run.
    static constexpr std::int64_t maxHardSockets = 256;
    static constexpr std::int64_t maxProbes = 4096;
    static constexpr double maxRunSeconds = 30.0;
    static constexpr double maxPauseSeconds = 0.25;

    static constexpr double probeRoundIntervalSeconds = 0.3;
    static constexpr std::int32_t hardWaitMs = 25;
    static constexpr std::int32_t easyWaitMs = 20;
    static constexpr std::int32_t stunWaitMs = 20;
    static constexpr double stunResendSeconds = 0.25;
    static constexpr std::size_t easyBurst = 16;
    static constexpr std::size_t datagramBytes = 1500;

    // Nanoseconds of a monotonic clock; empty means the system's uptime clock.
    using Clock = std::function<std::uint64_t()>;
    using ShouldCancel = std::function<bool()>;

    struct SingleSideHitResult {
        std::shared_ptr<BoundUDPSocket> winningSocket;  // open; the caller's from now on
        UDPPeerAddress peerAddress;                     // the verified packet's source
        std::int64_t probesSent = 0;                    // probes of the run, answers not counted
        std::int64_t elapsedMs = 0;                     // run start to hit, truncated
    };

    struct PunchHitResult {
        std::shared_ptr<BoundUDPSocket> easySocket;
        UDPPeerAddress easySawHardAddress;
        std::shared_ptr<BoundUDPSocket> hardSocket;
        UDPPeerAddress hardSawEasyAddress;
        std::int64_t probesSent = 0;
        std::int64_t elapsedMs = 0;
    };

    struct TwoSocketResult {
        bool success = false;
        std::optional<UDPPeerAddress> aSaw;
        std::optional<UDPPeerAddress> bSaw;
        std::int64_t elapsedMs = 0;
    };

    // Easy side: probes each distinct candidate once, in list order, 16 per 20 ms cycle (at most
    // min(maxProbes, 4096, candidates) list positions), listens until the deadline, and answers
    // and reports the first verified packet. The socket stays the caller's, open, hit or not.
    static std::optional<SingleSideHitResult> runSingleSocketPunch(
        const std::shared_ptr<BoundUDPSocket>& socket, std::span<const HostPort> candidates,
        std::int64_t maxProbes, const SessionKeys& keys, const ShouldCancel& shouldCancel,
        double timeoutSeconds, const Clock& clock = {});

    // The easy-side run on a socket borrowed from its usual reader: suspended for the run and
    // resumed afterwards, whatever the outcome.
    static std::optional<SingleSideHitResult> runBorrowedSingleSocketPunch(
        PunchSocketLender& lender, const std::shared_ptr<BoundUDPSocket>& socket,
        std::span<const HostPort> candidates, std::int64_t maxProbes, const SessionKeys& keys,
        const ShouldCancel& shouldCancel, double timeoutSeconds, const Clock& clock = {});

    // Hard side: opens min(max(socketCount, 1), 256) fresh sockets of the easy address's family,
    // sends a probe round from all of them at once and every 0.3 s, calls onSocketsReady once
    // with the opened count after the first round, and returns the first socket that receives a
    // verified packet. Every other socket is closed.
    static std::optional<SingleSideHitResult> runHardSidePunch(
        const std::optional<std::string>& interfaceName, std::int64_t socketCount,
        const UDPPeerAddress& easyPublicAddress, double timeoutSeconds, const SessionKeys& keys,
        const ShouldCancel& shouldCancel, const std::function<void(std::int64_t)>& onSocketsReady,
        const Clock& clock = {});

    using SamplesReady =
        std::function<void(std::int64_t socketCount, const std::vector<StunSample>& before,
                           const std::vector<StunSample>& after)>;

    // Pool hard side: the hard-side run with one STUN measurement per target from a fresh socket
    // just before and just after the first probe round; the samples go to onSamplesReady (once,
    // before the main probing loop, unless a hit or cancellation came first). Without targets
    // it is the hard-side run.
    static std::optional<SingleSideHitResult> runPoolHardSidePunch(
        const std::optional<std::string>& interfaceName, std::int64_t socketCount,
        const UDPPeerAddress& easyPublicAddress, std::span<const STUNTarget> stunTargets,
        const SessionKeys& keys, double timeoutSeconds, double stunWaitSeconds, double pauseSeconds,
        const ShouldCancel& shouldCancel, const SamplesReady& onSamplesReady,
        const Clock& clock = {});

    // One probe round: a punch-flagged probe from every socket to the destination; a sequence
    // number advances (and probesSent counts) only for a probe that could be built.
    static void sendProbeRound(std::span<const std::shared_ptr<BoundUDPSocket>> sockets,
                               std::span<const PathAuthenticator> auths,
                               std::span<std::uint32_t> seqs, const UDPPeerAddress& destination,
                               std::int64_t& probesSent, const Clock& clock = {});

    // The hard-side receive step for one socket: reads until a verified packet (answered from
    // the same socket) or nothing waits; the verified packet's sender, or none.
    static std::optional<UDPPeerAddress> drainHardSocket(BoundUDPSocket& socket,
                                                         PathAuthenticator& auth,
                                                         std::uint32_t& seq,
                                                         const Clock& clock = {});

    // In-process runs without address translation (tools and tests only).
    static TwoSocketResult runTwoSocketPunch(const std::shared_ptr<BoundUDPSocket>& a,
                                             const UDPPeerAddress& aProbesB,
                                             const std::shared_ptr<BoundUDPSocket>& b,
                                             const UDPPeerAddress& bProbesA, double timeoutSeconds,
                                             const SessionKeys& keys, const Clock& clock = {});

    static std::optional<PunchHitResult> runTwoSidedBirthdayPunch(
        const std::shared_ptr<BoundUDPSocket>& easySocket, const UDPPeerAddress& easyAddress,
        const std::vector<std::shared_ptr<BoundUDPSocket>>& hardSockets,
        std::span<const HostPort> candidates, double timeoutSeconds, std::int64_t maxProbes,
        const SessionKeys& keys, const Clock& clock = {});
};

}  // namespace kx
