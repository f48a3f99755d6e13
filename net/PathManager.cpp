// The path manager's lifecycle (start, driven start, stop) and its I/O loop: one pass polls
// every socket not lent to hole punching, handles what arrived, closes retired sockets and runs
// the health tick.

#include "net/PathManager.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/PathManagerInternals.hpp"

namespace kx {

std::shared_ptr<PathManager> PathManager::create(DeviceRole role, SessionKeys keys,
                                                 SteadyClock nowMs) {
    return std::make_shared<PathManager>(Passkey{}, role, std::move(keys), std::move(nowMs));
}

PathManager::PathManager(Passkey, DeviceRole role, SessionKeys keys, SteadyClock nowMs)
    : role_(role), keys_(std::move(keys)), nowMs_(std::move(nowMs)), signer_(keys_) {}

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

std::optional<std::uint64_t> PathManager::beginRunning(DataHandler onDataPayload,
                                                       EventHandler onEvent,
                                                       std::thread& previous) {
    std::lock_guard guard(lock_);
    if (running_) return std::nullopt;
    onDataPayload_ = std::make_shared<const DataHandler>(std::move(onDataPayload));
    onEvent_ = std::make_shared<const EventHandler>(std::move(onEvent));
    running_ = true;
    previous = std::move(ioThread_);
    return ++generation_;
}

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
    std::thread thread(&PathManager::ioLoop, weak_from_this(), *generation);
    // Linux thread names hold 15 bytes. There is no quality-of-service class to ask for; the
    // thread runs at normal priority and spends nearly all its time in poll.
    pthread_setname_np(thread.native_handle(), kThreadName);
    std::lock_guard guard(lock_);
    ioThread_ = std::move(thread);
}

void PathManager::stop() {
    std::vector<SocketRef> toClose;
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        running_ = false;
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
    pollingChanged_.notify_all();
    if (thread.joinable()) thread.join();
    for (const SocketRef& socket : toClose) socket->close();
}

bool PathManager::stillRunning(std::uint64_t generation) const {
    std::lock_guard guard(lock_);
    return running_ && generation_ == generation;
}

void PathManager::ioLoop(std::weak_ptr<PathManager> weak, std::uint64_t generation) {
    for (;;) {
        // Held strongly for one pass at a time, so dropping the last outside reference ends
        // the manager at the next pass boundary.
        std::shared_ptr<PathManager> self = weak.lock();
        if (!self || !self->stillRunning(generation)) return;
        self->runPass(kPollTimeoutMs);
    }
}

void PathManager::runPass(std::int32_t timeoutMs) {
    std::vector<PollEntry> entries;
    {
        std::lock_guard guard(lock_);
        pollingSockets_.clear();
        for (const auto& [id, path] : paths_) {
            BoundUDPSocket* socket = path->socket.get();
            if (suspendedSockets_.contains(socket)) continue;
            auto it = std::find_if(entries.begin(), entries.end(),
                                   [&](const PollEntry& e) { return e.socket.get() == socket; });
            if (it == entries.end()) {
                entries.push_back({path->socket, {}});
                it = std::prev(entries.end());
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
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, kIdlePauseMs)));
        // Nothing to poll because every socket is suspended: no tick, as the sockets are lent.
        if (!silentPaths) return;
    } else {
        std::vector<BoundUDPSocket*> sockets;
        sockets.reserve(entries.size());
        for (const PollEntry& e : entries) sockets.push_back(e.socket.get());
        for (const std::size_t index : BoundUDPSocket::pollMany(sockets, timeoutMs)) {
            const PollEntry& entry = entries[index];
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
        toClose.swap(pendingCloseSockets_);
    }
    pollingChanged_.notify_all();
    for (const SocketRef& socket : toClose) socket->close();
    healthTick();
}

}  // namespace kx
