// kx-fault-run: faults injected into a whole session on real sockets, real timers and real
// threads. The viewer and host session controllers run in this process, linked by the
// in-process signaling bus, with the test relay for grants and the fake engine for media. The
// viewer, this program's main thread and the fault rules' commands live in the network
// namespace the program was started in; the host controller's thread (and so every socket the
// host opens) moves into --host-netns, the relay into --relay-netns, all three on one bridge
// (tools/netlab/fault-session sets that up). Datagrams flow both ways through the two loopback
// bridges and the selected path the whole time; each case counts what arrives after its fault.
//
// Cases, one line each with its figures and PASS or FAIL:
//   failover  a drop rule on the host's primary port: the standby relay takes over
//             (standby_failover, then recovered) and datagrams keep flowing;
//   return    the rule lifted: the session moves back to the direct path; dropped again inside
//             the upgrade guard, it rolls back to the relay;
//   noPath    direct only, no relay, every packet of the host dropped: ended(noPath) at the
//             recovery total;
//   address   the viewer's address replaced: the recovery's path ids end in "-2", the old
//             sockets are closed after the retirement delay.
// Exits 1 when a case failed, 2 on a bad command line or a broken setup.

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "KXSession/testing/InProcessSession.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/LinuxNetworkInterfaceSource.hpp"
#include "platform/LinuxNetworkChangeSource.hpp"
#include "net/NetworkPathMonitor.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/relay/TestRelay.hpp"

extern char** environ;

namespace kx {
namespace {

namespace fs = std::filesystem;
using testing::blockingWait;
using Clock = std::chrono::steady_clock;

// Zero point for the times in the event log, the datagram flow and the cases, which can therefore
// be subtracted from each other directly. The steady clock keeps a change of the wall clock out of
// the measured intervals.
const Clock::time_point programStart = Clock::now();
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - programStart)
        .count();
}

struct Options {
    std::string hostNetns, relayNetns;
    std::string viewerInterface = "kxv", hostInterface = "kxh";
    std::string relayAddress = "10.0.1.9";
    std::string viewerAddress = "10.0.1.2", changedAddress = "10.0.1.3";
    int prefixLength = 24;
    // Goes to the viewer controller as its recovery timeout and is also what noPath() measures the
    // end of the session against, so both have to come from this one value.
    double recoveryTotalSeconds = 3;
    // Given to both controllers. addressChange() requires the old sockets to stay open at least
    // this long after the change, and to be closed within 3 s more.
    double retireDelaySeconds = 1;
    double returnBoundSeconds = 45;
    std::vector<std::string> cases{"failover", "return", "noPath", "address"};
    std::optional<fs::path> logDirectory;  // the two diagnostics logs; none: a scratch folder
};

bool plainName(const std::string& text) {
    if (text.empty() || text.size() > 40) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

Options parse(int argc, char** argv) {
    Options o;
    // Errors are thrown and reach main(), which prints the usage and exits with 2. std::stod
    // throws in the same way for a value that is not a number.
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Takes the next argument and moves `i` past it, so that the loop does not read a value as
        // a flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--host-netns") o.hostNetns = value();
        else if (flag == "--relay-netns") o.relayNetns = value();
        else if (flag == "--viewer-interface") o.viewerInterface = value();
        else if (flag == "--host-interface") o.hostInterface = value();
        else if (flag == "--relay-address") o.relayAddress = value();
        else if (flag == "--viewer-address") o.viewerAddress = value();
        else if (flag == "--changed-address") o.changedAddress = value();
        else if (flag == "--return-bound") o.returnBoundSeconds = std::stod(value());
        else if (flag == "--log-dir") o.logDirectory = value();
        else if (flag == "--cases") {
            // A given list replaces the default one: "noPath,address" leaves two entries. The
            // order of the list has no effect, because run() asks for each case by name in its own
            // order.
            o.cases.clear();
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) o.cases.push_back(item);
        } else
            throw std::invalid_argument("unknown option " + flag);
    }
    // Checked after the loop so that defaults and given values meet the same test. The two
    // namespace names start out empty, which makes both options mandatory.
    for (const std::string* name : {&o.hostNetns, &o.relayNetns, &o.viewerInterface,
                                    &o.hostInterface, &o.relayAddress, &o.viewerAddress,
                                    &o.changedAddress})
        if (!plainName(*name)) throw std::invalid_argument("a missing or odd name: " + *name);
    return o;
}

// Runs a command (no shell) and answers whether it exited with 0.
bool runCommand(const std::vector<std::string>& args) {
    // posix_spawnp takes pointers to non-const char, hence the cast. `args` must not be empty: its
    // first item is the program, looked up in PATH.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child inherits the network namespace of the calling thread. An `ip addr` command run
    // from the main thread therefore changes the viewer's side.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        std::cerr << "kx-fault-run: failed: " << line << "\n";
    }
    return ok;
}

// Moves the calling thread into the named network namespace.
void enterNetns(const std::string& name) {
    // `ip netns` keeps a named namespace as a file in this directory. setns with CLONE_NEWNET
    // moves the calling thread alone, which is how one process can span three namespaces; a socket
    // stays in the namespace it was created in, whichever thread uses it later.
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
        throw std::runtime_error("cannot enter network namespace " + name);
    ::close(fd);
}

