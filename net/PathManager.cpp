/*
 * Carries one session over a table of UDP paths, direct or through relay servers, with at most one
 * of them active. Each pass polls the sockets, takes what arrives through handleDatagram and ends
 * with healthTick, which resends, degrades, fails over or declares a loss. A choice by the
 * controller, a nomination by the peer and a failover all meet in activatePath, which also settles
 * what becomes of the path left behind. The shared state is guarded by lock_: decisions are taken
 * while holding it, while sending and calling handlers happen after it is released. A run begins
 * with start or startDriven and ends with stop, which empties the table.
 */
#include "net/PathManager.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXTConstantTime.hpp"
#include "net/PathDemultiplexer.hpp"

namespace kx {

// Held through shared pointers, so a path taken from the table under lock_ stays valid after it is
// erased. The const members may be read without the lock; the others change during a run or are
// guarded by it.
struct PathManager::ManagedPath {
    // All four clocks start at now, so a new path is neither silent nor due for a keepalive at the
    // first tick.
    ManagedPath(std::string pathId, PathKind pathKind, IPFamily pathFamily, SocketRef pathSocket,
                UDPPeerAddress peer, const SessionKeys& keys, std::int64_t now)
        : id(std::move(pathId)),
          registeredKind(pathKind),
          registeredIp(peer.ip),
          kind(pathKind),
          family(pathFamily),
          socket(std::move(pathSocket)),
          remote(std::move(peer)),
          auth(keys),
          lastProbeSendMs(now),
          lastStandbyKeepaliveMs(now),
          lastSendMs(now),
          lastRecvMs(now) {}

    // Goes by the allocation, not by kind. addRelayPath sets the allocation before the path enters
    // the table and nothing changes it later, which is why the send code may ask this without the
    // lock.
    bool isRelay() const { return allocationId.has_value(); }

    const std::string id;
    // The kind and peer address the controller registered; kind follows remote (see
    // moveRemote) and is read under the lock like every other field.
    const PathKind registeredKind;
    // Must stay declared before remote: members are initialised in declaration order, and remote
    // moves the peer address this one copies from.
    const std::string registeredIp;
    PathKind kind;
    const IPFamily family;
    const SocketRef socket;
    UDPPeerAddress remote;
    std::optional<std::uint64_t> allocationId;
    std::optional<std::vector<std::uint8_t>> relayToken;
    bool keepAsStandby = false;
    // True from the start for non-relay paths, so one test covers both sorts. addRelayPath sets it
    // to false until the relay server accepts the bind.
    bool relayBound = true;
    PathAuthenticator auth;
    // One sequence for probes and probe answers alike; data packets do not use it. Take numbers
    // under the lock, so that no two packets of a path share one.
    std::uint32_t nextSeq = 1;
    PathHealthState state = PathHealthState::candidate;
    bool verified = false;
    std::int64_t lastVerifiedRecvMs = 0;
    // Start of the current run of verified packets on an inactive non-relay path; 0 means no run.
    // Together with the count it tells how long and how steadily a path has been answering.
    std::int64_t directUpgradeFirstRecvMs = 0;
    int directUpgradeRecvCount = 0;
    // The peer is known to use this path: it acknowledged a nomination, sent data here or
    // nominated the path itself. A new selection or a failover clears it.
    bool nominationConfirmed = false;
    std::int64_t lastNominationSendMs = 0;
    std::int64_t lastDegradedProbeMs = 0;
    std::int64_t lastProbeSendMs;
    std::int64_t lastStandbyKeepaliveMs;
    std::int64_t activatedAtMs = 0;
    // The latest sample, not an average; 0 until the first probe answer arrives.
    double rttMs = 0;
    std::int64_t lastSendMs;
    // Also set by activation, so it is the start of the current silence and not strictly the time
    // of the last packet.
    std::int64_t lastRecvMs;
    std::optional<std::int64_t> drainUntilMs;
    // Left active for a relay and kept as the session's way back instead of draining.
    bool keptAsWayBack = false;
    // Both counters take whole datagrams including the relay wrapping. Binds and bind replies are
    // not counted.
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesRecv = 0;
};

// The sockets of one poll pass with the paths each carries, in table order.
struct PathManager::PollEntry {
    // Strong references: a path or socket removed from the table in mid-pass stays valid until the
    // pass is done with it.
    SocketRef socket;
    std::vector<PathRef> paths;
};

namespace {

// lan 0, direct over IPv6 1, direct over IPv4 2, relay 3, unknown 4.
int kindRank(PathKind kind, IPFamily family) {
    switch (kind) {
        case PathKind::lan:
            return 0;
        case PathKind::direct:
            return family == IPFamily::ipv6 ? 1 : 2;
        case PathKind::relay:
            return 3;
        case PathKind::unknown:
            break;
    }
    // Reached for unknown, so such a path sorts behind relays.
    return 4;
}

// A negative time becomes 0 before the cast, which would otherwise wrap it to a huge unsigned
// value. For example 12 gives 12000 and -5 gives 0.
std::uint64_t microsOf(std::int64_t ms) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)) * 1000;
}

// The encoded datagram, or none when it cannot be encoded. The checks keep the codec from
// raising, so the send paths never see an exception.
std::optional<PathBytes> encodeQuietly(const PathPacket& packet) {
    try {
        return packet.encoded();
    } catch (const PathPacketError&) {
        return std::nullopt;
    }
}

// These sizes let oversized input be refused before anything is encoded. Over a relay both apply,
// so a payload has to leave room for the data header and the relay header together.
constexpr std::size_t kDataHeaderBytes = 1 + PathPacket::connTagLength;
constexpr std::size_t kRelayHeaderBytes = 1 + 8;

}  // namespace

// The manager has to be owned by a shared pointer: start hands the I/O thread weak_from_this, and
// without such an owner the thread would end at its first turn.
std::shared_ptr<PathManager> PathManager::create(DeviceRole role, SessionKeys keys,
                                                 SteadyClock nowMs) {
    return std::make_shared<PathManager>(Passkey{}, role, std::move(keys), std::move(nowMs));
}

// signer_ is built from the member keys_ because the parameter has been moved from by then. keys_
// must therefore be declared ahead of signer_ in the class.
PathManager::PathManager(Passkey, DeviceRole role, SessionKeys keys, SteadyClock nowMs)
    : role_(role), keys_(std::move(keys)), nowMs_(std::move(nowMs)), signer_(keys_) {}

// stop has already joined the thread unless it runs on that very thread. A std::thread must not be
// destroyed while joinable, as that terminates the process.
PathManager::~PathManager() {
    stop();
    if (ioThread_.joinable()) {
        // Destroyed at the end of a pass on the I/O thread: it notices and ends by itself.
        if (ioThread_.get_id() == std::this_thread::get_id())
            ioThread_.detach();
        else
            ioThread_.join();
    }
}

// ---- Lifecycle ---------------------------------------------------------------------------

