/*
 * Runs one viewer controller on a manual executor and clock, so that a test decides when queued
 * work and timers proceed. What the controller sends goes over the bus to the scripted host, which
 * records and decodes it; the test then has the host build an answer and hands that straight to
 * the controller. Events pile up in one list, which the query helpers filter by type. A connect
 * request must reach the host before it can answer, and an accept must be built before sealed
 * messages can be read or made.
 */
#pragma once
// The viewer controller's test fixture: the controller against a scripted host over the
// in-process bus. The host speaks the real handshake (signed accept and reject) and opens what
// arrives with its own sealed channel; the engine is the fake, whose events come from its own
// thread. Subclasses adjust the configuration and dependencies before the controller is made.

#include <dirent.h>
#include <gtest/gtest.h>

#include "KXMedia/FakeWebRTCEngine.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "crypto/EphemeralKeyPair.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

using Case = ViewerSessionPhase::Case;

// The count includes the entries for the directory itself, its parent and the descriptor opened
// for the listing, so 5 open descriptors read as 8. The surplus is the same each time, which is
// why comparing two counts works. Where the directory cannot be opened the result is 0.
[[maybe_unused]] std::size_t openDescriptorCount() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++n;
        ::closedir(dir);
    }
    return n;
}

// The host side: what it received over the bus, and the answers it makes.
struct ScriptedHost {
    DeviceIdentity identity = DeviceIdentity::generateSoftware();
    std::vector<WSEnvelope> received;
    // Holds the latest connect request. Both accept and reject read it without a check, so a
    // request must have arrived before either is called.
    std::optional<ConnectRequestMessage> request;
    // Empty until accept has derived the keys.
    std::optional<SealedChannel> channel;
    // Each opened message is kept with the sequence number of the envelope that carried it, in
    // order of arrival.
    std::vector<std::pair<std::uint64_t, SealedMessage>> opened;
    std::optional<SessionKeys> sessionKeys;

    const std::string& id() const { return identity.deviceId(); }
    // Decodes afresh from the recorded envelopes on each call; envelopes that carry no peer
    // payload are skipped.
    std::vector<PeerPayload> payloads() const {
        std::vector<PeerPayload> out;
        for (const auto& envelope : received)
            if (const auto* recv = envelope.message.get<WSMessageBody::Case::peerRecv>())
                out.push_back(KXJSONCoding::fromJSONValue<PeerPayload>(recv->payload));
        return out;
    }
    std::vector<std::string> cancels() const {
        std::vector<std::string> ids;
        for (const auto& payload : payloads())
            if (const auto* cancel = payload.get<ConnectCancelMessage>())
                ids.push_back(cancel->sessionId);
        return ids;
    }
    // Every envelope is recorded before it is decoded. A sealed message that arrives while there
    // is no channel therefore stays in the record but does not appear among the opened ones.
    void receive(const WSEnvelope& envelope) {
        received.push_back(envelope);
        const auto* recv = envelope.message.get<WSMessageBody::Case::peerRecv>();
        if (!recv) return;
        auto payload = KXJSONCoding::fromJSONValue<PeerPayload>(recv->payload);
        if (const auto* r = payload.get<ConnectRequestMessage>()) request = *r;
        if (const auto* sealed = payload.get<SealedEnvelope>(); sealed && channel)
            opened.emplace_back(sealed->seq, channel->open(*sealed));
    }
    std::vector<SealedMessage::Kind> openedKinds() const {
        std::vector<SealedMessage::Kind> kinds;
        for (const auto& [seq, message] : opened) kinds.push_back(message.kind());
        return kinds;
    }
    // Makes a fresh key pair, derives the session keys from the viewer's public key in the stored
    // request, and sets up the host's channel before returning the signed answer, so that the
    // viewer's first sealed message can be opened at once. The same grants go into the key
    // derivation and the answer; with different ones the two would not belong together. A second
    // call replaces the channel and the keys.
    PeerPayload accept(const std::string& viewerId, SessionGrants grants, std::int64_t nowMs) {
        EphemeralKeyPair key;
        const auto ePubV = Base64URL::decode(request->ePubV);
        const SessionKeys keys = key.deriveSessionKeys(ePubV, request->sessionId, viewerId, id(),
                                                       ePubV, key.publicKeyBytes(), grants);
        channel.emplace(request->sessionId, DeviceRole::host, id(), viewerId, keys);
        sessionKeys = keys;
        return PeerPayload(SessionHandshakeCrypto::makeConnectAccept(
            identity, request->sessionId, viewerId, ePubV, key.publicKeyBytes(), grants, nowMs));
    }
    // Signs a refusal for the stored request. No keys are derived, and an existing channel is left
    // as it is.
    PeerPayload reject(const std::string& viewerId, SessionEndReason reason,
                       std::optional<std::string> name = std::nullopt) {
        return PeerPayload(SessionHandshakeCrypto::makeConnectReject(
            identity, request->sessionId, viewerId, reason, 0, std::move(name)));
    }
    // Needs an earlier accept, because the channel does not exist before it.
    PeerPayload sealed(const SealedMessage& message) { return PeerPayload(channel->seal(message)); }
};