// Runs fn on the executor's thread and waits for its value.
template <class Fn>
auto onThread(Executor& executor, Fn fn) -> decltype(fn()) {
    using R = decltype(fn());
    // The task uses this frame's promise and `fn` by reference, which holds because get() below
    // blocks until the task has delivered. For the same reason this must not be called from the
    // executor's own thread: the wait would occupy the thread the task needs.
    std::promise<R> promise;
    executor.post([&] {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise.set_value();
            } else {
                promise.set_value(fn());
            }
        } catch (...) {
            // A failure on the executor's thread is rethrown to the caller by get(). If
            // enterNetns() fails for the host, for example, the constructor throws on the main
            // thread and the program exits with 2.
            promise.set_exception(std::current_exception());
        }
    });
    return promise.get_future().get();
}

// Polls until pred holds; the time it first held, or nothing after timeoutMs.
std::optional<std::int64_t> waitUntil(const std::function<bool()>& pred, std::int64_t timeoutMs) {
    const std::int64_t until = nowMs() + timeoutMs;
    // The predicate is tested before the deadline, so it runs at least once even with a timeout of
    // 0. The time returned is that of the successful poll, which can be 10 ms or more after the
    // condition came true.
    while (true) {
        if (pred()) return nowMs();
        if (nowMs() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The probe sees one interface, the side's own, read from the namespace of the thread that
// takes the snapshot; no STUN server is asked.
LocalProbeEnvironment sideEnvironment(const std::string& interfaceName) {
    LocalProbeEnvironment environment;
    // The name is captured by value because the function outlives this call. An interface that is
    // missing, or a listing that fails, still yields an item with the name but without addresses,
    // and then no primary interface is set.
    environment.snapshot = [interfaceName] {
        LocalInterfaceSnapshot item;
        item.name = interfaceName;
        item.kind = InterfaceKind::wired;
        if (auto entries = LinuxNetworkInterfaceSource().interfaceAddresses())
            for (const auto& entry : *entries) {
                // One interface can have several entries, one for each address. While
                // addressChange() is swapping addresses, the old and the new one may both be
                // listed, and both are collected.
                if (entry.name != interfaceName) continue;
                item.isUpAndRunning = entry.up && entry.running;
                if (entry.family == AddressFamily::ipv4) item.ipv4Addresses.push_back(entry.address);
            }
        NetworkEnvironmentSnapshot snapshot;
        snapshot.interfaces = {item};
        if (!item.ipv4Addresses.empty()) snapshot.primaryInterface = item;
        return snapshot;
    };
    return environment;
}

// Viewer events by name ("pathSelected lan", "recovered relay", "ended no_path", ...), each
// with the time it arrived.
class EventLog {
  public:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        entries_.push_back({nowMs(), std::move(text)});
    }
    // A position in the log, not a time. A case takes it before its fault, so a later find()
    // cannot be satisfied by the same event from an earlier case: with 5 entries logged it returns
    // 5, and the next event is the first one looked at.
    std::size_t mark() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    // The time of the first event with this name at or after index `from`.
    std::optional<std::int64_t> find(const std::string& text, std::size_t from) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = from; i < entries_.size(); ++i)
            if (entries_[i].second == text) return entries_[i].first;
        return std::nullopt;
    }
    std::optional<std::int64_t> waitFor(const std::string& text, std::size_t from,
                                        std::int64_t timeoutMs) const {
        std::optional<std::int64_t> at;
        // The predicate keeps the time at which the event was logged. The result of waitUntil() is
        // the later time of the poll and is dropped, so the polling interval does not enter the
        // reported figures.
        waitUntil([&] { return (at = find(text, from)).has_value(); }, timeoutMs);
        return at;
    }
    std::string since(std::size_t from) const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (std::size_t i = from; i < entries_.size(); ++i)
            text += (text.empty() ? "" : ", ") + entries_[i].second;
        return text;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::string>> entries_;
};

// Builds the exact strings that the cases wait for, such as "recovered relay" or "ended no_path",
// so a change here has to be matched there. An event without a name gives an empty string, which
// the handler leaves out of the log.
std::string eventName(const ViewerSessionEvent& event) {
    using namespace viewerevent;
    if (const auto* e = std::get_if<PathSelected>(&event))
        return "pathSelected " + std::string(wireString(e->kind));
    if (const auto* e = std::get_if<Recovered>(&event))
        return "recovered " + std::string(wireString(e->kind));
    if (const auto* e = std::get_if<Ended>(&event))
        return "ended " + std::string(wireString(e->reason));
    if (std::holds_alternative<Reconnecting>(event)) return "reconnecting";
    if (std::holds_alternative<Degraded>(event)) return "degraded";
    if (std::holds_alternative<InputReady>(event)) return "inputReady";
    return {};
}

