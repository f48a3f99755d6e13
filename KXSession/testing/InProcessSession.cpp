/*
 * Builds the two ends of an in-process session and wires them together. A caller makes one bus
 * transport per device, hands each to its controller, and then runs linkControllers, which joins
 * the devices on the bus, routes incoming envelopes to the controllers and lastly makes the host
 * read its store. The viewer's record has to be in that store before this last step. Both
 * controllers take their executor, timers, clocks and engine factory from the same parts, so one
 * set of clocks drives the whole session.
 */
#include "KXSession/testing/InProcessSession.hpp"

#include <string>
#include <utility>

namespace kx::test {

// The id and the public key come from the same identity, so the host can check what this viewer
// signs. The private key stays with the identity.
PairedViewerRecord pairedViewerRecord(const DeviceIdentity& viewer) {
    PairedViewerRecord record;
    record.deviceId = viewer.deviceId();
    record.name = "Laptop";
    record.publicKeyX963 = Base64Data{viewer.publicKeyX963()};
    record.access = AccessLevel::control;
    record.confirmEachTime = false;
    return record;
}

PairedHostRecord pairedHostRecord(const DeviceIdentity& host) {
    PairedHostRecord record;
    record.deviceId = host.deviceId();
    record.name = "Desk";
    record.publicKeyX963 = Base64Data{host.publicKeyX963()};
    record.confirmEachTime = false;
    return record;
}

// The shared pointers are taken by value because this is a coroutine: its frame then keeps both
// controllers and transports alive across the waits, even if the caller lets go of them.
Task<> linkControllers(std::shared_ptr<InMemorySignalingBus> bus,
                       std::shared_ptr<KXHostSessionController> host,
                       std::shared_ptr<SignalingTransport> hostTransport,
                       std::shared_ptr<KXViewerSessionController> viewer,
                       std::shared_ptr<SignalingTransport> viewerTransport) {
    co_await bus->link(host->deviceId(), viewer->deviceId());
    // A controller is given its transport, and the transport is given this handler. A strong
    // pointer in the handler could close that ring and keep both from being destroyed.
    std::weak_ptr<KXHostSessionController> weakHost = host;
    std::weak_ptr<KXViewerSessionController> weakViewer = viewer;
    co_await hostTransport->setMessageHandler([weakHost](const WSEnvelope& e) {
        if (auto alive = weakHost.lock()) alive->receiveEnvelope(e);
    });
    co_await viewerTransport->setMessageHandler([weakViewer](const WSEnvelope& e) {
        if (auto alive = weakViewer.lock()) alive->receiveEnvelope(e);
    });
    // Comes last, so the bus link and both handlers are in place by the time the host acts on its
    // list of paired devices.
    co_await host->reloadPairedDevices();
}

std::shared_ptr<LoopbackSignalingTransport> busTransport(
    const InProcessSessionParts& parts, const DeviceIdentity& identity,
    std::shared_ptr<InMemorySignalingBus> bus) {
    // The same wall clock is passed for both wall-time parameters, so the two cannot drift apart.
    return std::make_shared<LoopbackSignalingTransport>(parts.executor, identity.deviceId(),
                                                        std::move(bus), parts.wallNowMs,
                                                        parts.wallNowMs, parts.monotonicNowMs);
}

// The timers are passed on as a plain pointer: they stay the caller's, must be set in the parts
// (the default is null) and must outlive the controller.
std::shared_ptr<KXHostSessionController> makeLoopbackHost(
    const InProcessSessionParts& parts, const DeviceIdentity& identity,
    std::shared_ptr<SignalingTransport> transport, std::shared_ptr<LocalPairedDeviceStore> store) {
    KXHostSessionController::Config config;
    config.loopbackOnlyForTesting = true;
    config.pathManagerThreads = false;
    return KXHostSessionController::make(parts.executor, config,
                                         KXHostSessionController::Dependencies{
                                             .identity = identity,
                                             .transport = std::move(transport),
                                             .store = std::move(store),
                                             .timers = parts.timers,
                                             .wallNowMs = parts.wallNowMs,
                                             .monotonicNowMs = parts.monotonicNowMs,
                                             .engineFactory = parts.engines,
                                         });
}

// Mirrors the host's set-up, except that the viewer controller is given no store.
std::shared_ptr<KXViewerSessionController> makeLoopbackViewer(
    const InProcessSessionParts& parts, const DeviceIdentity& identity,
    std::shared_ptr<SignalingTransport> transport) {
    KXViewerSessionController::Config config;
    config.loopbackOnlyForTesting = true;
    config.pathManagerThreads = false;
    return KXViewerSessionController::make(parts.executor, config,
                                           KXViewerSessionController::Dependencies{
                                               .identity = identity,
                                               .transport = std::move(transport),
                                               .timers = parts.timers,
                                               .wallClockNowMs = parts.wallNowMs,
                                               .monotonicNowMs = parts.monotonicNowMs,
                                               .engineFactory = parts.engines,
                                           });
}

}  // namespace kx::test
