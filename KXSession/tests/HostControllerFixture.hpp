/*
 * Runs a real host session controller step by step on one thread of control. A test makes the
 * host, stores a viewer's pairing, delivers that viewer's envelopes and then reads the outcome
 * from the transport's sent messages and the recorded events. Delivering also runs the executor
 * until nothing is ready, while time moves only when the test advances the timers. The path
 * fixture goes on from there to an accepted session whose sealed channel and path manager the test
 * can use.
 */
#pragma once
// Fixtures of the host session controller tests: a host on a manual executor and manual
// timers with the fake engine, a scripted viewer Alice (and Bob), and the sealed-message and
// path helpers of a running session.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/tests/HostControllerTestSupport.hpp"
#include "KXSession/tests/PairingTestSupport.hpp"

namespace kx::test {

using Case = WSMessageBody::Case;
// Wall time when the manual timers stand at 0.
constexpr std::int64_t kWallStart = 1'700'000'000'000;

// A session id of 32 hex digits, zero-padded: sid(26) is thirty zeros followed by "1a". The
// buffer's 33rd byte holds the terminator.
inline std::string sid(int n) {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

// Counts what readdir returns, which usually includes "." and "..", so an empty folder gives 2 and
// one that cannot be opened gives 0. Counts are best compared with each other.
inline std::size_t countEntries(const char* folder) {
    std::size_t n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir)) ++n;
        ::closedir(dir);
    }
    return n;
}

class HostControllerTest : public ::testing::Test {
  public:
    // The diagnostics keep a pointer to systemLog_ and write below home_. Both are declared before
    // diagnostics_, so they are built earlier and destroyed later.
    HostControllerTest()
        : diagnostics_(home_.data() / "diag", 1 << 20,
                       KXSessionDiagnostics::Dependencies{std::nullopt, &systemLog_}) {}