// Media stand-ins on both sides: each end sends a datagram to its side's loopback bridge every
// 10 ms (so the bridge learns it as the engine's port) and counts what the bridge hands it from
// the other side.
class DatagramFlow {
  public:
    // The values index ends_, bridges_ and received_. The constructor takes the viewer's arguments
    // first but stores the host's first, to agree with these values.
    enum Side { atHost = 0, atViewer = 1 };
    DatagramFlow(std::shared_ptr<BoundUDPSocket> viewerEnd, std::uint16_t viewerBridge,
                 std::shared_ptr<BoundUDPSocket> hostEnd, std::uint16_t hostBridge)
        : ends_{std::move(hostEnd), std::move(viewerEnd)}, bridges_{hostBridge, viewerBridge} {
        // Started in the constructor's body, when the members that loop() uses, among them the
        // mutex and stop_, have been initialised.
        thread_ = std::thread([this] { loop(); });
    }
    ~DatagramFlow() {
        // The loop uses the sockets on each pass, so it has to be stopped and joined before they
        // are closed.
        stop_ = true;
        thread_.join();
        for (auto& end : ends_) end->close();
    }
    std::size_t receivedSince(Side side, std::int64_t fromMs) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        // Adds 1 for each arrival at or after fromMs. There is no upper limit, so a case that
        // wants the figure for one second sleeps that long and then asks at once.
        for (std::int64_t at : received_[side]) n += at >= fromMs;
        return n;
    }
    std::optional<std::int64_t> firstSince(Side side, std::int64_t fromMs) const {
        std::lock_guard lock(mutex_);
        // Arrivals are appended by one thread in time order, so the first match is the earliest.
        for (std::int64_t at : received_[side])
            if (at >= fromMs) return at;
        return std::nullopt;
    }

  private:
    void loop() {
        std::vector<std::uint8_t> payload(160, 0x4b);
        std::uint32_t seq = 0;
        while (!stop_) {
            ++seq;
            // The running number makes successive datagrams differ. The receiving end counts
            // arrivals and does not read the number back.
            std::memcpy(payload.data(), &seq, sizeof seq);
            for (int side : {atHost, atViewer}) {
                // The result is not looked at: during a fault datagrams are expected to get lost,
                // and the steady sending is what shows when the way is open again.
                ends_[side]->trySend(payload, UDPPeerAddress("127.0.0.1", bridges_[side], false));
                bool failed = false;
                // Takes all that is queued before going on. With one datagram per pass, a burst
                // after a recovery would be stamped 10 ms apart and so later than it came.
                while (auto datagram = ends_[side]->tryReceive(2048, failed)) {
                    std::lock_guard lock(mutex_);
                    received_[side].push_back(nowMs());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::shared_ptr<BoundUDPSocket> ends_[2];
    std::uint16_t bridges_[2];
    mutable std::mutex mutex_;
    std::vector<std::int64_t> received_[2];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The socket inode behind a descriptor of this process ("socket:[N]"), if any.
std::optional<std::string> socketInode(int fd) {
    // The link's text identifies the socket itself, while a descriptor number can be given to
    // another socket once this one is closed. A closed descriptor, or one that is not a socket,
    // gives nothing.
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (error || !target.string().starts_with("socket:")) return std::nullopt;
    return target.string();
}

// How many of this process's descriptors point at one of these sockets.
std::size_t openDescriptorsOf(const std::vector<std::string>& inodes, std::size_t* total) {
    std::size_t n = 0, all = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++all;
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && std::find(inodes.begin(), inodes.end(), target) != inodes.end()) ++n;
    }
    if (total) *total = all;
    return n;
}

// 2480 ms prints as "2.48s", and a time that was not reached as "-", so a failed case still gives
// a complete line.
std::string seconds(std::optional<std::int64_t> ms) {
    if (!ms) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", static_cast<double>(*ms) / 1000.0);
    return text;
}

// Holds both ends of the session and injects the faults. The main thread drives the cases and
// looks into a controller through onThread(), on the executor that controller works on. The order
// of calls matters: failover() needs connect() with the automatic policy, returnAndRollback()
// needs the port that failover() left dropped, and noPath() and addressChange() connect for
// themselves and expect the previous session to be gone.
class FaultRig {
  public:
    // The parts are built in the order they depend on each other. The relay comes before the bus
    // is told its endpoint, the host's thread enters its namespace before the host controller
    // exists, the event handler is set before the two sides are linked, and the monitor comes last
    // because its callback needs the viewer.
    explicit FaultRig(Options options) : options_(std::move(options)) {
        scratch_ = options_.logDirectory.value_or(fs::temp_directory_path() /
                                                  ("kx-fault-run-" + std::to_string(::getpid())));
        fs::create_directories(scratch_ / "viewer");
        fs::create_directories(scratch_ / "host");
        viewerLog_ = std::make_unique<KXSessionDiagnostics>(scratch_ / "viewer", 4 << 20);
        hostLog_ = std::make_unique<KXSessionDiagnostics>(scratch_ / "host", 4 << 20);

        // The relay, in its own namespace on the bridge.
        std::thread([this] {
            // A thread made just for this does the move, so the main thread keeps the viewer's
            // namespace. The sockets opened in the relay's constructor remain in the relay's
            // namespace after the thread has ended, and the join makes sure that relay_ is set
            // before it is used below.
            enterNetns(options_.relayNetns);
            relay_ = std::make_unique<test::TestRelay>(
                test::TestRelay::Options{.bindAddress = options_.relayAddress, .key = relayKey_});
        }).join();
        // The host's actor thread, where the host opens its sockets, in the host's namespace.
        onThread(*hostExecutor_, [this] { enterNetns(options_.hostNetns); });

        bus_ = std::make_shared<InMemorySignalingBus>(busExecutor_);
        // The bus gets the same key as the relay, since its grants have to be accepted there.
        // noPath() takes this configuration away and sets it again afterwards.
        blockingWait(bus_->configureRelay(relay_->endpoint(), relayKey_, std::nullopt,
                                          std::nullopt));
        hostTransport_ = std::make_shared<LoopbackSignalingTransport>(
            hostSignaling_, hostIdentity_.deviceId(), bus_, systemWallClock(), systemWallClock(),
            systemSteadyClock());
        viewerTransport_ = std::make_shared<LoopbackSignalingTransport>(
            viewerSignaling_, viewerIdentity_.deviceId(), bus_, systemWallClock(),
            systemWallClock(), systemSteadyClock());
        engines_->setPairing(true);

        KXHostSessionController::Config hostConfig;
        hostConfig.appVersion = "1.0.0";
        hostConfig.socketRetireDelaySeconds = options_.retireDelaySeconds;
        KXHostSessionController::Dependencies hostDeps{
            .identity = hostIdentity_,
            .transport = hostTransport_,
            .store = store_,
            .timers = &timers_,
            .engineFactory = engines_,
            .probeEnvironment = sideEnvironment(options_.hostInterface),
        };
        // The log and the timer service are passed as plain pointers. The rig owns both and has to
        // keep them for as long as the controller is in use.
        hostDeps.diagnostics = hostLog_.get();
        // Made on the host's thread so that whatever is opened on the way belongs to the host's
        // namespace.
        host_ = onThread(*hostExecutor_, [&] {
            return KXHostSessionController::make(hostExecutor_, hostConfig, std::move(hostDeps));
        });

        KXViewerSessionController::Config viewerConfig;
        viewerConfig.appVersion = "1.0.0";
        // failover() rests on this: connect() waits for a standby relay, and the case then looks
        // for the standby_failover line in the viewer's log.
        viewerConfig.enableHotStandbyRelay = true;
        viewerConfig.recoveryTotalTimeoutSeconds = options_.recoveryTotalSeconds;
        viewerConfig.socketRetireDelaySeconds = options_.retireDelaySeconds;
        KXViewerSessionController::Dependencies viewerDeps{
            .identity = viewerIdentity_,
            .transport = viewerTransport_,
            .timers = &timers_,
            .engineFactory = engines_,
            .probeEnvironment = sideEnvironment(options_.viewerInterface),
        };
        viewerDeps.diagnostics = viewerLog_.get();
        // Not moved to another thread as the host's was: the main thread and the viewer share the
        // namespace the program was started in.
        viewer_ = KXViewerSessionController::make(viewerExecutor_, viewerConfig,
                                                  std::move(viewerDeps));
        onThread(*viewerExecutor_, [this] {
            viewer_->setEventHandler([this](const ViewerSessionEvent& e) {
                if (auto name = eventName(e); !name.empty()) events_.add(std::move(name));
            });
        });

        // Paired, linked on the server, and each side's messages reach its controller.
        blockingWait(store_->upsertViewer(test::pairedViewerRecord(viewerIdentity_)));
        hostRecord_ = test::pairedHostRecord(hostIdentity_);
        blockingWait(test::linkControllers(bus_, host_, hostTransport_, viewer_, viewerTransport_));
        // The monitor's callback holds the viewer weakly, so the monitor does not extend its life.
        // When lock() succeeds, the change is handed over to the viewer's executor, which does the
        // work there.
        std::weak_ptr<KXViewerSessionController> weakViewer = viewer_;

        // The viewer application's network-path monitor, in this thread's namespace.
        monitorSource_ = std::make_unique<LinuxNetworkChangeSource>();
        monitor_ = std::make_unique<NetworkPathMonitor>(
            *monitorSource_, monitorInterfaces_, [weakViewer, this](const NetworkPathChange&) {
                if (auto alive = weakViewer.lock())
                    spawnCatching(*viewerExecutor_, alive->handleNetworkChanged(),
                                  "fault-run network change");
            });
    }

    // ----- the session -----

    // Connects with the policy and waits for a selected path (and, with `auto`, a standby relay
    // bound on both sides); then starts the datagram flow. False when that did not happen.
    bool connect(RelayUserPolicy policy, std::string* failure) {
        // Taken before the connect is launched, so a "pathSelected lan" from an earlier session
        // cannot be mistaken for this one.
        const std::size_t from = events_.mark();
        // This launches the connect without waiting for its result. Whether it worked is judged
        // below by the events and by the state of both sides.
        spawnCatching(*viewerExecutor_,
                      viewer_->connect(hostRecord_, ConnectPurpose::session, policy, false, false,
                                       35),
                      "fault-run connect");
        if (!events_.waitFor("pathSelected lan", from, 10'000)) {
            *failure = "no LAN path selected (events: " + events_.since(from) + ")";
            return false;
        }
        // Without this wait failover() could drop the port before there is a standby to switch to.
        // A direct-only session has no standby relay to wait for.
        if (policy == RelayUserPolicy::automatic &&
            !waitUntil([&] { return standbyBound(); }, 10'000)) {
            *failure = "no standby relay bound on both sides";
            return false;
        }
        const auto viewerBridge = onThread(*viewerExecutor_, [&] {
            return viewer_->activeSessionForTesting()->bridge->port();
        });
        auto [hostEnd, hostBridge] = onThread(*hostExecutor_, [&] {
            return std::pair{std::make_shared<BoundUDPSocket>(std::nullopt, false, "127.0.0.1", 0),
                             host_->activeSessionForTesting()->bridge->port()};
        });
        flow_ = std::make_unique<DatagramFlow>(
            std::make_shared<BoundUDPSocket>(std::nullopt, false, "127.0.0.1", 0), viewerBridge,
            hostEnd, hostBridge);
        // Both directions must carry datagrams before a fault is injected. Otherwise silence after
        // the fault could just as well come from a flow that had not started.
        const std::int64_t started = nowMs();
        if (!waitUntil(
                [&] {
                    return flow_->receivedSince(DatagramFlow::atHost, started) > 0 &&
                           flow_->receivedSince(DatagramFlow::atViewer, started) > 0;
                },
                3000)) {
            *failure = "no datagrams through the bridges before the fault";
            return false;
        }
        return true;
    }

    void disconnect() {
        // The flow goes first, so it is not sending into bridges that are being taken down.
        flow_.reset();
        // After noPath() the viewer's session has normally ended by itself, and then there is
        // nothing to disconnect. The host is given up to 5 s to drop its side as well, so that the
        // next connect() does not meet the old session.
        if (onThread(*viewerExecutor_, [&] { return viewer_->activeSessionId().has_value(); }))
            blockingWait(
                viewer_->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
        waitUntil([&] {
            return !onThread(*hostExecutor_, [&] { return host_->activeSessionId().has_value(); });
        }, 5000);
    }

    // The pointer is read on the viewer's executor and returned as a shared one, so the manager
    // stays alive for the caller even if the session lets go of it. It is null when there is no
    // session.
    std::shared_ptr<PathManager> viewerManager() {
        return onThread(*viewerExecutor_, [&] {
            const auto* session = viewer_->activeSessionForTesting();
            return session ? session->pathManager : nullptr;
        });
    }
    std::shared_ptr<PathManager> hostManager() {
        return onThread(*hostExecutor_, [&] {
            const auto* session = host_->activeSessionForTesting();
            return session ? session->pathManager : nullptr;
        });
    }
    // Both sides have to be ready: the viewer must name a standby path, and the host must have
    // bound at least one of its relay allocations to a path. It also answers false while either
    // side has no session.
    bool standbyBound() {
        auto viewer = viewerManager();
        auto host = hostManager();
        if (!viewer || !host || !viewer->standbyRelayPathId()) return false;
        for (std::uint64_t id : host->relayAllocationIds())
            if (host->boundRelayPathId(id)) return true;
        return false;
    }
    // Needs an active session on the host. The primary socket can be replaced during a session, so
    // a case reads the port again before it drops it.
    std::uint16_t hostPrimaryPort() {
        return onThread(*hostExecutor_, [&] {
            return host_->activeSessionForTesting()->primarySocket->localPort();
        });
    }
    // Reads the viewer's whole log on each call. `fromOffset` is an earlier logSize(), which
    // leaves out lines written before the fault; an offset past the end finds nothing. The search
    // moves on by one character after each match, so overlapping matches would count separately.
    std::size_t logCount(const std::string& needle, std::size_t fromOffset = 0) const {
        const std::string text = viewerLog_->readCombinedLogText();
        std::size_t n = 0;
        for (auto at = text.find(needle, fromOffset); at != std::string::npos;
             at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    std::size_t logSize() const { return viewerLog_->readCombinedLogText().size(); }

    // ----- faults -----

    bool hostNft(std::vector<std::string> rule) {
        // `ip netns exec` enters the host's namespace for the child process alone, so the main
        // thread stays on the viewer's side. Each item is passed as one argument, with no shell to
        // split it.
        std::vector<std::string> args{"ip", "netns", "exec", options_.hostNetns, "nft"};
        args.insert(args.end(), rule.begin(), rule.end());
        return runCommand(args);
    }
    bool dropHostPort(std::uint16_t port, bool drop) {
        // Adds or removes one element of the set `ports` in the inet table kxfault, for example "{
        // 40000 }". The table, the set and the rule that uses it must already exist in the host's
        // namespace. Adding with no matching delete leaves the port dropped for the cases that
        // follow.
        return hostNft({drop ? "add" : "delete", "element", "inet", "kxfault", "ports",
                        "{ " + std::to_string(port) + " }"});
    }
    bool cutHost(bool cut) {
        // Works like dropHostPort(), but on the set `cut` and with the interface's name as the
        // element, in quotes as part of the argument: "{ "kxh" }".
        return hostNft({cut ? "add" : "delete", "element", "inet", "kxfault", "cut",
                        "{ \"" + options_.hostInterface + "\" }"});
    }

    // ----- the cases -----

    struct Outcome {
        std::string line;
        bool pass = false;
    };

    // The session must be connected with `auto` and its standby relay bound.
    Outcome failover() {
        // The port, the event mark, the log offset and the time are all taken before the rule goes
        // in, because the session may react while the nft command is still returning.
        const std::uint16_t port = hostPrimaryPort();
        const std::size_t from = events_.mark();
        const std::size_t logFrom = logSize();
        const std::int64_t dropAt = nowMs();
        if (!dropHostPort(port, true)) return {"failover: the drop rule failed", false};
        const auto recoveredAt = events_.waitFor("recovered relay", from, 8000);
        // The event says that the session is on the relay but not how it got there. The log line
        // shows that the standby path took over, so both are required for a pass.
        const bool failoverLogged =
            logCount("path_switch event=standby_failover", logFrom) > 0;
        // Leaves the flow a second to show itself. At one datagram every 10 ms, up to about 100
        // can arrive on each side in that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::ostringstream line;
        std::size_t toHost = 0, toViewer = 0;
        if (recoveredAt) {
            toHost = flow_->receivedSince(DatagramFlow::atHost, *recoveredAt);
            toViewer = flow_->receivedSince(DatagramFlow::atViewer, *recoveredAt);
        }
        // dropAt was taken before the nft command ran, so datagrams could still pass at first.
        // Leaving out the first 50 ms keeps most of those from being taken for the first arrival
        // on the new path; the figure is printed and does not enter the verdict.
        const auto firstHost = flow_->firstSince(DatagramFlow::atHost, dropAt + 50);
        const auto firstViewer = flow_->firstSince(DatagramFlow::atViewer, dropAt + 50);
        line << "failover: drop of host port " << port << " -> recovered(relay) "
             << seconds(recoveredAt ? std::optional(*recoveredAt - dropAt) : std::nullopt)
             << " (goal <= 2.50s); standby_failover logged=" << (failoverLogged ? "yes" : "no")
             << "; first datagram after the drop at host "
             << seconds(firstHost ? std::optional(*firstHost - dropAt) : std::nullopt)
             << ", at viewer "
             << seconds(firstViewer ? std::optional(*firstViewer - dropAt) : std::nullopt)
             << "; in the 1 s after recovery " << toHost << " to host, " << toViewer
             << " to viewer; events: " << events_.since(from);
        // Remembered whatever the verdict is, because the rule is still in place.
        // returnAndRollback() needs the port to lift it.
        droppedPort_ = port;
        // A pass needs the recovery within the 8 s wait, the log line and datagrams in both
        // directions. The 2.50 s goal is printed for the reader and is not tested.
        return {line.str(), recoveredAt && failoverLogged && toHost > 0 && toViewer > 0};
    }

    // After failover(): the drop still holds the session on the relay.
    Outcome returnAndRollback() {
        if (!droppedPort_) return {"return: no session held on the relay", false};
        const std::uint16_t port = *droppedPort_;
        auto manager = viewerManager();
        const std::size_t from = events_.mark();
        const std::int64_t undropAt = nowMs();
        if (!dropHostPort(port, false)) return {"return: lifting the rule failed", false};
        // Both conditions have to hold in the same poll. The second drop is meant to fall inside
        // the guard, so a direct path whose guard has already run out is no use here.
        const auto directAt = waitUntil(
            [&] { return manager->isActivePathDirect() && manager->isDirectUpgradeGuardActive(); },
            static_cast<std::int64_t>(options_.returnBoundSeconds * 1000));
        const std::string directId = manager->activePathId().value_or("-");
        std::ostringstream line;
        line << "return: rule lifted -> direct path " << directId << " "
             << seconds(directAt ? std::optional(*directAt - undropAt) : std::nullopt)
             << " (bound " << options_.returnBoundSeconds << "s)";
        if (!directAt) {
            line << "; events: " << events_.since(from);
            return {line.str(), false};
        }
        // A return through a fresh probe runs on the host's new primary socket.
        const std::uint16_t directPort = hostPrimaryPort();
        // Fresh marks, so that events and log lines from the way back to the direct path do not
        // count towards the rollback. With the mark from the start of the case, an earlier
        // "recovered relay" could be found instead.
        const std::size_t rollFrom = events_.mark();
        const std::size_t logFrom = logSize();
        const std::int64_t dropAt = nowMs();
        if (!dropHostPort(directPort, true))
            return {line.str() + "; the second drop failed", false};
        const auto relayAt = events_.waitFor("recovered relay", rollFrom, 8000);
        const bool rollbackLogged =
            logCount("path_switch event=direct_upgrade_guard_rollback", logFrom) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::size_t toHost = 0, toViewer = 0;
        if (relayAt) {
            toHost = flow_->receivedSince(DatagramFlow::atHost, *relayAt);
            toViewer = flow_->receivedSince(DatagramFlow::atViewer, *relayAt);
        }
        // `dropAt - *directAt` shows how far into the guard the second drop came, which helps to
        // read a rollback that did not happen.
        line << "; host port " << directPort << " dropped " << seconds(dropAt - *directAt)
             << " after the return -> rolled back to the relay "
             << seconds(relayAt ? std::optional(*relayAt - dropAt) : std::nullopt)
             << ", guard rollback logged=" << (rollbackLogged ? "yes" : "no") << "; in the 1 s after "
             << toHost << " to host, " << toViewer << " to viewer; events: "
             << events_.since(from);
        // Lifted whether or not the rollback came, so the following cases start with the host's
        // port open. Clearing droppedPort_ makes another call fail at once unless failover() has
        // run again.
        dropHostPort(directPort, false);
        droppedPort_.reset();
        return {line.str(), relayAt && rollbackLogged && toHost > 0 && toViewer > 0};
    }

    // A fresh session, direct only and no relay on the server.
    Outcome noPath() {
        // With no relay on the bus, the session has no way round the cut. The relay is configured
        // again at the end of the case.
        blockingWait(bus_->configureRelay(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        std::string failure;
        if (!connect(RelayUserPolicy::directOnly, &failure)) return {"noPath: " + failure, false};
        const std::size_t from = events_.mark();
        const std::size_t logFrom = logSize();
        const std::int64_t cutAt = nowMs();
        if (!cutHost(true)) return {"noPath: cutting the host off failed", false};
        const auto lostAt = events_.waitFor("reconnecting", from, 15'000);
        // Allows 15 s for noticing the loss, then the recovery total, then 3 s of slack: with a
        // total of 3 s that is 15000 + 3000 + 3000 = 21000 ms.
        const auto endedAt = events_.waitFor(
            "ended no_path", from, 15'000 + static_cast<std::int64_t>(options_.recoveryTotalSeconds * 1000) + 3000);
        // Lifted before the result is worked out, so the cut does not carry over into the address
        // case even when this one fails.
        cutHost(false);
        const double total = options_.recoveryTotalSeconds;
        std::optional<std::int64_t> recovering;
        // Measured from "reconnecting" and not from the cut, because the time it takes to notice
        // the loss is not part of the recovery total.
        if (lostAt && endedAt) recovering = *endedAt - *lostAt;
        std::ostringstream line;
        line << "noPath: host cut off -> reconnecting "
             << seconds(lostAt ? std::optional(*lostAt - cutAt) : std::nullopt)
             << " -> ended(noPath) " << seconds(recovering) << " later (total " << total
             << "s), recovery_timeout logged=" << (logCount("viewer recovery_timeout", logFrom) ? "yes" : "no")
             << ", relay requests " << logCount("viewer relay_request", logFrom)
             << "; events: " << events_.since(from);
        // With a total of 3 s, the end must come between 2700 and 4500 ms after "reconnecting". An
        // end well before that would have another cause than the timeout, and the log line has to
        // confirm the timeout as well.
        const bool atTotal = recovering && *recovering >= total * 1000 - 300 &&
                             *recovering <= total * 1000 + 1500 &&
                             logCount("viewer recovery_timeout", logFrom) > 0;
        disconnect();
        blockingWait(bus_->configureRelay(relay_->endpoint(), relayKey_, std::nullopt,
                                          std::nullopt));
        return {line.str(), atTotal};
    }

    // A fresh session, direct only: the viewer's address is replaced on its interface.
    Outcome addressChange() {
        std::string failure;
        if (!connect(RelayUserPolicy::directOnly, &failure)) return {"address: " + failure, false};
        auto manager = viewerManager();
        std::vector<std::string> oldSockets;
        // Collected while the session still holds its first sockets, and by inode because the new
        // sockets may be given the same descriptor numbers. A socket that the session does not
        // have is skipped.
        onThread(*viewerExecutor_, [&] {
            const auto* s = viewer_->activeSessionForTesting();
            for (const auto& socket : {s->primarySocket, s->lanSocket, s->ipv6Socket})
                if (socket)
                    if (auto inode = socketInode(socket->fd())) oldSockets.push_back(*inode);
        });
        std::size_t totalBefore = 0, totalDuring = 0, totalAfter = 0;
        openDescriptorsOf(oldSockets, &totalBefore);
        const int reportsBefore = monitor_->reports();
        const std::int64_t changeAt = nowMs();
        const std::string dev = options_.viewerInterface;
        const std::string prefix = "/" + std::to_string(options_.prefixLength);
        // The new address goes on before the old one comes off, to make this a replacement and not
        // an outage. Linux treats a second address in the same subnet as secondary and removes it
        // along with the first unless promote_secondaries is set, so the interface needs that
        // setting for the new address to remain.
        if (!runCommand({"ip", "addr", "add", options_.changedAddress + prefix, "dev", dev}) ||
            !runCommand({"ip", "addr", "del", options_.viewerAddress + prefix, "dev", dev}))
            return {"address: changing the address failed", false};
        // The manager is fetched anew on each poll, because the recovery may have changed what the
        // session holds, and a moment without one counts as not yet. The id alone is not enough:
        // the path that ends in "-2" must also be live.
        const auto recoveredAt = waitUntil(
            [&] {
                auto manager = viewerManager();
                const auto id = manager ? manager->activePathId() : std::nullopt;
                return id && id->ends_with("-2") && manager->hasLiveActivePath();
            },
            10'000);
        auto current = viewerManager();
        const std::string activeId =
            current ? current->activePathId().value_or("-") : std::string("-");
        // Within the retirement delay the old sockets may still be open, so this number is printed
        // and not judged. The verdict rests on when the last of them closes.
        const std::size_t openDuring = openDescriptorsOf(oldSockets, &totalDuring);
        // Polls until no descriptor of this process leads to an old socket. With a delay of 1 s
        // the wait is at most about 1000 + 3000 = 4000 ms.
        const auto closedAt = waitUntil([&] { return openDescriptorsOf(oldSockets, nullptr) == 0; },
                                        static_cast<std::int64_t>(options_.retireDelaySeconds * 1000) + 3000);
        openDescriptorsOf(oldSockets, &totalAfter);
        // The paths left once the old sockets are gone.
        std::vector<std::string> ids;
        if (current)
            for (const auto& m : current->metrics()) ids.push_back(m.pathId);
        // Datagrams in the half second after the old sockets were closed.
        std::size_t toHost = 0, toViewer = 0;
        // Counting starts after the old sockets have closed, so these datagrams must have come
        // over the new paths.
        const std::int64_t settledAt = nowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        toHost = flow_->receivedSince(DatagramFlow::atHost, settledAt);
        toViewer = flow_->receivedSince(DatagramFlow::atViewer, settledAt);
        std::string idList;
        for (const auto& id : ids) idList += (idList.empty() ? "" : ",") + id;
        std::ostringstream line;
        line << "address: " << options_.viewerAddress << " -> " << options_.changedAddress
             << " (monitor reports " << monitor_->reports() - reportsBefore
             << ") -> active path " << activeId << " "
             << seconds(recoveredAt ? std::optional(*recoveredAt - changeAt) : std::nullopt)
             << "; paths then {" << idList << "}; old sockets " << oldSockets.size()
             << ", open at the recovery " << openDuring << ", all closed "
             << seconds(closedAt ? std::optional(*closedAt - changeAt) : std::nullopt)
             << " after the change (retire delay " << options_.retireDelaySeconds
             << "s); descriptors " << totalBefore << " -> " << totalDuring << " -> " << totalAfter
             << "; in the 0.5 s after " << toHost << " to host, " << toViewer << " to viewer";
        // An empty list fails. Each path that is left must come from the recovery, with an id
        // ending in "-2", or be a relay path; an id such as "lan" would mean that an old path
        // outlived its socket.
        bool idsOk = !ids.empty();
        for (const auto& id : ids) idsOk = idsOk && (id.ends_with("-2") || id.starts_with("relay"));
        // The last condition sets a lower limit: with a delay of 1 s, old sockets that were gone
        // 400 ms after the change fail the case, because retirement is meant to leave them open
        // for a while.
        const bool pass = recoveredAt && idsOk && closedAt && toHost > 0 && toViewer > 0 &&
                          closedAt >= changeAt + static_cast<std::int64_t>(
                                                     options_.retireDelaySeconds * 1000);
        // The session ends before the addresses are put back, so that the swap does not start
        // another recovery in it. The new address comes off last, leaving the interface with the
        // one it had.
        disconnect();
        runCommand({"ip", "addr", "add", options_.viewerAddress + prefix, "dev", dev});
        runCommand({"ip", "addr", "del", options_.changedAddress + prefix, "dev", dev});
        return {line.str(), pass};
    }

  private:
    Options options_;
    fs::path scratch_;
    std::vector<std::uint8_t> relayKey_ = std::vector<std::uint8_t>(32, 0x5a);
    std::unique_ptr<test::TestRelay> relay_;
    std::unique_ptr<KXSessionDiagnostics> viewerLog_, hostLog_;
    // Members are initialised in the order they are declared. engines_ is built from
    // engineExecutor_ and timers_, and store_ from storeExecutor_, so those have to stay above
    // them.
    TimerService timers_;
    std::shared_ptr<SerialExecutor> busExecutor_ = std::make_shared<SerialExecutor>("com.vantorix.fault.bus");
    // The host needs an executor of its own, because the constructor moves its thread into the
    // host's namespace for good. Work posted here runs on the host's network, whoever posts it.
    std::shared_ptr<SerialExecutor> hostExecutor_ = std::make_shared<SerialExecutor>("com.vantorix.fault.host");
    std::shared_ptr<SerialExecutor> viewerExecutor_ = std::make_shared<SerialExecutor>("com.vantorix.fault.viewer");
    std::shared_ptr<SerialExecutor> hostSignaling_ = std::make_shared<SerialExecutor>("com.vantorix.fault.hsig");
    std::shared_ptr<SerialExecutor> viewerSignaling_ = std::make_shared<SerialExecutor>("com.vantorix.fault.vsig");
    std::shared_ptr<SerialExecutor> storeExecutor_ = std::make_shared<SerialExecutor>("com.vantorix.fault.store");
    std::shared_ptr<SerialExecutor> engineExecutor_ = std::make_shared<SerialExecutor>("com.vantorix.fault.engine");
    DeviceIdentity hostIdentity_ = DeviceIdentity::generateSoftware();
    DeviceIdentity viewerIdentity_ = DeviceIdentity::generateSoftware();
    std::shared_ptr<InMemorySignalingBus> bus_;
    std::shared_ptr<LoopbackSignalingTransport> hostTransport_, viewerTransport_;
    std::shared_ptr<LocalPairedDeviceStore> store_ =
        std::make_shared<LocalPairedDeviceStore>(storeExecutor_, std::nullopt, 100);
    std::shared_ptr<FakeWebRTCEngineFactory> engines_ =
        std::make_shared<FakeWebRTCEngineFactory>(*engineExecutor_, timers_);
    std::shared_ptr<KXHostSessionController> host_;
    std::shared_ptr<KXViewerSessionController> viewer_;
    // Filled in the constructor after pairing and passed to the viewer on each connect() as the
    // host to reach.
    PairedHostRecord hostRecord_;
    EventLog events_;
    LinuxNetworkInterfaceSource monitorInterfaces_;
    std::unique_ptr<LinuxNetworkChangeSource> monitorSource_;
    std::unique_ptr<NetworkPathMonitor> monitor_;
    std::unique_ptr<DatagramFlow> flow_;
    // Set while the rule from failover() is in place, and empty when no port is being held for
    // returnAndRollback().
    std::optional<std::uint16_t> droppedPort_;
};

bool wanted(const Options& options, const std::string& name) {
    return std::find(options.cases.begin(), options.cases.end(), name) != options.cases.end();
}

int run(const Options& options) {
    // An exception from the rig's setup, such as a namespace that cannot be entered on the host's
    // thread, passes through to main() and gives exit code 2 rather than a failed case.
    FaultRig rig(options);
    int failures = 0;
    auto report = [&](const FaultRig::Outcome& outcome) {
        // std::endl flushes, so a verdict is visible before the next case starts and is not lost
        // when the process leaves through _exit.
        std::cout << outcome.line << (outcome.pass ? " PASS" : " FAIL") << std::endl;
        failures += !outcome.pass;
    };
    // "return" continues the session that failover() leaves on the relay, so asking for it alone
    // still runs and reports failover first. When the connect fails, one failed line stands for
    // both.
    if (wanted(options, "failover") || wanted(options, "return")) {
        std::string failure;
        if (!rig.connect(RelayUserPolicy::automatic, &failure)) {
            report({"failover: " + failure, false});
        } else {
            report(rig.failover());
            if (wanted(options, "return")) report(rig.returnAndRollback());
        }
        rig.disconnect();
    }
    if (wanted(options, "noPath")) report(rig.noPath());
    if (wanted(options, "address")) report(rig.addressChange());
    // Flushed here because _exit runs neither destructors nor the usual flushing of streams. The
    // exit code is 1 as soon as one case has failed, whatever their number.
    std::cout << "fault-run: " << (failures == 0 ? "all cases passed" : "FAIL") << " ("
              << failures << " failed)" << std::endl;
    // The controllers, their executors and the relay are left to the process's end: the
    // verdict is printed and nothing else depends on an orderly teardown.
    std::fflush(stdout);
    ::_exit(failures == 0 ? 0 : 1);
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    // Turns exceptions that reach the main thread into exit code 2, which a calling script can
    // tell from 1, the code for a case that ran and failed.
    try {
        return kx::run(kx::parse(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "kx-fault-run: " << error.what() << "\n"
                  << "usage: kx-fault-run --host-netns NAME --relay-netns NAME [--cases "
                     "failover,return,noPath,address] [--return-bound SECONDS]\n";
        return 2;
    }
}
