// kx-pairing-demo: a host and a viewer, each with its own identity and paired-device store in a
// temporary folder, pair through an in-process signaling bus, once by the QR link and once by
// the 6-digit code. Prints both sides' safety numbers and the records each side stored, never
// the invite's code, link or secret, nor any private key. Exits 1 when a pairing fails or the
// safety numbers differ. --keep leaves the temporary folder in place.

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/LoopbackSignalingTransport.hpp"
#include "KXSession/ViewerPairingCoordinator.hpp"
#include "crypto/FileDeviceKeyStorage.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/ManualExecutor.hpp"

namespace {

using namespace kx;
namespace fs = std::filesystem;

// A call left running on the executor; every step of the demo runs until the executor idles.
template <class T>
struct Call {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <class T>
Task<> runInto(Task<T> task, std::shared_ptr<Call<T>> call) {
    try {
        call->value.emplace(co_await std::move(task));
    } catch (...) {
        call->error = std::current_exception();
    }
    call->done = true;
}

template <class T>
std::shared_ptr<Call<T>> start(ManualExecutor& executor, Task<T> task) {
    auto call = std::make_shared<Call<T>>();
    spawn(executor, runInto(std::move(task), call));
    executor.runReady();
    return call;
}

template <class T>
T result(const std::shared_ptr<Call<T>>& call, std::string_view what) {
    if (call->error) std::rethrow_exception(call->error);
    if (!call->done) throw std::runtime_error(std::string(what) + " did not finish");
    return std::move(*call->value);
}

struct Side {
    DeviceIdentity identity;
    std::shared_ptr<LoopbackSignalingTransport> transport;
    std::shared_ptr<LocalPairedDeviceStore> store;
};

Side makeSide(const std::shared_ptr<ManualExecutor>& executor,
              const std::shared_ptr<InMemorySignalingBus>& bus, const fs::path& folder,
              const std::string& storeName) {
    fs::create_directories(folder);
    FileDeviceKeyStorage keys(folder / "identity.json");
    DeviceIdentity identity =
        DeviceIdentity::loadOrCreate(keys, "device", DeviceKeyPreference::softwareOnly);
    auto transport = std::make_shared<LoopbackSignalingTransport>(
        executor, identity.deviceId(), bus, systemWallClock(), systemWallClock(),
        systemSteadyClock());
    auto store = std::make_shared<LocalPairedDeviceStore>(executor, folder / storeName, 100);
    return {identity, transport, store};
}

template <class Coordinator>
Task<bool> installRoute(SignalingTransport* transport, ManualExecutor* executor,
                        std::weak_ptr<Coordinator> coordinator) {
    co_await transport->setMessageHandler([executor, coordinator](const WSEnvelope& envelope) {
        if (auto alive = coordinator.lock()) spawn(*executor, alive->handleEnvelope(envelope));
    });
    co_return true;
}

// Every envelope of the transport goes to the coordinator, as the applications route them.
template <class Coordinator>
void routeTo(ManualExecutor& executor, SignalingTransport& transport,
             const std::shared_ptr<Coordinator>& coordinator) {
    result(start(executor, installRoute<Coordinator>(&transport, &executor, coordinator)),
           "routing");
}

// One pairing; true when both sides show the same safety number and both stored the other.
bool pair(ManualExecutor& executor, HostPairingCoordinator& host, ViewerPairingCoordinator& viewer,
          const Side& hostSide, const Side& viewerSide, PairingMode mode,
          std::vector<PendingHostPairingConfirmation>& hostSees) {
    const char* name = mode == PairingMode::qr ? "qr" : "code";
    hostSees.clear();
    ActivePairingInvite invite = result(start(executor, host.openInvite(120)), "openInvite");
    std::cout << "[" << name << "] host opened an invite valid for 120 s; the viewer "
              << (mode == PairingMode::qr ? "reads the QR link" : "types the 6-digit code")
              << " (not shown)\n";
    PendingViewerPairingConfirmation viewerSees =
        result(start(executor, mode == PairingMode::qr ? viewer.startQRPairing(invite.qrURI)
                                                       : viewer.startCodePairing(invite.code)),
               "the viewer's start");
    if (hostSees.size() != 1) throw std::runtime_error("the host was not asked to confirm");
    std::cout << "[" << name << "] host safety number:   " << hostSees[0].sasCode << "\n"
              << "[" << name << "] viewer safety number: " << viewerSees.sasCode << "\n";
    const bool match = hostSees[0].sasCode == viewerSees.sasCode;
    if (!match) {
        std::cout << "[" << name << "] safety numbers differ\n";
        return false;
    }
    std::cout << "safety numbers match (" << name << "): " << viewerSees.sasCode << "\n";

    auto finishing = start(executor, viewer.awaitHostConfirmAndFinish());
    auto approving = start(executor, host.approvePending(AccessLevel::control, true));
    PairedViewerRecord storedViewer = result(approving, "approvePending");
    PairedHostRecord storedHost = result(finishing, "awaitHostConfirmAndFinish");
    std::cout << "[" << name << "] host stored viewer: " << KXJSONCoding::encode(storedViewer)
              << "\n"
              << "[" << name << "] viewer stored host: " << KXJSONCoding::encode(storedHost)
              << "\n";
    return storedViewer.deviceId == viewerSide.identity.deviceId() &&
           storedHost.deviceId == hostSide.identity.deviceId();
}

int runDemo(const fs::path& root) {
    auto executor = std::make_shared<ManualExecutor>();
    auto bus = std::make_shared<InMemorySignalingBus>(executor);
    Side hostSide = makeSide(executor, bus, root / "host", "host-store.json");
    Side viewerSide = makeSide(executor, bus, root / "viewer", "viewer-store.json");
    std::cout << "host   " << hostSide.identity.deviceId() << "\n"
              << "viewer " << viewerSide.identity.deviceId() << "\n"
              << "identities and stores in " << root.string()
              << " (removed at the end; --keep keeps them)\n";

    auto host =
        std::make_shared<HostPairingCoordinator>(executor, hostSide.identity, hostSide.transport,
                                                 hostSide.store, "127.0.0.1", "Office Mac", "Mac");
    auto viewer = std::make_shared<ViewerPairingCoordinator>(
        executor, viewerSide.identity, viewerSide.transport, viewerSide.store, "ws://127.0.0.1/ws",
        "Laptop", "MacBook Air");
    std::vector<PendingHostPairingConfirmation> hostSees;
    host->setCallbacks(
        [&hostSees](const PendingHostPairingConfirmation& pending) { hostSees.push_back(pending); },
        {});
    routeTo(*executor, *hostSide.transport, host);
    routeTo(*executor, *viewerSide.transport, viewer);

    bool ok = true;
    for (PairingMode mode : {PairingMode::qr, PairingMode::code})
        ok = pair(*executor, *host, *viewer, hostSide, viewerSide, mode, hostSees) && ok;

    for (const auto& entry : result(start(*executor, hostSide.store->recentLogs()), "log"))
        std::cout << "host log: " << entry.summary << " " << entry.deviceId.value_or("") << " "
                  << entry.deviceName.value_or("") << "\n";
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::string_view(argv[1]) == "--keep";
    std::string pattern = (fs::temp_directory_path() / "kx-pairing-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "kx-pairing-demo: cannot create a temporary folder\n";
        return 2;
    }
    const fs::path root = pattern;
    int status = 1;
    try {
        status = runDemo(root);
    } catch (const std::exception& e) {
        std::cout << "pairing failed: " << e.what() << "\n";
    }
    if (!keep) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return status;
}
