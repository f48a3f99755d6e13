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

constexpr const char* kProgram = "kx-signaling-server";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << kProgram << ": cannot read " << path << "\n";
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* kUsage =
    "usage: kx-signaling-server [--listen ADDR] [--port N] [--cert FILE --key FILE]\n"
    "                           [--runtime-ca CA_OUT [--name DNS_NAME]...]\n"
    "                           [--reflector ID=HOST:PORT]... [--public-stun ID=HOST:PORT]...\n"
    "                           [--relay ADDR:PORT --relay-key-file FILE]\n"
    "  --listen ADDR            a loopback or NAT-lab address (default 127.0.0.1)\n"
    "  --port N                 the port (default: a free one); the URL is printed\n"
    "  --cert FILE, --key FILE  serve wss:// with this certificate and its key\n"
    "  --runtime-ca CA_OUT      serve wss:// with a certificate from a fresh authority, whose\n"
    "                           certificate goes to CA_OUT; --name adds a DNS name to it\n"
    "  --reflector, --public-stun ID=HOST:PORT   entries of the login answer's lists\n"
    "  --relay ADDR:PORT        the relay that grants point at, with its --relay-key-file\n";

// "ID=HOST:PORT"; HOST is a name or an IPv4 literal.
kx::EndpointDescriptor descriptor(const std::string& flag, const std::string& text) {
    const auto eq = text.find('='), colon = text.rfind(':');
    std::uint16_t port = 0;
    try {
        if (eq != std::string::npos && eq != 0 && colon != std::string::npos && colon > eq + 1)
            port = kx::test::parsePort(text.substr(colon + 1));
    } catch (const std::invalid_argument&) {
        port = 0;
    }
    if (port == 0) throw kx::test::UsageError(flag + " needs ID=HOST:PORT, not " + text);
    return {text.substr(0, eq), text.substr(eq + 1, colon - eq - 1), port};
}

}  // namespace

int main(int argc, char** argv) {
    kx::test::TestSignalingServer::Options options;
    std::string certificate, key, caOut;
    std::vector<std::string> names;
    std::optional<kx::RelayEndpoint> relay;
    std::string relayKeyFile;
    const auto usageExit = kx::test::readCommandLine(
        kProgram, kUsage, argc, argv,
        {"--port", "--listen", "--cert", "--key", "--runtime-ca", "--name", "--reflector",
         "--public-stun", "--relay", "--relay-key-file"},
        [&](const kx::test::FlagValues& values) {
            using kx::test::UsageError;
            for (const auto& [flag, value] : values) {
                if (flag == "--port") {
                    try {
                        options.port = kx::test::parsePort(value);
                    } catch (const std::invalid_argument&) {
                        throw UsageError("--port needs a number from 0 to 65535, not " + value);
                    }
                } else if (flag == "--listen")
                    options.address = value;
                else if (flag == "--cert")
                    certificate = value;
                else if (flag == "--key")
                    key = value;
                else if (flag == "--runtime-ca")
                    caOut = value;
                else if (flag == "--name")
                    names.push_back(value);
                else if (flag == "--reflector")
                    options.reflectors.push_back(descriptor(flag, value));
                else if (flag == "--public-stun")
                    options.publicStun.push_back(descriptor(flag, value));
                else if (flag == "--relay") {
                    try {
                        relay = kx::test::parseRelayEndpoint(value);
                    } catch (const std::invalid_argument& e) {
                        throw UsageError("--relay needs ADDR:PORT (" + std::string(e.what()) + ")");
                    }
                } else
                    relayKeyFile = value;
            }
            if (certificate.empty() != key.empty())
                throw UsageError(certificate.empty() ? "--key needs --cert" : "--cert needs --key");
            if (!certificate.empty() && !caOut.empty())
                throw UsageError("--runtime-ca and --cert exclude each other");
            if (relay.has_value() && relayKeyFile.empty())
                throw UsageError("--relay needs --relay-key-file");
            if (!relay.has_value() && !relayKeyFile.empty())
                throw UsageError("--relay-key-file needs --relay");
        });
    if (usageExit) return *usageExit;
    std::vector<std::uint8_t> relayKey;
    if (relay) {
        try {
            relayKey = kx::test::loadRelayKeyFile(relayKeyFile, false);
        } catch (const std::exception& e) {
            std::cerr << kProgram << ": " << e.what() << "\n";
            return 2;
        }
    }
    if (!kx::test::TestSignalingServer::isAllowedListenAddress(options.address)) {
        std::cerr << kProgram << ": " << options.address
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
            std::cerr << kProgram << ": cannot write " << caOut << "\n";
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
        std::cerr << kProgram << ": cannot listen on " << options.address << ": " << e.what()
                  << "\n";
        return 1;
    }
    std::cout << server->url() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.reset();
    return 0;
}