std::optional<std::uint64_t> PathManager::beginRunning(DataHandler onDataPayload,
                                                       EventHandler onEvent,
                                                       std::thread& previous) {
    std::lock_guard guard(lock_);
    // A second start during a run changes nothing: the handlers, the thread and the generation
    // stay as they are.
    if (running_) return std::nullopt;
    // Kept behind shared pointers so that report and deliverData can hold a handler through a call
    // while stop drops the members.
    onDataPayload_ = std::make_shared<const DataHandler>(std::move(onDataPayload));
    onEvent_ = std::make_shared<const EventHandler>(std::move(onEvent));
    running_ = true;
    // The old thread is handed to the caller, who joins it after the lock is released. Joining
    // here could hang, because that thread needs lock_ to find out that it should end.
    previous = std::move(ioThread_);
    // A thread of an earlier run would find running_ true again after a restart; the new number
    // tells it that the run is no longer its own.
    return ++generation_;
}

// Creates no I/O thread, so packets are read and health is judged only when the caller runs
// runPass. If a run is already going, previous stays empty and nothing happens.
void PathManager::startDriven(DataHandler onDataPayload, EventHandler onEvent) {
    std::thread previous;
    beginRunning(std::move(onDataPayload), std::move(onEvent), previous);
    if (previous.joinable()) previous.join();
}

void PathManager::start(DataHandler onDataPayload, EventHandler onEvent) {
    std::thread previous;
    const std::optional<std::uint64_t> generation =
        beginRunning(std::move(onDataPayload), std::move(onEvent), previous);
    if (!generation) return;
    // A thread of an earlier run that was stopped from its own handler ends at its next pass.
    if (previous.joinable()) {
        if (previous.get_id() == std::this_thread::get_id())
            previous.detach();
        else
            previous.join();
    }
    // Started only after beginRunning has set running_ and the generation, otherwise the first
    // check in ioLoop would end it. It gets a weak pointer, so the thread alone does not keep the
    // manager alive.
    std::thread thread(&PathManager::ioLoop, weak_from_this(), *generation);
    // Linux thread names hold 15 bytes. There is no quality-of-service class to ask for; the
    // thread runs at normal priority and spends nearly all its time in poll.
    pthread_setname_np(thread.native_handle(), kThreadName);
    std::lock_guard guard(lock_);
    // beginRunning left ioThread_ empty. That matters, since assigning over a joinable std::thread
    // terminates the process.
    ioThread_ = std::move(thread);
}

// Clears the state under the lock, then waits for the I/O thread, then closes the sockets. The
// thread needs lock_ to finish its pass, so the join must come after the block.
void PathManager::stop() {
    std::vector<SocketRef> toClose;
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        running_ = false;
        // A handler call in progress holds its own reference and runs to its end; later calls find
        // no handler.
        onDataPayload_.reset();
        onEvent_.reset();
        for (const auto& [id, path] : paths_) toClose.push_back(path->socket);
        toClose.insert(toClose.end(), pendingCloseSockets_.begin(), pendingCloseSockets_.end());
        pendingCloseSockets_.clear();
        paths_.clear();
        suspendedSockets_.clear();
        pollingSockets_.clear();
        activePathId_.reset();
        // Wait for the I/O thread to leave its poll before the sockets close, so that it never
        // reads a descriptor number the system has handed out again. From a handler (on the I/O
        // thread itself) there is nothing to wait for.
        if (ioThread_.joinable() && ioThread_.get_id() != std::this_thread::get_id())
            thread = std::move(ioThread_);
    }
    // Wakes a caller waiting in suspendSocket, which now finds the list empty and need not sit out
    // its time limit.
    pollingChanged_.notify_all();
    if (thread.joinable()) thread.join();
    for (const SocketRef& socket : toClose) socket->close();
}

bool PathManager::stillRunning(std::uint64_t generation) const {
    std::lock_guard guard(lock_);
    // Both tests count. After a stop and a restart a thread of generation 1 sees running_ true but
    // generation_ 2, and ends.
    return running_ && generation_ == generation;
}

void PathManager::ioLoop(std::weak_ptr<PathManager> weak, std::uint64_t generation) {
    for (;;) {
        // Held strongly for one pass at a time, so dropping the last outside reference ends
        // the manager at the next pass boundary.
        std::shared_ptr<PathManager> self = weak.lock();
        // self is let go at the end of every turn. If it was the last reference, the destructor
        // runs here on the I/O thread, and the next lock() yields nothing.
        if (!self || !self->stillRunning(generation)) return;
        self->runPass(kPollTimeoutMs);
    }
}

// Moves a non-relay path to the address its peer answers from. A LAN path whose peer answers
// from outside the local network (neither its registered address nor a local IPv4 one)
// carries the session across the internet: it counts as a direct path from then on, so it is
// ranked, reported and limited as one, and turns back into a LAN path when its peer does.
// IPv6 sources say nothing either way.
void PathManager::moveRemote(ManagedPath& path, const UDPPeerAddress& source) {
    path.remote = source;
    // Tests the registered kind, not the current one: a LAN path now counted as direct must still
    // get past this line to become a LAN path again.
    if (path.registeredKind != PathKind::lan || source.isIPv6) return;
    const bool local = source.ip == path.registeredIp || PathDemultiplexer::isLocalIPv4(source.ip);
    path.kind = local ? PathKind::lan : PathKind::direct;
}

// Paths in the order probes go out: kind rank, then id. The ranks are read under the lock.
std::vector<PathManager::PathRef> PathManager::inProbeOrder(
    std::vector<std::pair<int, PathRef>> ranked) {
    // The sort must be stable. Callers collect in table order, which is id order, and equal ranks
    // keep it: a relay "a" and LAN paths "b" and "c" go out as b, c, a.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PathRef> paths;
    paths.reserve(ranked.size());
    for (auto& [rank, path] : ranked) paths.push_back(std::move(path));
    return paths;
}

// ---- Registration ------------------------------------------------------------------------

void PathManager::addPath(const std::string& id, PathKind kind, IPFamily family, SocketRef socket,
                          UDPPeerAddress remote, bool makeActive, bool verified) {
    const std::int64_t now = nowMs_();
    auto path = std::make_shared<ManagedPath>(id, kind, family, std::move(socket),
                                              std::move(remote), keys_, now);
    // A path registered as verified counts as heard from now, so it passes the freshness tests of
    // the queries at once.
    path->verified = verified;
    path->lastVerifiedRecvMs = verified ? now : 0;
    std::lock_guard guard(lock_);
    // An entry with the same id is replaced. The insertion comes before activatePath, which looks
    // the path up in the table.
    paths_[id] = std::move(path);
    if (makeActive) activatePath(id, now);
}

void PathManager::addRelayPath(const std::string& id, IPFamily family, SocketRef socket,
                               UDPPeerAddress relayServer, std::uint64_t allocationId,
                               std::vector<std::uint8_t> relayToken, bool makeActive,
                               bool keepAsStandby) {
    const std::int64_t now = nowMs_();
    auto path = std::make_shared<ManagedPath>(id, PathKind::relay, family, std::move(socket),
                                              std::move(relayServer), keys_, now);
    path->allocationId = allocationId;
    path->relayToken = std::move(relayToken);
    path->keepAsStandby = keepAsStandby;
    // Until the server's reply sets this, the path carries neither data nor probes, even when it
    // is made active here.
    path->relayBound = false;
    {
        std::lock_guard guard(lock_);
        paths_[id] = path;
        if (makeActive) activatePath(id, now);
    }
    // The first bind goes out at once, after the lock is released. While no reply comes,
    // healthTick repeats it.
    sendRelayBind(path);
}

