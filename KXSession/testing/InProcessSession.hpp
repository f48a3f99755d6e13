#pragma once
// The set-up that tests and test programs share for a host and a viewer session controller in
// one process, linked by the in-process signaling bus: the paired records of both sides, the
// link on the bus with each side's messages routed to its controller, and controllers made for
// loopback paths with path managers that the caller steps.

#include <memory>

#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "KXSession/PairedViewerRecord.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "runtime/Clock.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx::test {

// The host's record of the viewer "Laptop": control, no confirmation each time.
PairedViewerRecord pairedViewerRecord(const DeviceIdentity& viewer);
// The viewer's record of the host "Desk", no confirmation each time.
PairedHostRecord pairedHostRecord(const DeviceIdentity& host);

// Links both devices on the bus, hands each transport's messages to its controller (held
// weakly: a message after the controller is gone is dropped) and has the host load its paired
// devices. The host's store holds the viewer's record already.
Task<> linkControllers(std::shared_ptr<InMemorySignalingBus> bus,
                       std::shared_ptr<KXHostSessionController> host,
                       std::shared_ptr<SignalingTransport> hostTransport,
                       std::shared_ptr<KXViewerSessionController> viewer,
                       std::shared_ptr<SignalingTransport> viewerTransport);

// What the controllers of an in-process session run on.
struct InProcessSessionParts {
    std::shared_ptr<Executor> executor;
    Timers* timers = nullptr;
    WallClock wallNowMs;
    SteadyClock monotonicNowMs;
    std::shared_ptr<WebRTCEngineFactory> engines;
};

// A device's connection to the bus on the parts' executor and clocks.
std::shared_ptr<LoopbackSignalingTransport> busTransport(const InProcessSessionParts& parts,
                                                         const DeviceIdentity& identity,
                                                         std::shared_ptr<InMemorySignalingBus> bus);

// Controllers whose paths stay on loopback and whose path managers run no threads: the caller
// steps them (runPass) on the manual clock.
std::shared_ptr<KXHostSessionController> makeLoopbackHost(
    const InProcessSessionParts& parts, const DeviceIdentity& identity,
    std::shared_ptr<SignalingTransport> transport, std::shared_ptr<LocalPairedDeviceStore> store);
std::shared_ptr<KXViewerSessionController> makeLoopbackViewer(
    const InProcessSessionParts& parts, const DeviceIdentity& identity,
    std::shared_ptr<SignalingTransport> transport);

}  // namespace kx::test
