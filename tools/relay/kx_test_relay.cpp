// kx-test-relay: the test relay as a program, for tests that run it as a child and for local
// end-to-end runs. Listens on a loopback or NAT-lab address, prints where and which key file
// it uses, prints each allocation's counters on SIGUSR1 and, once it has handled what was queued,
// when it ends (SIGINT or SIGTERM).
//
//   kx-test-relay [--bind ADDR:PORT] [--key-file FILE]
//
// The key file holds the relay key as hex text (at least 32 bytes; `openssl rand -hex 32`), the
// same key the signaling side mints its tokens with. A named file that does not exist yet is
// created with a fresh random key (mode 0600); without --key-file the fresh key goes into a
// private temporary folder. The key itself never appears on a command line or in the output.

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/relay/RelayProgramOptions.hpp"
#include "tools/relay/TestRelay.hpp"

namespace {

constexpr const char* kProgram = "kx-test-relay";

[[noreturn]] void fail(const std::string& message) {
    std::cerr << kProgram << ": " << message << "\n";
    std::exit(2);
}

constexpr const char* kUsage =
    "usage: kx-test-relay [--bind ADDR:PORT] [--key-file FILE]\n"
    "  --bind ADDR:PORT   where to listen: a loopback or NAT-lab address (default 127.0.0.1:0)\n"
    "  --key-file FILE    the relay key as hex text; created with a fresh key when missing\n"
    "                     (default: a fresh key in a private temporary folder)\n";

std::string privateKeyPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = std::string(runtime && *runtime ? runtime : "/tmp") + "/kx-relay-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) fail("cannot create a private folder");
    return folder + "/relay.key";
}

std::string text(const kx::UDPPeerAddress& address) {
    return address.isIPv6 ? "[" + address.ip + "]:" + std::to_string(address.port)
                          : address.ip + ":" + std::to_string(address.port);
}

std::string text(const kx::test::TestRelay::Traffic& traffic) {
    return std::to_string(traffic.packets) + " packets " + std::to_string(traffic.bytes) + " bytes";
}

void printStats(const kx::test::TestRelay& relay) {
    const auto stats = relay.stats();
    std::ostringstream out;
    out << kProgram << ": binds accepted " << stats.bindsAccepted << ", rejected "
        << stats.bindsRejected << "; unknown allocation " << text(stats.unknownAllocation)
        << "; malformed " << text(stats.malformed) << "\n";
    for (const auto& [id, allocation] : stats.allocations) {
        out << "allocation " << id << ": viewer "
            << (allocation.viewer ? text(*allocation.viewer) : "unbound") << ", host "
            << (allocation.host ? text(*allocation.host) : "unbound") << "; from viewer "
            << text(allocation.fromViewer) << "; from host " << text(allocation.fromHost)
            << "; strangers " << text(allocation.strangers) << "; undelivered "
            << text(allocation.undelivered) << "; remaining " << allocation.remaining() << "\n";
    }
    std::cout << out.str() << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    kx::test::TestRelay::Options options;
    std::optional<std::string> keyFile;
    const auto usageExit = kx::test::readCommandLine(
        kProgram, kUsage, argc, argv, {"--bind", "--key-file"},
        [&](const kx::test::FlagValues& values) {
            for (const auto& [flag, value] : values) {
                if (flag == "--key-file") {
                    keyFile = value;
                    continue;
                }
                try {
                    std::tie(options.bindAddress, options.port) = kx::test::parseHostPort(value);
                } catch (const std::invalid_argument& e) {
                    throw kx::test::UsageError("--bind needs ADDR:PORT (" + std::string(e.what()) +
                                               ")");
                }
            }
        });
    if (usageExit) return *usageExit;
    const std::string keyPath = keyFile.value_or(privateKeyPath());
    try {
        options.key = kx::test::loadRelayKeyFile(keyPath, true);
    } catch (const std::exception& e) {
        fail(e.what());
    }

    // Signals are taken by sigwait below, so every thread started from here blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::optional<kx::test::TestRelay> relay;
    try {
        relay.emplace(std::move(options));
    } catch (const std::exception& e) {
        fail(e.what());
    }
    std::cout << kProgram << ": listening on " << text(relay->address()) << "\n"
              << kProgram << ": key file " << keyPath << std::endl;
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1) relay->stop();  // the final counts include what was queued
        printStats(*relay);
        if (signal != SIGUSR1) break;
    }
    return 0;
}