int PathManager::updateRelayToken(std::uint64_t allocationId, std::vector<std::uint8_t> token) {
    const std::int64_t now = nowMs_();
    std::vector<PathRef> updated;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, path] : paths_) {
            // Non-relay paths have no allocation, and an empty optional equals no number, so they
            // are skipped here too. Several paths may match, hence each gets its own copy of the
            // token.
            if (path->allocationId != allocationId || !isLive(path->state)) continue;
            path->relayToken = token;
            // The bind sent below doubles as a keepalive, so the next one is counted from now.
            path->lastStandbyKeepaliveMs = now;
            updated.push_back(path);
        }
    }
    for (const PathRef& path : updated) sendRelayBind(path);
    return static_cast<int>(updated.size());
}

int PathManager::removeRelayPaths(std::uint64_t allocationId) {
    std::vector<SocketRef> closeNow;
    int removed = 0;
    {
        std::lock_guard guard(lock_);
        std::vector<SocketRef> sockets;
        for (auto it = paths_.begin(); it != paths_.end();) {
            if (it->second->allocationId != allocationId) {
                ++it;
                continue;
            }
            // Leaves the session without an active path until something else is activated. No
            // event is reported; the caller gets the number of removed paths.
            if (activePathId_ == it->first) activePathId_.reset();
            if (std::find(sockets.begin(), sockets.end(), it->second->socket) == sockets.end())
                sockets.push_back(it->second->socket);
            it = paths_.erase(it);
            ++removed;
        }
        // Checked only after all erasures. With two removed paths on one socket, a check after the
        // first would still find the second and keep the socket open.
        for (const SocketRef& socket : sockets) {
            if (socketInUse(socket.get())) continue;
            // During a run the I/O thread may be polling this socket, so closing is left to the
            // end of a pass. Without a run it is closed below, outside the lock.
            if (running_)
                pendingCloseSockets_.push_back(socket);
            else
                closeNow.push_back(socket);
        }
    }
    for (const SocketRef& socket : closeNow) socket->close();
    return removed;
}

