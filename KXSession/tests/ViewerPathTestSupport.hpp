#pragma once
// The path tests' fixture: the viewer controller of the controller fixture with host-role path
// managers on loopback sockets that answer the viewer's probes, a private diagnostics log, its
// own punch workers and scriptable punch runs. Both sides' managers are driven by the test on
// the manual clock.

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "KXSession/tests/ViewerControllerTestSupport.hpp"

namespace kx {
namespace {

// One host socket with a host-role manager that answers the viewer's probes.
struct HostEnd {
    std::shared_ptr<BoundUDPSocket> socket;
    std::shared_ptr<PathManager> manager;
    std::uint16_t port() const { return socket->localPort(); }
};

// A transport that holds chosen calls until the test lets them go: the next peer sends and
// the next server-time queries, each armed by the test.
class GatedTransport final : public SignalingTransport {
  public:
    explicit GatedTransport(std::shared_ptr<SignalingTransport> inner) : inner_(std::move(inner)) {}
    const std::string& deviceId() const override { return inner_->deviceId(); }
    Task<std::optional<AuthOkBody>> authInfo() override { return inner_->authInfo(); }
    Task<std::optional<std::int64_t>> estimatedServerTimeMs() override {
        co_await hold(timeQueriesToHold_);
        co_return co_await inner_->estimatedServerTimeMs();
    }
    Task<std::string> send(WSMessageBody message, std::optional<std::string> re) override {
        if (message.get<PeerSendBody>()) co_await hold(peerSendsToHold_);
        co_return co_await inner_->send(std::move(message), std::move(re));
    }
    Task<> setMessageHandler(MessageHandler handler) override {
        return inner_->setMessageHandler(std::move(handler));
    }
    void holdNextPeerSend() { ++peerSendsToHold_; }
    void holdNextTimeQuery() { ++timeQueriesToHold_; }
    std::size_t held() const { return held_.size(); }
    // Lets the oldest held call go on.
    void releaseOne() {
        auto gate = held_.front();
        held_.pop_front();
        gate->resume(true);
    }

  private:
    Task<> hold(int& toHold) {
        if (toHold == 0) co_return;
        --toHold;
        auto gate = std::make_shared<OneShot<bool>>();
        held_.push_back(gate);
        co_await gate->wait();
    }
    std::shared_ptr<SignalingTransport> inner_;
    int peerSendsToHold_ = 0;
    int timeQueriesToHold_ = 0;
    std::deque<std::shared_ptr<OneShot<bool>>> held_;
};

// A private folder for one test's diagnostics log, removed with the test.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kx-viewer-path-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

class ViewerPathTest : public ViewerControllerTest {
  protected:
    void adjust(KXViewerSessionController::Config& config,
                KXViewerSessionController::Dependencies& deps) override {
        config.enableHotStandbyRelay = false;
        config.loopbackOnlyForTesting = loopbackOnly;
        // Off the loopback-only mode the probe sees one interface with a loopback address and
        // asks no STUN server.
        LocalProbeEnvironment environment;
        environment.snapshot = [] {
            return NetworkEnvironmentSnapshot{
                {LocalInterfaceSnapshot{"eth0", InterfaceKind::wired, {"127.0.0.1"}, {}, true}},
                false,
                std::nullopt};
        };
        deps.probeEnvironment = environment;
        deps.diagnostics = &log;
        deps.punchWorkers = &workers;
        // The runs the test body sets, else the engine's; read when a run starts.
        const auto engine = KXViewerSessionController::PunchRuns::engine();
        deps.punchRuns.hardSide = [this, engine](const auto&... args) {
            return (punchRuns.hardSide ? punchRuns.hardSide : engine.hardSide)(args...);
        };
        deps.punchRuns.poolHardSide = [this, engine](const auto&... args) {
            return (punchRuns.poolHardSide ? punchRuns.poolHardSide : engine.poolHardSide)(args...);
        };
        deps.punchRuns.easySide = [this, engine](auto&&... args) {
            return (punchRuns.easySide ? punchRuns.easySide : engine.easySide)(args...);
        };
    }
    void settle() override {
        waitFor([&] { return viewer->activeSessionId().has_value(); });
    }
    void TearDown() override {
        hostEnds.clear();
        ViewerControllerTest::TearDown();
    }