    // Brings the host to rest before the members go, since coroutines still waiting could
    // otherwise touch them. Held sends fail first, then holding is turned off so that the sends
    // made while stopping do not get stuck, and the session is stopped to its end. The second
    // release catches calls that were held again in the meantime.
    ~HostControllerTest() override {
        if (host_) {
            transport_->releaseHeld(false);
            transport_->holdIf = nullptr;
            transport_->holdAuth = false;
            executor_->runReady();
            timers_.advanceBy(100'000);  // a waiting approval runs out
            runToEnd(*executor_,
                     host_->stopSession(SessionEndReason::hostQuit, false, std::nullopt));
            host_->stopIdlePreprobeLoop();
            transport_->releaseHeld(false);
            executor_->runReady();
        }
    }

    // Loopback and thread settings are overwritten whatever the caller's config says. The host
    // gets pointers and callbacks into this fixture, so it must not be used after the fixture is
    // gone.
    void makeHost(KXHostSessionController::Config config = {}) {
        config.loopbackOnlyForTesting = loopbackOnly_;
        config.pathManagerThreads = false;
        KXHostSessionController::Dependencies deps{
            .identity = hostIdentity_,
            .transport = transport_,
            .store = store_,
            .timers = &timers_,
            .wallNowMs = timers_.wallClock(kWallStart),
            .monotonicNowMs = SteadyClock([this] { return timers_.nowMs(); }),
            .engineFactory = engines_,
            .probeEnvironment = probeEnvironment_,
            .makePathManager = {},
            .diagnostics = &diagnostics_,
        };
        host_ = KXHostSessionController::make(executor_, std::move(config), std::move(deps));
        host_->setEventHandler([this](const HostSessionEvent& e) { events_.push_back(e); });
    }

    // A new host with an empty store, for the next row of a table.
    void freshHost() {
        // Only the sent list is emptied. Recorded events, attempted sends and the time carry over
        // from the row before.
        transport_->sent.clear();
        store_ = std::make_shared<LocalPairedDeviceStore>(executor_, std::nullopt, 100);
        makeHost();
    }

    // Writes straight to the store and waits for it, so the pairing is there when the next request
    // arrives.
    void pair(const ScriptedViewer& viewer, AccessLevel access = AccessLevel::control,
              bool confirm = false) {
        runToEnd(*executor_, store_->upsertViewer(viewer.record(access, confirm)));
    }

    // The viewer's requests are signed with this time, which follows the host's clock: after
    // advancing 5000 ms it is 1'700'000'005'000.
    std::int64_t now() const { return kWallStart + timers_.nowMs(); }

    // On return the host has answered as far as it can without a timer or a held call, so a test
    // may look at the transport right away.
    void deliver(const std::string& from, const PeerPayload& payload) {
        host_->receiveEnvelope(peerRecv(from, payload));
        executor_->runReady();
    }
    // Replaces the viewer's ephemeral key and session id, so an accept for an earlier request can
    // no longer be taken.
    void connect(ScriptedViewer& viewer, const std::string& sessionId,
                 std::optional<bool> takeover = std::nullopt) {
        deliver(viewer.id(), PeerPayload(viewer.request(sessionId, now(), takeover)));
    }
    void cancel(const ScriptedViewer& viewer, const std::string& sessionId) {
        deliver(viewer.id(),
                PeerPayload(ConnectCancelMessage{sessionId, std::nullopt, std::nullopt}));
    }
    // Copies of the recorded events of one type, in the order they came.
    template <class E>
    std::vector<E> eventsOf() const {
        std::vector<E> out;
        for (const auto& e : events_)
            if (const auto* v = std::get_if<E>(&e)) out.push_back(*v);
        return out;
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(describe(e));
        return out;
    }

    ScratchHome home_;
    // Loopback only unless a test gives the probe an environment of its own.
    bool loopbackOnly_ = true;
    LocalProbeEnvironment probeEnvironment_;
    RecordingSystemLog systemLog_;
    KXSessionDiagnostics diagnostics_;
    std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
    ManualTimers timers_{*executor_};
    // Declared before the transport, which copies its id, and before the viewers, which keep a
    // reference to it.
    DeviceIdentity hostIdentity_ = DeviceIdentity::generateSoftware();
    std::shared_ptr<HostTestTransport> transport_ =
        std::make_shared<HostTestTransport>(hostIdentity_.deviceId());
    std::shared_ptr<LocalPairedDeviceStore> store_ =
        std::make_shared<LocalPairedDeviceStore>(executor_, std::nullopt, 100);
    std::shared_ptr<FakeWebRTCEngineFactory> engines_ =
        std::make_shared<FakeWebRTCEngineFactory>(*executor_, timers_);
    std::shared_ptr<KXHostSessionController> host_;
    std::vector<HostSessionEvent> events_;
    ScriptedViewer alice_{"Alice", hostIdentity_};
    ScriptedViewer bob_{"Bob", hostIdentity_};
};

// Starts from a session that Alice has opened, for tests that exchange sealed messages and watch
// the path manager.
class HostPathTest : public HostControllerTest {
  public:
    // The order is fixed: the host must know Alice before she connects, and takeAccept creates the
    // channel that openSealed needs. Opening the first description here means a later openSealed
    // returns only what came after it.
    void start() {
        makeHost();
        pair(alice_);
        connect(alice_, sid(1));
        keys_ = alice_.takeAccept(*transport_);
        alice_.openSealed(*transport_);  // the host's first description
    }
    // Needs start() first, because sealing uses the channel made from the accept.
    void sealed(const SealedMessage& message) {
        deliver(alice_.id(), PeerPayload(alice_.seal(message)));
    }
    NetInfoBody description(std::int64_t attempt, std::uint16_t port) const {
        NetInfoBody body;
        body.attempt = attempt;
        body.lan = {{"127.0.0.1", port}};
        return body;
    }
    // Empties the socket and returns how many datagrams were waiting, so that a following count
    // starts from zero.
    std::size_t drain(BoundUDPSocket& socket) {
        std::size_t n = 0;
        while (socket.receive(2048)) ++n;
        return n;
    }
    // Needs an active session, as the pointer is used unchecked.
    std::vector<std::string> pathIds() const {
        std::vector<std::string> ids;
        for (const auto& m : host_->activeSessionForTesting()->pathManager->metrics())
            ids.push_back(m.pathId);
        return ids;
    }
    bool hasPath(const std::string& id) const {
        const auto all = pathIds();
        return std::find(all.begin(), all.end(), id) != all.end();
    }
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    BoundUDPSocket viewerSocket_{std::nullopt, false, std::string("127.0.0.1"), 0};
    SessionKeys keys_;  // Alice's, once start() ran
};

}  // namespace kx::test
