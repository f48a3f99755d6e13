#pragma once
// PathManager: the UDP paths of one session (LAN, direct and relay), the health of each and the
// one active path that carries the session's media datagrams.
//
// The session controller registers candidate paths, selects one, lends sockets to hole punching
// and asks which paths are usable; the loopback bridge sends every media datagram through
// sendDataPayload and receives every accepted payload through the data handler. One I/O thread
// (started by start) reads every path socket, authenticates and answers what arrives, and after
// every pass runs the health tick: keepalives, degradation and loss of the active path, the
// viewer's failover to a standby relay, relay binds and removal of drained paths. What happens
// is reported as PathManagerEvent values through the event handler.
//
// Threads: every operation may be called from any thread. One mutex guards the table and every
// path; it is never held across a socket call, a sleep or a handler call. Handlers run on the
// I/O thread (the events of selectPath on the caller's thread), one at a time. Nothing on the
// receive or send path throws; only selectPath reports an encoding failure.
//
// Time comes only from the clock given at creation (milliseconds, never going backwards).
// Managers are made with create(): the I/O thread holds its manager only weakly between passes,
// and dropping the last reference stops the manager like stop().

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "crypto/PathAuthenticator.hpp"
#include "crypto/SessionKeys.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/PathManagerEvent.hpp"
#include "net/PathMetrics.hpp"
#include "net/PunchSocketLender.hpp"
#include "net/UDPPeerAddress.hpp"
#include "protocol/PathPacket.hpp"
#include "protocol/SharedEnumerations.hpp"
#include "runtime/Clock.hpp"

