// kx-signaling-server: the test signaling server as a program, for local end-to-end runs.
// Listens on 127.0.0.1 only and prints its URL; ends on SIGINT or SIGTERM.
//
//   kx-signaling-server [--port N] [--cert server.pem --key server-key.pem]

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "KXSession/InMemorySignalingBus.hpp"
#include "runtime/SerialExecutor.hpp"
#include "tools/signaling/TestSignalingServer.hpp"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "kx-signaling-server: cannot read " << path << "\n";
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

[[noreturn]] void usage() {
    std::cerr << "usage: kx-signaling-server [--port N] [--cert FILE --key FILE]\n";
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    kx::test::TestSignalingServer::Options options;
    std::string certificate, key;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        std::string value = argv[++i];
        if (arg == "--port")
            options.port = static_cast<std::uint16_t>(std::stoul(value));
        else if (arg == "--cert")
            certificate = value;
        else if (arg == "--key")
            key = value;
        else
            usage();
    }
    if (certificate.empty() != key.empty()) usage();
    if (!certificate.empty()) options.tls = {readFile(certificate), readFile(key)};

    // Signals are taken by sigwait below, so every thread started from here blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto busExecutor = std::make_shared<kx::SerialExecutor>("com.vantorix.signaling-bus");
    auto bus = std::make_shared<kx::InMemorySignalingBus>(busExecutor);
    {
        kx::test::TestSignalingServer server(bus, options);
        std::cout << server.url() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
    }
    return 0;
}