// Wraps a payload as the server would deliver it, with the sender's device id beside the payload.
[[maybe_unused]] WSEnvelope recvFrom(const std::string& from, const PeerPayload& payload) {
    return WSEnvelope{1, "s", std::nullopt, 0,
                      PeerRecvBody{from, KXJSONCoding::toJSONValue(payload)}};
}

// The third field names the request that the error answers; without a value the error belongs to
// no particular request.
[[maybe_unused]] WSEnvelope serverError(ProtocolErrorCode code, std::optional<std::string> re) {
    return WSEnvelope{1, "e", std::move(re), 0, WSErrorBody{code, "x", std::nullopt}};
}

const SessionGrants controlGrants{AccessLevel::control, true, true, true};

class ViewerControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before the bus, transport, engines and controller are made, so that a descriptor
        // they leave open shows up as a difference at the end.
        baselineDescriptors = openDescriptorCount();
        bus = std::make_shared<InMemorySignalingBus>(executor, timers.wallClock(1'000'000));
        transport = std::make_shared<LoopbackSignalingTransport>(
            executor, viewerIdentity.deviceId(), bus, timers.wallClock(1'000'000),
            timers.wallClock(1'000'000), timers.steadyClock());
        engines = std::make_shared<FakeWebRTCEngineFactory>(*executor, timers);
        KXViewerSessionController::Config config;
        config.loopbackOnlyForTesting = true;
        // Without threads of its own the path manager cannot act behind the test's back.
        config.pathManagerThreads = false;
        config.appVersion = "1.0";
        KXViewerSessionController::Dependencies deps{
            .identity = viewerIdentity,
            .transport = transport,
            .timers = &timers,
            .wallClockNowMs = timers.wallClock(1'000'000),
            .monotonicNowMs = timers.steadyClock(),
            .engineFactory = engines,
        };
        deps.diagnostics = &diagnostics();
        // Comes after all the defaults, diagnostics included, so that whatever a subclass sets
        // wins.
        adjust(config, deps);
        viewer = KXViewerSessionController::make(executor, config, std::move(deps));
        viewer->setEventHandler([this](const ViewerSessionEvent& e) { events.push_back(e); });
        // The transport keeps its message handler and outlives the controller in TearDown. A
        // strong pointer in the handler would keep the controller alive after the reset, and with
        // it any descriptors it holds.
        std::weak_ptr<KXViewerSessionController> weak = viewer;
        // Registering and linking are queued here and carried out by the run below, so the host
        // can be reached before a test starts its first connect.
        spawn(*executor,
              bus->registerDevice(host.id(), [this](const WSEnvelope& e) { host.receive(e); }));
        spawn(*executor, bus->link(host.id(), viewerIdentity.deviceId()));
        spawn(*executor, transport->setMessageHandler([weak](const WSEnvelope& e) {
            if (auto alive = weak.lock()) alive->receiveEnvelope(e);
        }));
        run();
        record.deviceId = host.id();
        record.name = "Desk";
        // The record carries the scripted host's real key, the one that belongs to the signatures
        // on its answers.
        record.publicKeyX963 = Base64Data{host.identity.publicKeyX963()};
        record.confirmEachTime = false;
    }
    void TearDown() override {
        // As the application does on quit: a pending connect is cancelled first.
        if (viewer && viewer->pendingSessionIdForTesting()) runTask(viewer->cancel());
        // The controller is released before the engine factory, with a run after each, so that
        // queued clean-up finishes before the descriptors are counted.
        viewer.reset();
        run();
        engines.reset();
        run();
        EXPECT_EQ(openDescriptorCount(), baselineDescriptors);
    }
    // Waits for work off the executor (a probe's blocking part) to come back.
    virtual void settle() {}
    // Changes the controller's configuration and dependencies before it is made.
    virtual void adjust(KXViewerSessionController::Config&,
                        KXViewerSessionController::Dependencies&) {}
    static KXSessionDiagnostics& diagnostics() { return KXSessionDiagnostics::shared(); }
    // A second controller with this configuration, on the fixture's transport and timers.
    std::shared_ptr<KXViewerSessionController> controllerWith(
        const KXViewerSessionController::Config& config) {
        // The clocks and diagnostics are left at their defaults here, and adjust is not applied.
        // Incoming envelopes still go to the fixture's own controller, and events of this one do
        // not reach the events list unless the test sets a handler.
        return KXViewerSessionController::make(
            executor, config,
            KXViewerSessionController::Dependencies{.identity = viewerIdentity,
                                                    .transport = transport,
                                                    .timers = &timers,
                                                    .engineFactory = engines});
    }

    // Alternates between engine events and executor tasks, because each can cause the other, and
    // ends once a round runs no task or after 20 rounds. The null check is for TearDown, which
    // calls this after dropping the factory.
    void run() {
        for (int i = 0; i < 20; ++i) {
            if (engines)
                for (auto& engine : engines->engines()) engine->drainEvents();
            if (executor->runReady() == 0) break;
        }
    }
    void advance(std::int64_t ms) {
        timers.advanceBy(ms);
        run();
    }
    // Returns with the attempt still under way. The relay choices are read from the members at
    // this point, so a test must change them before the call.
    void startConnect(double timeout = 35) {
        spawnCatching(*executor,
                      viewer->connect(record, ConnectPurpose::session, relayPolicy,
                                      preferRelayFirst, false, timeout),
                      "test connect");
        run();
    }
    // Goes directly into the controller instead of over the bus, so the answer needs no link and
    // arrives in a known order.
    void fromHost(const PeerPayload& payload) {
        viewer->receiveEnvelope(recvFrom(host.id(), payload));
        run();
    }
    // The order is fixed: the request has to have reached the host before accept can use it, and
    // settle lets a subclass wait for work off the executor before the session is checked. A
    // failed assertion leaves this helper but not the calling test.
    void connectAndAccept(SessionGrants grants = controlGrants) {
        startConnect();
        fromHost(host.accept(viewerIdentity.deviceId(), grants, timers.nowMs()));
        settle();
        ASSERT_TRUE(viewer->activeSessionId());
    }
    std::shared_ptr<FakeWebRTCEngine> engine() { return engines->latest(DeviceRole::viewer); }
    template <class E>
    std::vector<E> eventsOf() const {
        std::vector<E> out;
        for (const auto& e : events)
            if (const auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }
    // Reduces the phase events to their bare cases, in order, so that a test can compare a whole
    // sequence.
    std::vector<Case> phases() const {
        std::vector<Case> out;
        for (const auto& p : eventsOf<viewerevent::Phase>()) out.push_back(p.phase.value);
        return out;
    }
    // Reads the newest viewer engine, so one must have been created. The bytes become strings for
    // easy comparison.
    std::vector<std::string> sentOn(const std::string& label) {
        std::vector<std::string> out;
        for (const auto& m : engine()->sentMessages())
            if (m.label == label) out.emplace_back(m.bytes.begin(), m.bytes.end());
        return out;
    }
    Task<> await(Task<> task) { co_await std::move(task); }
    // Runs what is ready now; a task that waits for the clock or for a message is still unfinished
    // on return.
    void runTask(Task<> task) {
        spawn(*executor, std::move(task));
        run();
    }

    std::size_t baselineDescriptors = 0;
    RelayUserPolicy relayPolicy = RelayUserPolicy::ask;
    bool preferRelayFirst = false;
    // Declared before the timers, which keep a reference to it.
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualTimers timers{*executor};
    DeviceIdentity viewerIdentity = DeviceIdentity::generateSoftware();
    ScriptedHost host;
    PairedHostRecord record;
    std::shared_ptr<InMemorySignalingBus> bus;
    std::shared_ptr<LoopbackSignalingTransport> transport;
    std::shared_ptr<FakeWebRTCEngineFactory> engines;
    std::shared_ptr<KXViewerSessionController> viewer;
    std::vector<ViewerSessionEvent> events;
};

}  // namespace
}  // namespace kx