namespace kx {

class PathManager final : public std::enable_shared_from_this<PathManager>,
                          public PunchSocketLender {
    struct Passkey {};

  public:
    using SocketRef = std::shared_ptr<BoundUDPSocket>;
    using SocketSet = std::unordered_set<const BoundUDPSocket*>;
    using DataHandler = std::function<void(std::vector<std::uint8_t>)>;
    using EventHandler = std::function<void(const PathManagerEvent&)>;

    static constexpr const char* kThreadName = "path-manager";

    // Timing, in milliseconds of the manager's clock.
    static constexpr std::int32_t kPollTimeoutMs = 20;
    static constexpr std::int32_t kIdlePauseMs = 15;
    static constexpr std::size_t kReceiveLimit = 2048;
    static constexpr std::int64_t kNominationResendMs = 250;
    static constexpr std::int64_t kRelayBindResendMs = 350;
    static constexpr std::int64_t kKeepaliveMs = 900;
    static constexpr std::int64_t kDegradedAfterMs = 2500;
    static constexpr std::int64_t kFailoverAfterMs = 2500;
    static constexpr std::int64_t kGuardFailoverAfterMs = 2000;
    static constexpr std::int64_t kDegradedProbeMs = 500;
    static constexpr std::int64_t kLostUnconfirmedMs = 4500;
    static constexpr std::int64_t kLostUnconfirmedRelayMs = 12000;
    static constexpr std::int64_t kLostConfirmedMs = 10000;
    static constexpr std::int64_t kStandbyKeepaliveMs = 16000;
    static constexpr std::int64_t kUpgradeBurstGapMs = 1200;
    static constexpr std::int64_t kDrainMs = 2000;
    static constexpr std::int64_t kDirectUpgradeGuardMs = 10000;
    static constexpr std::int64_t kFreshMs = 3000;
    static constexpr std::int64_t kSuspendWaitMs = 80;

    static std::shared_ptr<PathManager> create(DeviceRole role, SessionKeys keys,
                                               SteadyClock nowMs);
    PathManager(Passkey, DeviceRole role, SessionKeys keys, SteadyClock nowMs);
    ~PathManager();

    PathManager(const PathManager&) = delete;
    PathManager& operator=(const PathManager&) = delete;

    // Lifecycle. start is ignored while running; start after stop runs a new I/O thread.
    // stop empties the table and closes every path socket once the I/O thread has left the
    // sockets (at once when called from a handler).
    void start(DataHandler onDataPayload, EventHandler onEvent);
    // Runs like start but without the I/O thread: the caller drives the manager with runPass
    // (tests on a manual clock, tools). Ignored while running.
    void startDriven(DataHandler onDataPayload, EventHandler onEvent);
    void stop();

    // Registration. An id already in the table is replaced (its socket stays open).
    void addPath(const std::string& id, PathKind kind, IPFamily family, SocketRef socket,
                 UDPPeerAddress remote, bool makeActive, bool verified);
    // Registers an unbound relay path and sends its first relay bind.
    void addRelayPath(const std::string& id, IPFamily family, SocketRef socket,
                      UDPPeerAddress relayServer, std::uint64_t allocationId,
                      std::vector<std::uint8_t> relayToken, bool makeActive, bool keepAsStandby);
    // New token for the live paths of an allocation, each re-bound; answers how many.
    int updateRelayToken(std::uint64_t allocationId, std::vector<std::uint8_t> token);
    // Removes every path of the allocation; their sockets no other path uses are closed.
    int removeRelayPaths(std::uint64_t allocationId);
    // Removes the paths on these sockets except the active one; the sockets stay open.
    int removePathsOnSockets(const SocketSet& sockets);
    bool hasPathOnSocket(const BoundUDPSocket& socket) const;
    // The sockets being retired (replaces the previous list). Their paths keep carrying what
    // they carry, but the best verified LAN and direct path queries no longer offer them, so
    // that a new negotiation moves the session onto the new sockets.
    void setRetiringSockets(const std::vector<SocketRef>& sockets);

    // Socket lending: after suspendSocket returns the I/O thread no longer reads the socket
    // (it waits at most 80 ms for the current pass to let go of it).
    void suspendSocket(const BoundUDPSocket& socket) override;
    void resumeSocket(const BoundUDPSocket& socket) override;

    // Makes the path active and nominates it to the peer; reports pathSelected. After a loss
    // of the active path it reports nothing: recovered follows with the peer's first
    // authenticated probe or answer on the path then active.
    // Throws PathPacketError when the nomination probe cannot be encoded.
    void selectPath(const std::string& pathId);
    void probeBoundPaths(bool skipRelay);
    void probeAllPaths();
    // Sends one media datagram on the active bound path; true when it left the socket.
    bool sendDataPayload(std::span<const std::uint8_t> payload);

    // Queries.
    std::optional<std::string> bestVerifiedLANPathId() const;
    bool hasUnsettledLANPath() const;
    std::optional<std::string> bestVerifiedDirectPathId() const;
    bool hasVerifiedDirectPath() const;
    std::optional<std::string> directUpgradeCandidatePathId(std::int64_t minSpanMs,
                                                            int minRecvCount) const;
    bool hasDirectUpgradeCandidate() const;
    std::optional<std::string> standbyRelayPathId() const;
    std::optional<std::string> bestPathId() const;
    std::optional<std::string> bestVerifiedBoundPathId() const;
    std::optional<std::string> boundRelayPathId(std::uint64_t allocationId) const;
    std::optional<std::uint64_t> activeRelayAllocationId() const;
    std::set<std::uint64_t> relayAllocationIds() const;
    bool isRelayBound(const std::string& pathId) const;
    std::vector<PathMetrics> metrics() const;
    std::optional<std::string> activePathId() const;
    bool hasLiveActivePath() const;
    // True from a loss of the active path, or a failover to the standby relay, until the peer
    // answered on the path selected since.
    bool awaitsRecoveryAnswer() const;
    std::optional<PathKind> activePathKind() const;
    bool isActivePathDirect() const;
    std::optional<std::int64_t> lastRecvAgoMs(const std::string& pathId) const;
    std::optional<UDPPeerAddress> remoteAddress(const std::string& pathId) const;
    // The local port of the socket the path sends and receives on.
    std::optional<std::uint16_t> localPort(const std::string& pathId) const;
    bool isDirectUpgradeGuardActive() const;

    // One pass of the I/O loop on the calling thread: poll (at most timeoutMs), read and handle
    // every waiting datagram, close pending sockets, run the health tick. Only for a manager
    // started with startDriven.
    void runPass(std::int32_t timeoutMs);
    // Tests: while set, this side's datagrams are lost on the way as in a black hole (nothing
    // is sent, and the manager does not notice).
    void setOutgoingLostForTesting(bool lost) { outgoingLostForTesting_ = lost; }

  private:
    struct ManagedPath;
    using PathRef = std::shared_ptr<ManagedPath>;
    struct PollEntry;
    struct PassActions;

    static void moveRemote(ManagedPath& path, const UDPPeerAddress& source);
    static std::vector<PathRef> inProbeOrder(std::vector<std::pair<int, PathRef>> ranked);

    static void ioLoop(std::weak_ptr<PathManager> weak, std::uint64_t generation);
    // Stores the handlers and marks the manager running; the generation, or none when it ran.
    std::optional<std::uint64_t> beginRunning(DataHandler onDataPayload, EventHandler onEvent,
                                              std::thread& previous);
    bool stillRunning(std::uint64_t generation) const;

    // Lock held.
    void activatePath(const std::string& id, std::int64_t now);
    PathRef findPath(const std::string& id) const;
    bool socketInUse(const BoundUDPSocket* socket) const;
    bool isRetiringLocked(const ManagedPath& path) const;
    std::optional<std::string> bestOf(const std::function<bool(const ManagedPath&)>& filter,
                                      bool verifiedFirst, bool byKindRank) const;
    bool acceptInbound(ManagedPath& path, const PathPacket& packet, const UDPPeerAddress& source,
                       std::int64_t now, std::size_t datagramBytes);
    std::optional<PathManagerEvent> handleNomination(ManagedPath& path, std::int64_t now);
    std::optional<PathManagerEvent> handlePeerClose(ManagedPath& path, std::int64_t now);
    bool handleRelayBindRejected(ManagedPath& path, std::uint64_t& allocationId, bool& wasActive);
    std::optional<std::string> standbyRelayLocked() const;

    // Lock not held.
    // False when the socket was suspended meanwhile (the datagram is dropped, reading stops).
    bool handleDatagram(ReceivedDatagram&& datagram, const PollEntry& entry);
    void healthTick();
    void sendRelayBind(const PathRef& path);
    // Encoding failures are dropped unless raiseEncodingError asks for the PathPacketError.
    bool sendProbe(const PathRef& path, PathFlags flags, bool raiseEncodingError = false);
    bool sendOnPath(std::span<const std::uint8_t> bytes, const PathRef& path, std::int64_t now);
    void report(const std::vector<PathManagerEvent>& events);
    void deliverData(std::vector<std::uint8_t> payload);

    const DeviceRole role_;
    const SessionKeys keys_;
    const SteadyClock nowMs_;
    // Makes the tags of outgoing probes and acknowledgements; only its keys are read, so it is
    // used outside the lock. Incoming packets are checked with each path's own authenticator.
    const PathAuthenticator signer_;

    mutable std::mutex lock_;
    std::condition_variable pollingChanged_;
    std::map<std::string, PathRef> paths_;
    std::optional<std::string> activePathId_;
    SocketSet suspendedSockets_;
    std::vector<std::weak_ptr<BoundUDPSocket>> retiringSockets_;
    SocketSet pollingSockets_;
    std::vector<SocketRef> pendingCloseSockets_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::thread ioThread_;
    std::shared_ptr<const DataHandler> onDataPayload_;
    std::shared_ptr<const EventHandler> onEvent_;
    bool wasLost_ = false;
    // The standby relay took over from a silent path and the peer has not answered on it yet.
    bool failoverUnanswered_ = false;
    std::map<std::string, std::int64_t> lastLostIdleRecvMs_;
    std::int64_t directUpgradeGuardUntilMs_ = 0;
    std::atomic<bool> outgoingLostForTesting_{false};
};

}  // namespace kx