// Spares the active path even when its socket is listed, and closes no socket. The sockets are
// only dropped from the table along with their paths.
int PathManager::removePathsOnSockets(const SocketSet& sockets) {
    if (sockets.empty()) return 0;
    std::lock_guard guard(lock_);
    int removed = 0;
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (sockets.contains(it->second->socket.get()) && activePathId_ != it->first) {
            it = paths_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

bool PathManager::hasPathOnSocket(const BoundUDPSocket& socket) const {
    std::lock_guard guard(lock_);
    // Sockets are compared by object identity, not by port or address.
    return socketInUse(&socket);
}

void PathManager::setRetiringSockets(const std::vector<SocketRef>& sockets) {
    std::lock_guard guard(lock_);
    // Replaces the earlier list and holds the sockets weakly, so being listed here does not keep
    // one alive. bestVerifiedLANPathId and bestVerifiedDirectPathId pass over paths on these
    // sockets.
    retiringSockets_.assign(sockets.begin(), sockets.end());
}

bool PathManager::isRetiringLocked(const ManagedPath& path) const {
    return std::any_of(retiringSockets_.begin(), retiringSockets_.end(),
                       [&](const auto& weak) { return weak.lock() == path.socket; });
}

bool PathManager::socketInUse(const BoundUDPSocket* socket) const {
    // Expects lock_ to be held, as it walks the table.
    return std::any_of(paths_.begin(), paths_.end(),
                       [&](const auto& entry) { return entry.second->socket.get() == socket; });
}

void PathManager::suspendSocket(const BoundUDPSocket& socket) {
    std::unique_lock guard(lock_);
    // Marked before the wait, so that a pass starting meanwhile leaves the socket out. The wait
    // releases lock_, which lets the running pass take it and clear its poll list.
    suspendedSockets_.insert(&socket);
    // The I/O thread signals whenever it lets go of its poll list; the wait is bounded in real
    // time because it guards a real thread, not a protocol timer.
    pollingChanged_.wait_for(guard, std::chrono::milliseconds(kSuspendWaitMs),
                             [&] { return !pollingSockets_.contains(&socket); });
}

void PathManager::resumeSocket(const BoundUDPSocket& socket) {
    std::lock_guard guard(lock_);
    suspendedSockets_.erase(&socket);
}

// ---- Activation and selection ------------------------------------------------------------

PathManager::PathRef PathManager::findPath(const std::string& id) const {
    // Expects lock_ to be held. The returned reference stays valid after the lock is released,
    // though the path may have left the table by then.
    const auto it = paths_.find(id);
    return it == paths_.end() ? nullptr : it->second;
}

// Expects lock_ to be held and changes state only; sending the nomination and reporting are up to
// the caller. Activating the path that is already active skips the handling of an old path but
// restarts its silence clock.
void PathManager::activatePath(const std::string& id, std::int64_t now) {
    const PathRef next = findPath(id);
    // Another path's selection reports itself; the relay's missing answer no longer matters.
    if (activePathId_ != id) failoverUnanswered_ = false;
    if (activePathId_ && *activePathId_ != id) {
        if (const PathRef old = findPath(*activePathId_)) {
            // A path already lost matches none of the three cases and stays lost. A standby relay
            // returns to candidate, a non-relay path left for a relay becomes the way back, and
            // anything else drains.
            if (old->keepAsStandby && old->isRelay() && old->state != PathHealthState::lost) {
                old->state = PathHealthState::candidate;
                old->drainUntilMs.reset();
                old->lastStandbyKeepaliveMs = now;
                // Opens the guard period when a non-relay path takes over from a standby relay.
                // While it lasts, healthTick applies its own silence limit for falling back to a
                // relay.
                if (next && !next->isRelay())
                    directUpgradeGuardUntilMs_ = now + kDirectUpgradeGuardMs;
            } else if (old->state != PathHealthState::lost && !old->isRelay() && next &&
                       next->isRelay()) {
                // The path the session leaves for a relay is its way back: it stays a
                // candidate (with its socket and its sequence numbers, which the peer's replay
                // window knows) until the peer nominates it again.
                old->state = PathHealthState::candidate;
                old->drainUntilMs.reset();
                old->keptAsWayBack = true;
            } else if (old->state != PathHealthState::lost) {
                old->state = PathHealthState::draining;
                old->drainUntilMs = now + kDrainMs;
            }
        }
    }
    // The guard concerns only a fresh move away from a relay, so moving to one ends it.
    if (next && next->isRelay()) directUpgradeGuardUntilMs_ = 0;
    if (next && !next->isRelay()) {
        // Back on a non-relay path: the ways back not taken drain like any path left behind,
        // so that trips over a relay do not pile up paths and their sockets.
        next->keptAsWayBack = false;
        // Say A was left for relay R and kept. If B is then activated, A starts to drain here; if
        // A itself comes back, its mark was cleared just above and it is passed over.
        for (const auto& [otherId, other] : paths_) {
            if (!other->keptAsWayBack) continue;
            other->keptAsWayBack = false;
            other->state = PathHealthState::draining;
            other->drainUntilMs = now + kDrainMs;
        }
    }
    activePathId_ = id;
    if (next) {
        next->state = PathHealthState::active;
        next->drainUntilMs.reset();
        next->activatedAtMs = now;
        // A candidate may have been silent for long. Without a fresh start the next tick could
        // declare the path lost right after its activation.
        next->lastRecvMs = now;
    }
}

void PathManager::selectPath(const std::string& pathId) {
    const std::int64_t now = nowMs_();
    std::optional<PathManagerEvent> event;
    PathRef path;
    bool bound = false;
    {
        std::lock_guard guard(lock_);
        path = findPath(pathId);
        if (!path) return;
        // Must be read before activatePath, which overwrites activePathId_.
        const bool alreadyActive = activePathId_ == pathId;
        activatePath(pathId, now);
        // Cleared even when the path was active already, so each selection asks the peer for a new
        // confirmation.
        path->nominationConfirmed = false;
        path->lastNominationSendMs = now;
        // After a loss the session counts as recovered only once the peer answers on the new
        // path (see handleDatagram): a peer that is gone must not look reachable.
        if (!wasLost_ && !alreadyActive)
            event = PathManagerEvent::PathSelected{path->id, path->kind, path->family, path->rttMs};
        // An unbound relay gets no probe yet. On the viewer, healthTick sends the nomination once
        // the bind has been accepted.
        bound = path->relayBound;
    }
    if (bound) {
        PathFlags flags = PathFlags::nominate;
        if (path->isRelay()) flags.insert(PathFlags::viaRelay);
        // The one place an encoding failure is reported: the controller asked for this probe.
        sendProbe(path, flags, true);
    }
    if (event) report({*event});
}

// ---- Sending -----------------------------------------------------------------------------

void PathManager::sendRelayBind(const PathRef& path) {
    // Token and address are copied under the lock, because updateRelayToken may replace the token
    // while the datagram is being built.
    std::optional<std::vector<std::uint8_t>> token;
    UDPPeerAddress relayServer;
    {
        std::lock_guard guard(lock_);
        token = path->relayToken;
        relayServer = path->remote;
    }
    if (!token) return;
    const std::optional<PathBytes> bytes = encodeQuietly(PathPacket::RelayBind{std::move(*token)});
    // On a failed send lastSendMs keeps its old value, so healthTick finds the bind of an unbound
    // relay still due. Simulated loss skips the socket and counts as sent.
    if (!bytes || (!outgoingLostForTesting_ && !path->socket->trySend(*bytes, relayServer))) return;
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    path->lastSendMs = now;
}

bool PathManager::sendProbe(const PathRef& path, PathFlags flags, bool raiseEncodingError) {
    const std::int64_t now = nowMs_();
    std::uint32_t seq = 0;
    {
        std::lock_guard guard(lock_);
        // The number is used up even if the send fails, and lastProbeSendMs moves as well, so a
        // refused probe still counts towards the keepalive pace.
        seq = path->nextSeq++;
        path->lastProbeSendMs = now;
    }
    if (raiseEncodingError)
        return sendOnPath(signer_.makeProbe(seq, flags, microsOf(now)).encoded(), path, now);
    // A connection tag of the wrong length is the only way the build can fail.
    if (keys_.connTag.size() != PathPacket::connTagLength) return false;
    const std::optional<PathBytes> bytes =
        encodeQuietly(signer_.makeProbe(seq, flags, microsOf(now)));
    return bytes && sendOnPath(*bytes, path, now);
}

// Sends an encoded packet, wrapped as relay data when the path has an allocation. The lock is
// taken before and after the send but not held across it.
bool PathManager::sendOnPath(std::span<const std::uint8_t> bytes, const PathRef& path,
                             std::int64_t now) {
    // remote and allocationId of a relay path never change; the remote of a direct path is
    // read under the lock because reception may move it.
    UDPPeerAddress to;
    std::optional<std::uint64_t> allocationId;
    {
        std::lock_guard guard(lock_);
        to = path->remote;
        allocationId = path->allocationId;
    }
    // Lives outside the branch because bytes is only a view and points into this buffer until the
    // send is done.
    std::optional<PathBytes> wrapped;
    if (allocationId) {
        // Refuses before encoding: a packet of 100 bytes counts as 109 here.
        if (bytes.size() + kRelayHeaderBytes > PathPacket::maxLength) return false;
        wrapped = encodeQuietly(
            PathPacket::RelayData{*allocationId, PathBytes(bytes.begin(), bytes.end())});
        if (!wrapped) return false;
        bytes = *wrapped;
    }
    if (!outgoingLostForTesting_ && !path->socket->trySend(bytes, to)) return false;
    std::lock_guard guard(lock_);
    path->lastSendMs = now;
    // After wrapping, bytes is the outer packet, so the relay header is included.
    path->bytesSent += bytes.size();
    return true;
}

// Returns false without an active path, on a relay not yet bound, for an oversized payload or when
// the socket refuses. Health is not asked: a degraded or lost path that is still active keeps
// carrying data.
bool PathManager::sendDataPayload(std::span<const std::uint8_t> payload) {
    const std::int64_t now = nowMs_();
    PathRef path;
    {
        std::lock_guard guard(lock_);
        if (!activePathId_) return false;
        path = findPath(*activePathId_);
        if (!path || !path->relayBound) return false;
    }
    if (payload.size() + kDataHeaderBytes > PathPacket::maxLength ||
        keys_.connTag.size() != PathPacket::connTagLength)
        return false;
    const std::optional<PathBytes> bytes =
        encodeQuietly(PathPacket::Data{PathTagBytes(keys_.connTag.begin(), keys_.connTag.end()),
                                       PathBytes(payload.begin(), payload.end())});
    return bytes && sendOnPath(*bytes, path, now);
}

void PathManager::probeBoundPaths(bool skipRelay) {
    std::vector<std::pair<int, PathRef>> ranked;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, path] : paths_) {
            // Collected with its rank under the lock, since reception may change a path's kind,
            // and probed afterwards because sendProbe takes the lock itself.
            if (!path->relayBound || !isLive(path->state)) continue;
            if (skipRelay && path->isRelay()) continue;
            ranked.emplace_back(kindRank(path->kind, path->family), path);
        }
    }
    for (const PathRef& path : inProbeOrder(std::move(ranked)))
        sendProbe(path, path->isRelay() ? PathFlags::viaRelay : PathFlags());
}

void PathManager::probeAllPaths() {
    std::vector<std::pair<int, PathRef>> ranked;
    {
        std::lock_guard guard(lock_);
        // Unlike probeBoundPaths this includes lost paths. An authenticated answer makes an
        // inactive one a candidate again in acceptInbound.
        for (const auto& [id, path] : paths_)
            if (path->kind != PathKind::relay && path->state != PathHealthState::draining)
                ranked.emplace_back(kindRank(path->kind, path->family), path);
    }
    for (const PathRef& path : inProbeOrder(std::move(ranked))) sendProbe(path, PathFlags());
}

void PathManager::report(const std::vector<PathManagerEvent>& events) {
    if (events.empty()) return;
    std::shared_ptr<const EventHandler> handler;
    {
        std::lock_guard guard(lock_);
        // Copied under the lock and called without it, so the handler may call back into the
        // manager. The copy serves the whole batch: events after one whose handler calls stop are
        // still delivered.
        handler = onEvent_;
    }
    if (!handler || !*handler) return;
    for (const PathManagerEvent& event : events) (*handler)(event);
}

void PathManager::deliverData(std::vector<std::uint8_t> payload) {
    std::shared_ptr<const DataHandler> handler;
    {
        std::lock_guard guard(lock_);
        handler = onDataPayload_;
    }
    // Testing the function as well matters, as calling an empty std::function throws. After stop
    // the payload is dropped.
    if (handler && *handler) (*handler)(std::move(payload));
}

