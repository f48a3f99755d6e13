// kx-signaling-server: the test signaling server as a program, for local end-to-end runs and
// the NAT lab. Listens on 127.0.0.1 unless told (a loopback address or one of the lab's
// internet bridge, never another), prints its URL and ends on SIGINT or SIGTERM.
//
//   kx-signaling-server [--listen ADDR] [--port N] [--cert server.pem --key server-key.pem]
//                       [--runtime-ca CA_OUT.pem [--name DNS_NAME]...]
//                       [--reflector ID=HOST:PORT]... [--public-stun ID=HOST:PORT]...
//                       [--relay ADDR:PORT --relay-key-file FILE]
//
// --runtime-ca makes a certificate authority at start, issues the server a certificate for the
// listening address (and the names given) and writes the authority's certificate to CA_OUT, for
// the clients to trust. --reflector and --public-stun fill the lists of the login answer.
// --relay names the relay that relay grants point at (kx-test-relay running beside the server)
// and --relay-key-file the relay's key file, under whose key the grants' tokens are minted;
// without them every relay request is denied with "relay_unavailable".

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/InMemorySignalingBus.hpp"
#include "runtime/SerialExecutor.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/relay/RelayProgramOptions.hpp"
#include "tools/signaling/TestCertificates.hpp"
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
    std::cerr << "usage: kx-signaling-server [--listen ADDR] [--port N] [--cert FILE --key FILE]\n"
                 "                           [--runtime-ca CA_OUT [--name DNS_NAME]...]\n"
                 "                           [--reflector ID=HOST:PORT]... "
                 "[--public-stun ID=HOST:PORT]...\n"
                 "                           [--relay ADDR:PORT --relay-key-file FILE]\n";
    std::exit(2);
}

// "ID=HOST:PORT"; HOST is a name or an IPv4 literal.
kx::EndpointDescriptor descriptor(const std::string& text) {
    const auto eq = text.find('='), colon = text.rfind(':');
    if (eq == std::string::npos || eq == 0 || colon == std::string::npos || colon <= eq + 1)
        usage();
    unsigned long port = 0;
    try {
        port = std::stoul(text.substr(colon + 1));
    } catch (const std::exception&) {
        usage();
    }
    if (port == 0 || port > 65535) usage();
    return {text.substr(0, eq), text.substr(eq + 1, colon - eq - 1),
            static_cast<std::uint16_t>(port)};
}

}  // namespace

int main(int argc, char** argv) {
    kx::test::TestSignalingServer::Options options;
    std::string certificate, key, caOut;
    std::vector<std::string> names;
    std::optional<kx::RelayEndpoint> relay;
    std::string relayKeyFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            try {
                const unsigned long port = std::stoul(value);
                if (port > 65535) usage();
                options.port = static_cast<std::uint16_t>(port);
            } catch (const std::exception&) {
                usage();
            }
        } else if (arg == "--listen")
            options.address = value;
        else if (arg == "--cert")
            certificate = value;
        else if (arg == "--key")
            key = value;
        else if (arg == "--runtime-ca")
            caOut = value;
        else if (arg == "--name")
            names.push_back(value);
        else if (arg == "--reflector")
            options.reflectors.push_back(descriptor(value));
        else if (arg == "--public-stun")
            options.publicStun.push_back(descriptor(value));
        else if (arg == "--relay") {
            try {
                relay = kx::test::parseRelayEndpoint(value);
            } catch (const std::invalid_argument& e) {
                std::cerr << "kx-signaling-server: " << e.what() << "\n";
                usage();
            }
        } else if (arg == "--relay-key-file")
            relayKeyFile = value;
        else
            usage();
    }
    if (certificate.empty() != key.empty() || (!certificate.empty() && !caOut.empty())) usage();
    if (relay.has_value() == relayKeyFile.empty()) usage();
    std::vector<std::uint8_t> relayKey;
    if (relay) {
        try {
            relayKey = kx::test::loadRelayKeyFile(relayKeyFile, false);
        } catch (const std::exception& e) {
            std::cerr << "kx-signaling-server: " << e.what() << "\n";
            return 2;
        }
    }
    if (!kx::test::TestSignalingServer::isAllowedListenAddress(options.address)) {
        std::cerr << "kx-signaling-server: " << options.address
                  << " is neither a loopback address nor one of the NAT lab (198.51.100.0/24)\n";
        return 2;
    }
    if (!certificate.empty()) options.tls = {readFile(certificate), readFile(key)};
    std::unique_ptr<kx::test::TestCertificateAuthority> authority;
    if (!caOut.empty()) {
        authority = std::make_unique<kx::test::TestCertificateAuthority>("Vantorix Lab CA");
        options.tls = authority->issueServerCertificate(names, {options.address});
        std::ofstream out(caOut, std::ios::binary | std::ios::trunc);
        out << authority->certificatePEM();
        if (!out.flush()) {
            std::cerr << "kx-signaling-server: cannot write " << caOut << "\n";
            return 2;
        }
    }

    // Signals are taken by sigwait below, so every thread started from here blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto busExecutor = std::make_shared<kx::SerialExecutor>("com.vantorix.signaling-bus");
    auto bus = std::make_shared<kx::InMemorySignalingBus>(busExecutor);
    if (relay)
        kx::testing::blockingWait(
            bus->configureRelay(relay, std::move(relayKey), std::nullopt, std::nullopt));
    std::unique_ptr<kx::test::TestSignalingServer> server;
    try {
        server = std::make_unique<kx::test::TestSignalingServer>(bus, options);
    } catch (const std::exception& e) {
        std::cerr << "kx-signaling-server: cannot listen on " << options.address << ": " << e.what()
                  << "\n";
        return 1;
    }
    std::cout << server->url() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.reset();
    return 0;
}