    HostEnd& addHostEnd() {
        HostEnd end{std::make_shared<BoundUDPSocket>(std::nullopt, false, "127.0.0.1", 0),
                    PathManager::create(DeviceRole::host, *host.sessionKeys, timers.steadyClock())};
        end.manager->startDriven({}, {});
        end.manager->addPath("to-viewer", PathKind::lan, IPFamily::ipv4, end.socket,
                             UDPPeerAddress("127.0.0.1", viewerPort(), false), false, false);
        hostEnds.push_back(end);
        return hostEnds.back();
    }
    std::uint16_t viewerPort() const {
        return viewer->activeSessionForTesting()->primarySocket->localPort();
    }
    std::shared_ptr<PathManager> viewerManager() const {
        return viewer->activeSessionForTesting()->pathManager;
    }
    KXViewerSessionController::ActiveViewerSession& session() {
        return const_cast<KXViewerSessionController::ActiveViewerSession&>(
            *viewer->activeSessionForTesting());
    }
    static NetInfoBody hostInfo(std::int64_t attempt, std::vector<HostPort> lan,
                                std::optional<HostPort> primary) {
        NetInfoBody info;
        info.attempt = attempt;
        info.lan = std::move(lan);
        info.primary = std::move(primary);
        info.mapping.kind = NatMappingKind::unknown;
        return info;
    }
    void sendHostInfo(const NetInfoBody& info) {
        fromHost(host.sealed(SealedMessage::netInfo(info)));
    }
    // Lets the host ends in `answering` read and answer, the viewer's manager read, and the
    // clock move one phase-A turn.
    void turn(const std::vector<HostEnd*>& answering) {
        for (HostEnd* end : answering) end->manager->runPass(2);
        if (viewer->activeSessionForTesting()) viewerManager()->runPass(2);
        run();
        advance(12);
    }
    std::vector<std::string> pathIds() const {
        std::vector<std::string> ids;
        for (const PathMetrics& m : viewerManager()->metrics()) ids.push_back(m.pathId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::string logText() const { return log.readCombinedLogText(); }
    std::size_t countInLog(const std::string& needle) const {
        const std::string text = logText();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }
    // Real time, bounded: work of the punch workers.
    template <class Pred>
    bool waitFor(Pred pred, int maxMs = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            run();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    InMemorySignalingBus::Records busRecords() {
        InMemorySignalingBus::Records records;
        runTask([](std::shared_ptr<InMemorySignalingBus> b,
                   InMemorySignalingBus::Records* r) -> Task<> {
            *r = co_await b->records();
        }(bus, &records));
        return records;
    }

    bool loopbackOnly = true;
    KXViewerSessionController::PunchRuns punchRuns;
    ScratchDir scratch;
    KXSessionDiagnostics log{scratch.path, 1 << 20};
    BlockingWorkers workers;
    std::deque<HostEnd> hostEnds;  // references stay valid
};

// The same off the loopback-only mode: no fallback to an unverified path after phase A, and
// phase B runs beside phase A where the NAT kinds allow.
class ViewerOpenPathTest : public ViewerPathTest {
  protected:
    ViewerOpenPathTest() { loopbackOnly = false; }
    // Counts relay requests and answers none.
    void swallowRelayRequests() {
        runTask([](std::shared_ptr<InMemorySignalingBus> b, std::shared_ptr<int> n) -> Task<> {
            co_await b->setRelayRequestInterceptor(
                [n](const std::string&, const RelayRequestBody&) {
                    ++*n;
                    return false;
                });
        }(bus, relayRequests));
    }
    std::shared_ptr<int> relayRequests = std::make_shared<int>(0);
};

}  // namespace
}  // namespace kx