// ---- Queries -----------------------------------------------------------------------------

std::optional<std::string> PathManager::bestOf(
    const std::function<bool(const ManagedPath&)>& filter, bool verifiedFirst,
    bool byKindRank) const {
    // Expects lock_ to be held, which also keeps these plain pointers valid.
    std::vector<const ManagedPath*> candidates;
    for (const auto& [id, path] : paths_)
        if (filter(*path)) candidates.push_back(path.get());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const ManagedPath* a, const ManagedPath* b) {
                         // Kind outweighs speed: with byKindRank a LAN path at 20 ms beats a
                         // direct one at 5 ms. With verifiedFirst alone, a verified path at 80 ms
                         // beats an unverified one at 10 ms.
                         if (byKindRank) {
                             const int ra = kindRank(a->kind, a->family);
                             const int rb = kindRank(b->kind, b->family);
                             if (ra != rb) return ra < rb;
                         }
                         if (verifiedFirst && a->verified != b->verified) return a->verified;
                         // A path without a sample has 0 and sorts ahead of measured ones. Full
                         // ties keep id order, because the sort is stable.
                         return a->rttMs < b->rttMs;
                     });
    if (candidates.empty()) return std::nullopt;
    return candidates.front()->id;
}

std::optional<std::string> PathManager::bestVerifiedLANPathId() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            // Uses the current kind, so a path registered as LAN whose peer now answers from
            // outside does not count.
            return p.kind == PathKind::lan && p.verified && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kFreshMs && !isRetiringLocked(p);
        },
        false, false);
}

bool PathManager::hasUnsettledLANPath() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return std::any_of(paths_.begin(), paths_.end(), [&](const auto& entry) {
        const ManagedPath& p = *entry.second;
        // Live LAN paths that were never verified or have gone stale. The age limit mirrors
        // bestVerifiedLANPathId: an age of exactly kFreshMs is fresh in both.
        return p.kind == PathKind::lan && isLive(p.state) &&
               (!p.verified || now - p.lastVerifiedRecvMs > kFreshMs);
    });
}

std::optional<std::string> PathManager::bestVerifiedDirectPathId() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            // Takes everything but relays, LAN paths included, and the ranking puts those first.
            return p.kind != PathKind::relay && p.verified && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kFreshMs && !isRetiringLocked(p);
        },
        false, true);
}

bool PathManager::hasVerifiedDirectPath() const {
    return bestVerifiedDirectPathId().has_value();
}

std::optional<std::string> PathManager::directUpgradeCandidatePathId(std::int64_t minSpanMs,
                                                                     int minRecvCount) const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            // Asks for a steady run, not one lucky packet. With minSpanMs 1000 and minRecvCount 3,
            // packets at 5000, 5400 and 6100 make count 3 and span 1100 and pass, provided no gap
            // broke the run and the last packet is recent.
            return p.kind != PathKind::relay && p.verified && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kUpgradeBurstGapMs &&
                   p.directUpgradeRecvCount >= minRecvCount && p.directUpgradeFirstRecvMs > 0 &&
                   p.lastVerifiedRecvMs - p.directUpgradeFirstRecvMs >= minSpanMs;
        },
        false, true);
}

bool PathManager::hasDirectUpgradeCandidate() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return std::any_of(paths_.begin(), paths_.end(), [&](const auto& entry) {
        const ManagedPath& p = *entry.second;
        // The weaker question: a single recent verified packet is enough, and a lost path is not
        // ruled out.
        return p.kind != PathKind::relay && p.state != PathHealthState::draining &&
               p.directUpgradeRecvCount >= 1 && now - p.lastVerifiedRecvMs <= kFreshMs;
    });
}

std::optional<std::string> PathManager::standbyRelayPathId() const {
    std::lock_guard guard(lock_);
    // healthTick already holds the lock and calls the inner method directly.
    return standbyRelayLocked();
}

std::optional<std::string> PathManager::bestVerifiedBoundPathId() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            // Relays qualify here once bound, but the ranking places them behind LAN and direct
            // paths.
            return p.verified && p.relayBound && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kFreshMs;
        },
        false, true);
}

std::optional<std::string> PathManager::bestPathId() const {
    // Called before the lock is taken, as it locks for itself. Only when nothing verified is fresh
    // does an unverified live path get its turn.
    if (auto verified = bestVerifiedBoundPathId()) return verified;
    std::lock_guard guard(lock_);
    return bestOf([](const ManagedPath& p) { return p.relayBound && isLive(p.state); }, false,
                  true);
}

std::optional<std::string> PathManager::boundRelayPathId(std::uint64_t allocationId) const {
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind == PathKind::relay && p.allocationId == allocationId && p.relayBound &&
                   isLive(p.state);
        },
        true, false);
}

std::optional<std::uint64_t> PathManager::activeRelayAllocationId() const {
    std::lock_guard guard(lock_);
    if (!activePathId_) return std::nullopt;
    const PathRef path = findPath(*activePathId_);
    // No value means either no active path or an active path that is not a relay.
    return path ? path->allocationId : std::nullopt;
}

std::set<std::uint64_t> PathManager::relayAllocationIds() const {
    std::lock_guard guard(lock_);
    std::set<std::uint64_t> ids;
    for (const auto& [id, path] : paths_)
        if (path->allocationId) ids.insert(*path->allocationId);
    return ids;
}

bool PathManager::isRelayBound(const std::string& pathId) const {
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    // Also true for a known non-relay path, whose flag is never cleared; false for an unknown id.
    return path && path->relayBound;
}

std::vector<PathMetrics> PathManager::metrics() const {
    std::lock_guard guard(lock_);
    std::vector<PathMetrics> all;
    all.reserve(paths_.size());
    // The table is ordered by id already.
    for (const auto& [id, p] : paths_)
        all.push_back({id, p->kind, p->family, p->rttMs, p->bytesSent, p->bytesRecv, p->state});
    return all;
}

std::optional<std::string> PathManager::activePathId() const {
    std::lock_guard guard(lock_);
    return activePathId_;
}

bool PathManager::awaitsRecoveryAnswer() const {
    std::lock_guard guard(lock_);
    // True from a loss or a failover until the peer answers with an authenticated packet on the
    // active path. A nomination by the peer ends the wait after a loss too.
    return wasLost_ || failoverUnanswered_;
}

bool PathManager::hasLiveActivePath() const {
    return activePathKind().has_value();
}

std::optional<PathKind> PathManager::activePathKind() const {
    std::lock_guard guard(lock_);
    if (!activePathId_) return std::nullopt;
    const PathRef path = findPath(*activePathId_);
    // An active path that is still unbound or no longer live gives no kind, and hasLiveActivePath
    // relies on that.
    if (!path || !path->relayBound || !isLive(path->state)) return std::nullopt;
    return path->kind;
}

bool PathManager::isActivePathDirect() const {
    std::lock_guard guard(lock_);
    if (!activePathId_) return false;
    const PathRef path = findPath(*activePathId_);
    // LAN paths count as direct here, since only an allocation makes a path a relay.
    return path && !path->isRelay() && path->relayBound && isLive(path->state);
}

