// Logs a fresh device in to a signaling server over "wss://" with the signaling client, checking
// the server's certificate against the authority given (and the system's store) and the host
// name, and prints what the login answer hands the device for its STUN probe:
//
//   kx-netlab-login --url wss://HOST:PORT/v1/ws --ca CA.pem
//   -> "auth.ok device=<id> reflectors=<id>@<host>:<port>,... publicStun=..."
//
// Exits 1 when the login fails (the reason on stderr), 2 on bad arguments.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "KXSession/WebSocketSignalingClient.hpp"
#include "KXSession/tests/SignalingTestSupport.hpp"
#include "crypto/DeviceIdentity.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: kx-netlab-login --url wss://HOST:PORT/PATH --ca CA.pem\n");
    return 2;
}

std::string listed(const std::vector<kx::EndpointDescriptor>& list) {
    std::string out;
    for (const auto& d : list)
        out += (out.empty() ? "" : ",") + d.id + "@" + d.host + ":" + std::to_string(d.port);
    return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url, caPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--url")
            url = argv[i + 1];
        else if (option == "--ca")
            caPath = argv[i + 1];
        else
            return usage();
    }
    if (argc % 2 == 0 || url.empty() || caPath.empty()) return usage();
    std::ifstream caFile(caPath, std::ios::binary);
    if (!caFile) {
        std::fprintf(stderr, "kx-netlab-login: cannot read %s\n", caPath.c_str());
        return 2;
    }
    const std::string ca(std::istreambuf_iterator<char>(caFile), {});

    auto executor = std::make_shared<kx::SerialExecutor>("com.vantorix.lab-login");
    kx::TimerService timers;
    int status = 0;
    try {
        kx::WebSocketSignalingClient::Settings settings{
            url, kx::DeviceRole::viewer, kx::DevicePlatform::macos, "0.0.0", "lab", ca};
        auto client = std::make_shared<kx::WebSocketSignalingClient>(
            executor, timers, settings, kx::DeviceIdentity::generateSoftware(),
            kx::systemWallClock(), kx::systemSteadyClock());
        try {
            const kx::AuthOkBody ok = kx::test::blockOn(*executor, client->connect());
            std::printf("auth.ok device=%s reflectors=%s publicStun=%s\n", ok.deviceId.c_str(),
                        listed(ok.reflectors).c_str(), listed(ok.publicStun).c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kx-netlab-login: login failed: %s\n", e.what());
            status = 1;
        }
        kx::test::blockOn(*executor, client->disconnect(false));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx-netlab-login: %s\n", e.what());
        status = 1;
    }
    return status;
}
