// kx-pair-viewer: a viewer for test runs of VantorixHostHeadless. Logs in to the signaling
// server with a fresh identity and a memory-only store, waits for the host's invite link in a
// file, pairs by it and prints its safety number and the host record it stored.
//
//   kx-pair-viewer --server URL --invite-file FILE [--wait-seconds N]
//
// Exits 1 when the pairing fails, 2 on bad arguments.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/ViewerPairingCoordinator.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"

namespace {

using namespace kx;

[[noreturn]] void usage() {
    std::cerr << "usage: kx-pair-viewer --server URL --invite-file FILE [--wait-seconds N]\n";
    std::exit(2);
}

Task<> route(std::weak_ptr<ViewerPairingCoordinator> weak, WSEnvelope envelope) {
    if (auto coordinator = weak.lock()) co_await coordinator->handleEnvelope(std::move(envelope));
}

// The invite link, once the host has written it; empty when it does not come in time.
std::string waitForInvite(const std::filesystem::path& file, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file, std::ios::binary);
        std::string link(std::istreambuf_iterator<char>(in), {});
        if (!link.empty()) return link;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::string server;
    std::filesystem::path inviteFile;
    int waitSeconds = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--server")
            server = argv[i + 1];
        else if (option == "--invite-file")
            inviteFile = argv[i + 1];
        else if (option == "--wait-seconds")
            waitSeconds = std::atoi(argv[i + 1]);
        else
            usage();
    }
    if (argc % 2 == 0 || server.empty() || inviteFile.empty() || waitSeconds <= 0) usage();

    // The timers outlive the executor: jobs still queued there may cancel a timer.
    TimerService timers;
    auto executor = std::make_shared<SerialExecutor>("com.vantorix.pair-viewer");
    int status = 0;
    try {
        const DeviceIdentity identity = DeviceIdentity::generateSoftware();
        auto client = std::make_shared<WebSocketSignalingClient>(
            executor, timers,
            WebSocketSignalingClient::Settings{server, DeviceRole::viewer, DevicePlatform::macos,
                                               "0.1.0", "test", ""},
            identity, systemWallClock(), systemSteadyClock());
        auto store = std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
        auto viewer = std::make_shared<ViewerPairingCoordinator>(executor, identity, client, store,
                                                                 server, "Test Viewer", "Linux");
        kx::testing::blockingWait(
            *executor, client->setMessageHandler(
                           [executor, weak = std::weak_ptr(viewer)](const WSEnvelope& envelope) {
                               spawnCatching(*executor, route(weak, envelope), "viewer envelope");
                           }));
        kx::testing::blockingWait(*executor, client->connect());
        std::cout << "viewer " << identity.deviceId() << " logged in" << std::endl;
        const std::string link = waitForInvite(inviteFile, waitSeconds);
        if (link.empty()) throw std::runtime_error("no invite link in time");
        const PendingViewerPairingConfirmation pending =
            kx::testing::blockingWait(*executor, viewer->startQRPairing(link));
        std::cout << "viewer safety number: " << pending.sasCode << std::endl;
        const PairedHostRecord host =
            kx::testing::blockingWait(*executor, viewer->awaitHostConfirmAndFinish());
        std::cout << "viewer stored host: " << KXJSONCoding::encode(host) << std::endl;
        kx::testing::blockingWait(*executor, client->disconnect(false));
        // Runs what the disconnect queued (the heartbeat's end) before anything is released.
        kx::testing::blockingWait(*executor, []() -> Task<> { co_return; }());
    } catch (const std::exception& error) {
        std::cout << "pairing failed: " << error.what() << std::endl;
        status = 1;
    }
    return status;
}