std::optional<std::int64_t> PathManager::lastRecvAgoMs(const std::string& pathId) const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    const auto stored = lastLostIdleRecvMs_.find(pathId);
    // A lost path reports the silence recorded at the loss, not one that keeps growing: lost after
    // 9000 ms and asked 5000 ms later, it still says 9000. A removed path falls back to its
    // record, if there is one.
    if (stored != lastLostIdleRecvMs_.end() && path && path->state == PathHealthState::lost)
        return stored->second;
    if (path) return std::max<std::int64_t>(now - path->lastRecvMs, 0);
    if (stored != lastLostIdleRecvMs_.end()) return stored->second;
    return std::nullopt;
}

std::optional<UDPPeerAddress> PathManager::remoteAddress(const std::string& pathId) const {
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    if (!path) return std::nullopt;
    // For a relay path this is the relay server's address, not the peer's.
    return path->remote;
}

std::optional<std::uint16_t> PathManager::localPort(const std::string& pathId) const {
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    if (!path || !path->socket) return std::nullopt;
    return path->socket->localPort();
}

bool PathManager::isDirectUpgradeGuardActive() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return now < directUpgradeGuardUntilMs_;
}

// ---- The I/O pass ------------------------------------------------------------------------

void PathManager::runPass(std::int32_t timeoutMs) {
    std::vector<PollEntry> entries;
    {
        std::lock_guard guard(lock_);
        pollingSockets_.clear();
        for (const auto& [id, path] : paths_) {
            BoundUDPSocket* socket = path->socket.get();
            if (suspendedSockets_.contains(socket)) continue;
            // Paths sharing a socket go into one entry, so the socket is polled once and
            // handleDatagram decides which path a datagram belongs to.
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const PollEntry& e) { return e.socket.get() == socket; });
            if (it == entries.end()) {
                entries.push_back({path->socket, {}});
                // push_back may have moved the entries, so the iterator is taken anew.
                it = std::prev(entries.end());
                // Announces that this pass may read the socket; suspendSocket waits until it is
                // gone from this set.
                pollingSockets_.insert(socket);
            }
            it->paths.push_back(path);
        }
    }
    // A closed socket would make poll return at once (and could name a descriptor the system
    // has reused), so it is left out; its paths hear nothing and the health tick judges them as
    // silent. The closed flag is read outside the manager's lock.
    const std::size_t before = entries.size();
    std::erase_if(entries, [](const PollEntry& e) { return e.socket->isClosed(); });
    const bool silentPaths = entries.size() != before;

    if (entries.empty()) {
        {
            std::lock_guard guard(lock_);
            pollingSockets_.clear();
        }
        pollingChanged_.notify_all();
        // With nothing to poll the loop would spin at full speed without this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, kIdlePauseMs)));
        // Nothing to poll because every socket is suspended: no tick, as the sockets are lent.
        if (!silentPaths) return;
    } else {
        std::vector<BoundUDPSocket*> sockets;
        sockets.reserve(entries.size());
        // Same order as entries, because pollMany's results are used as indexes into it.
        for (const PollEntry& e : entries) sockets.push_back(e.socket.get());
        for (const std::size_t index : BoundUDPSocket::pollMany(sockets, timeoutMs)) {
            const PollEntry& entry = entries[index];
            // Reads until the socket has nothing more to give. The suspension is checked before
            // every read, so a socket lent out halfway is left alone from the next datagram on.
            for (;;) {
                {
                    std::lock_guard guard(lock_);
                    if (suspendedSockets_.contains(entry.socket.get())) break;
                }
                bool failed = false;
                std::optional<ReceivedDatagram> datagram =
                    entry.socket->tryReceive(kReceiveLimit, failed);
                if (!datagram) break;
                if (!handleDatagram(std::move(*datagram), entry)) break;
            }
        }
    }

    std::vector<SocketRef> toClose;
    {
        std::lock_guard guard(lock_);
        pollingSockets_.clear();
        // Sockets set aside by removeRelayPaths can go now that polling and reading are over.
        toClose.swap(pendingCloseSockets_);
    }
    pollingChanged_.notify_all();
    for (const SocketRef& socket : toClose) socket->close();
    // Comes last, so packets read in this pass have already ended a silence before it is judged.
    healthTick();
}

// ---- Reception ---------------------------------------------------------------------------

bool PathManager::handleDatagram(ReceivedDatagram&& datagram, const PollEntry& entry) {
    // Runs in three steps: decode without the lock, update the path under it, then answer, deliver
    // and report after releasing it. The result tells runPass whether to go on reading, not
    // whether the datagram was accepted.
    const std::int64_t now = nowMs_();
    const UDPPeerAddress& source = datagram.sender;
    // Decoding happens outside the lock: the datagram, and for relay data its inner packet.
    std::optional<PathPacket> packet = PathPacket::tryDecode(datagram.data);
    std::optional<PathPacket> inner;
    if (packet) {
        if (const auto* relayData = packet->as<PathPacket::RelayData>())
            inner = PathPacket::tryDecode(relayData->inner);
    }

    std::vector<PathManagerEvent> events;
    std::optional<PathPacket::Probe> toAnswer;
    PathFlags answerFlags;
    std::uint32_t answerSeq = 0;
    std::optional<PathBytes> payload;
    PathRef path;
    {
        std::lock_guard guard(lock_);
        // Lent to hole punching while we were reading: the datagram is not ours to handle.
        if (suspendedSockets_.contains(entry.socket.get())) return false;
        if (!packet) return true;

        if (entry.paths.size() == 1) {
            // With one path on the socket the sender's address is not compared here;
            // authentication in acceptInbound decides. That lets a peer be followed to a new
            // address.
            path = entry.paths.front();
        } else {
            std::vector<ManagedPath*> candidates;
            candidates.reserve(entry.paths.size());
            for (const PathRef& p : entry.paths) candidates.push_back(p.get());
            ManagedPath* chosen = PathDemultiplexer::choose<ManagedPath>(
                source, &*packet, std::span<ManagedPath* const>(candidates));
            for (const PathRef& p : entry.paths)
                if (p.get() == chosen) path = p;
        }
        if (!path) return true;
        ManagedPath& p = *path;

        // Points to what the peer itself sent: the outer packet, or the inner one of relay data.
        // For a bind reply it becomes null, since that comes from the relay server and proves
        // nothing about the peer.
        PathPacket* peerPacket = &*packet;
        if (const auto* reply = packet->as<PathPacket::RelayBindOk>()) {
            // Bind replies count only from the relay server of a relay path.
            if (!p.isRelay() || source != p.remote) return true;
            if (reply->status != 0) {
                // A rejection may leave the allocation at 0. For a path with allocation 7, a
                // rejection naming 0 or 7 counts and one naming 9 is ignored, while an acceptance
                // has to name 7.
                if (reply->allocationId != 0 && reply->allocationId != *p.allocationId) return true;
                std::uint64_t allocationId = 0;
                bool wasActive = false;
                if (handleRelayBindRejected(p, allocationId, wasActive))
                    events.push_back(PathManagerEvent::RelayBindRejected{p.id, allocationId,
                                                                         reply->status, wasActive});
            } else {
                if (reply->allocationId != *p.allocationId) return true;
                // Later acceptances answer the standby keepalives. They refresh the clocks but
                // report no second RelayBound.
                const bool wasBound = p.relayBound;
                p.relayBound = true;
                p.lastRecvMs = now;
                p.lastStandbyKeepaliveMs = now;
                if (!wasBound)
                    events.push_back(
                        PathManagerEvent::RelayBound{p.id, reply->allocationId, reply->remaining});
            }
            peerPacket = nullptr;
        } else if (const auto* relayData = packet->as<PathPacket::RelayData>()) {
            // Relay data counts only from the path's relay server: anyone else who learned the
            // allocation id could otherwise inject traffic.
            if (p.allocationId != relayData->allocationId || source != p.remote || !inner)
                return true;
            peerPacket = &*inner;
        } else if (packet->as<PathPacket::RelayBind>()) {
            // Binds are only sent from this side, so an incoming one is dropped.
            return true;
        }

        if (peerPacket != nullptr) {
            if (!acceptInbound(p, *peerPacket, source, now, datagram.data.size())) return true;
            // The first authenticated packet of the peer on the path selected since a loss or
            // a failover.
            if ((wasLost_ || failoverUnanswered_) && activePathId_ == p.id && isLive(p.state) &&
                peerPacket->as<PathPacket::Data>() == nullptr &&
                peerPacket->as<PathPacket::Close>() == nullptr) {
                // After a failover alone only the flag is cleared, with no event. Data does not
                // end the wait, because it is recognised by its tag and not authenticated like the
                // other packets.
                if (wasLost_) events.push_back(PathManagerEvent::Recovered{p.id, p.kind, p.family});
                wasLost_ = false;
                failoverUnanswered_ = false;
            }
            if (auto* data = std::get_if<PathPacket::Data>(&peerPacket->value())) {
                // Data arriving here shows that the peer uses the path, so the nomination is
                // settled even if its answer was lost.
                p.nominationConfirmed = true;
                payload = std::move(data->payload);
            } else if (const auto* probe = peerPacket->as<PathPacket::Probe>()) {
                // Copied, because the answer is built after the lock is released. Its sequence
                // number is taken below while the lock is still held.
                toAnswer = *probe;
                if (probe->flags.contains(PathFlags::nominate))
                    answerFlags.insert(PathFlags::nominate);
                if (p.isRelay()) answerFlags.insert(PathFlags::viaRelay);
                answerSeq = p.nextSeq++;
            } else if (const auto* ack = peerPacket->as<PathPacket::ProbeAck>()) {
                // The peer returns the nominate flag in its answer, which is how a nomination is
                // told apart from a plain keepalive.
                if (ack->flags.contains(PathFlags::nominate)) p.nominationConfirmed = true;
                const std::uint64_t nowMicros = microsOf(now);
                // The echoed time came from this side's clock. With 5000000 sent and 5020000 now
                // the result is 20 ms; the test keeps the unsigned subtraction from wrapping.
                if (nowMicros >= ack->echoSentAt)
                    p.rttMs = static_cast<double>(nowMicros - ack->echoSentAt) / 1000.0;
            } else if (peerPacket->as<PathPacket::Close>()) {
                if (auto event = handlePeerClose(p, now)) events.push_back(std::move(*event));
            }
        }
    }

    if (toAnswer) {
        if (keys_.connTag.size() == PathPacket::connTagLength) {
            const std::optional<PathBytes> bytes =
                encodeQuietly(signer_.makeProbeAck(answerSeq, answerFlags, toAnswer->sentAtMicros));
            // A failed answer is not retried here, and the nomination below is applied either way.
            if (bytes) sendOnPath(*bytes, path, now);
        }
        // Handled after the answer has gone out, under a new lock, since sendOnPath needs lock_ in
        // between.
        if (toAnswer->flags.contains(PathFlags::nominate)) {
            std::optional<PathManagerEvent> event;
            {
                std::lock_guard guard(lock_);
                event = handleNomination(*path, now);
            }
            if (event) events.push_back(std::move(*event));
        }
    }
    if (payload) deliverData(std::move(*payload));
    report(events);
    return true;
}

// Expects lock_ to be held. On false the path's clocks, counters and state are unchanged and the
// caller drops the packet.
bool PathManager::acceptInbound(ManagedPath& path, const PathPacket& packet,
                                const UDPPeerAddress& source, std::int64_t now,
                                std::size_t datagramBytes) {
    const auto* data = packet.as<PathPacket::Data>();
    if (data != nullptr) {
        // Data is recognised by the connection tag alone; comparing it here keeps the media
        // path free of exceptions.
        if (!KXTConstantTime::equal(data->connTag, path.auth.connTag())) return false;
        // Data must come from the path's peer (for a relay path, its relay server).
        if (source != path.remote) return false;
    } else {
        try {
            path.auth.verify(packet);
        } catch (const KXCryptoError&) {
            return false;
        } catch (const PathPacketError&) {
            return false;
        }
    }

    path.lastRecvMs = now;
    path.bytesRecv += datagramBytes;
    const bool isActive = activePathId_ == path.id;

    if (data != nullptr) {
        // Data is enough to end degradation of the active path, but it never marks a path as
        // verified and does not revive a lost one.
        if (path.state == PathHealthState::degraded && isActive)
            path.state = PathHealthState::active;
        return true;
    }

    path.verified = true;
    // Saved before it is overwritten, because the gap since the previous verified packet decides
    // below whether the run goes on.
    const std::int64_t previous = path.lastVerifiedRecvMs;
    path.lastVerifiedRecvMs = now;

    // A lost path that is active stays lost here; it becomes active again through a selection or
    // nomination. A lost relay is not revived either.
    if (path.state == PathHealthState::degraded)
        path.state = isActive ? PathHealthState::active : PathHealthState::candidate;
    else if (path.state == PathHealthState::lost && !path.isRelay() && !isActive)
        path.state = PathHealthState::candidate;

    if (!path.isRelay() && !isActive) {
        // A packet within the allowed gap extends the run. One that comes later starts a new run
        // with count 1, so old packets do not add up with new ones.
        if (path.directUpgradeFirstRecvMs != 0 && now - previous <= kUpgradeBurstGapMs) {
            path.directUpgradeRecvCount += 1;
        } else {
            path.directUpgradeFirstRecvMs = now;
            path.directUpgradeRecvCount = 1;
        }
    }

    // A NAT may have moved the peer: authenticated probes and answers tell where it is now.
    if (!path.isRelay() && packet.as<PathPacket::Close>() == nullptr) moveRemote(path, source);
    return true;
}

// Expects lock_ to be held. The peer's nomination needs no further confirmation, so the path is
// confirmed at once.
std::optional<PathManagerEvent> PathManager::handleNomination(ManagedPath& path, std::int64_t now) {
    std::optional<PathManagerEvent> event;
    const bool alreadyActive = activePathId_ == path.id;
    activatePath(path.id, now);
    path.nominationConfirmed = true;
    // A recovery takes precedence over a plain selection. If the same packet already ended the
    // loss in handleDatagram, wasLost_ is false by now and Recovered is not reported twice.
    // Repeated nominations of the active path report nothing.
    if (wasLost_)
        event = PathManagerEvent::Recovered{path.id, path.kind, path.family};
    else if (!alreadyActive)
        event = PathManagerEvent::PathSelected{path.id, path.kind, path.family, path.rttMs};
    wasLost_ = false;
    return event;
}

std::optional<PathManagerEvent> PathManager::handlePeerClose(ManagedPath& path, std::int64_t now) {
    path.state = PathHealthState::lost;
    lastLostIdleRecvMs_[path.id] = std::max<std::int64_t>(now - path.lastRecvMs, 0);
    // Losing a spare path is no event for the session; only the active one raises Lost and starts
    // the wait for a recovery.
    if (activePathId_ != path.id) return std::nullopt;
    wasLost_ = true;
    return PathManagerEvent::Lost{path.id, "peer_closed"};
}

bool PathManager::handleRelayBindRejected(ManagedPath& path, std::uint64_t& allocationId,
                                          bool& wasActive) {
    // Repeated rejections of a path that is no longer live are ignored, and the output arguments
    // are then left untouched.
    if (!isLive(path.state)) return false;
    // Without the standby role and the binding, the path is passed over by standbyRelayLocked and
    // gets no more standby keepalives.
    path.keepAsStandby = false;
    path.relayBound = false;
    path.state = PathHealthState::lost;
    wasActive = activePathId_ == path.id;
    // No Lost event is raised here; the caller's RelayBindRejected carries wasActive instead.
    if (wasActive) wasLost_ = true;
    allocationId = path.allocationId.value_or(0);
    return true;
}

// ---- Health ------------------------------------------------------------------------------

std::optional<std::string> PathManager::standbyRelayLocked() const {
    // An unbound relay is not offered, since it could not carry the nomination that follows a
    // failover.
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind == PathKind::relay && p.relayBound && isLive(p.state) &&
                   activePathId_ != p.id;
        },
        true, false);
}

void PathManager::healthTick() {
    const std::int64_t now = nowMs_();
    std::vector<PathRef> binds;
    std::vector<std::pair<PathRef, bool>> probes;  // path, nominate
    std::vector<SocketRef> toClose;
    std::vector<PathManagerEvent> events;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> ids;
        ids.reserve(paths_.size());
        for (const auto& [id, path] : paths_) ids.push_back(id);

        for (const std::string& id : ids) {
            const PathRef path = findPath(id);
            if (!path) continue;
            ManagedPath& p = *path;

            // The deadline itself counts as passed: a path draining until 8000 is removed by a
            // tick at 8000.
            if (p.state == PathHealthState::draining && p.drainUntilMs && now >= *p.drainUntilMs) {
                const SocketRef socket = p.socket;
                paths_.erase(id);
                if (!socketInUse(socket.get()) &&
                    std::find(toClose.begin(), toClose.end(), socket) == toClose.end())
                    toClose.push_back(socket);
                continue;
            }

            const bool live = isLive(p.state);
            const bool isActive = activePathId_ == id;
            if (p.isRelay()) {
                if (p.relayBound && p.keepAsStandby) {
                    const bool anyActive = activePathId_ && paths_.contains(*activePathId_);
                    if (!anyActive && !live) continue;
                    if (!isActive && live) {
                        if (now - p.lastStandbyKeepaliveMs >= kStandbyKeepaliveMs) {
                            // Set when the bind is queued, so the next one waits a full interval
                            // even if this send fails.
                            p.lastStandbyKeepaliveMs = now;
                            binds.push_back(path);
                        }
                        continue;
                    }
                } else if (!p.relayBound) {
                    if (live && now - p.lastSendMs >= kRelayBindResendMs) {
                        binds.push_back(path);
                        continue;
                    }
                }
            }

            if (!isActive || !p.relayBound) continue;

            const bool viewer = role_ == DeviceRole::viewer;
            const std::int64_t silence = now - p.lastRecvMs;
            const std::int64_t sinceSend = now - p.lastSendMs;
            const std::int64_t sinceProbe = now - p.lastProbeSendMs;
            const bool guarded = now < directUpgradeGuardUntilMs_;
            // A confirmed path, an unconfirmed relay and an unconfirmed non-relay path each have
            // their own limit. Confirmation can thus change the limit while a silence is running.
            const std::int64_t lostAfter = p.nominationConfirmed ? kLostConfirmedMs
                                           : p.isRelay()         ? kLostUnconfirmedRelayMs
                                                                 : kLostUnconfirmedMs;
            const bool isLost = p.state == PathHealthState::lost;

            // Only the viewer repeats nominations, and only until the peer confirms or the path is
            // lost.
            if (viewer && !p.nominationConfirmed && !isLost &&
                now - p.lastNominationSendMs >= kNominationResendMs) {
                p.lastNominationSendMs = now;
                probes.emplace_back(path, true);
            }

            // Checked before the general loss test, so that a usable standby replaces the path
            // without a Lost event. Without a standby the checks below go on as usual.
            if (viewer && (guarded || p.nominationConfirmed) && !p.isRelay() && !isLost &&
                silence >= (guarded ? kGuardFailoverAfterMs : kFailoverAfterMs)) {
                if (const std::optional<std::string> relayId = standbyRelayLocked()) {
                    const PathRef relay = findPath(*relayId);
                    p.state = PathHealthState::lost;
                    p.directUpgradeFirstRecvMs = 0;
                    p.directUpgradeRecvCount = 0;
                    lastLostIdleRecvMs_[id] = silence;
                    activatePath(*relayId, now);
                    failoverUnanswered_ = true;
                    relay->nominationConfirmed = false;
                    // The nomination is queued right here, so the regular resend is counted from
                    // now.
                    relay->lastNominationSendMs = now;
                    probes.emplace_back(relay, true);
                    // While recovering from a loss the relay is one more unanswered selection:
                    // recovered follows the peer's answer on it.
                    if (!wasLost_)
                        events.push_back(PathManagerEvent::StandbyFailover{
                            id, *relayId, relay->family, silence, guarded});
                    continue;
                }
            }

            if (silence < lostAfter) {
                // While the viewer's nomination is open, the probes of a degraded path carry it
                // too.
                const bool nominate = viewer && !p.nominationConfirmed;
                if (silence < kDegradedAfterMs) {
                    if (!isLost && (sinceSend >= kKeepaliveMs ||
                                    (p.nominationConfirmed && sinceProbe >= kKeepaliveMs)))
                        probes.emplace_back(path, false);
                } else if (p.state == PathHealthState::active) {
                    p.state = PathHealthState::degraded;
                    // The first probe goes out together with the event; this time spaces the ones
                    // that follow.
                    p.lastDegradedProbeMs = now;
                    events.push_back(PathManagerEvent::Degraded{id});
                    probes.emplace_back(path, nominate);
                } else if (p.state == PathHealthState::degraded &&
                           now - p.lastDegradedProbeMs >= kDegradedProbeMs) {
                    p.lastDegradedProbeMs = now;
                    probes.emplace_back(path, nominate);
                }
            } else if (!isLost) {
                p.state = PathHealthState::lost;
                wasLost_ = true;
                lastLostIdleRecvMs_[id] = silence;
                events.push_back(PathManagerEvent::Lost{id, "timeout"});
            }
        }
    }

    for (const PathRef& path : binds) sendRelayBind(path);
    for (const auto& [path, nominate] : probes) {
        PathFlags flags;
        if (nominate) flags.insert(PathFlags::nominate);
        if (path->isRelay()) flags.insert(PathFlags::viaRelay);
        sendProbe(path, flags);
    }
    for (const SocketRef& socket : toClose) socket->close();
    // Comes last and without the lock, so a handler finds the new states in place and may call the
    // manager.
    report(events);
}

}  // namespace kx
