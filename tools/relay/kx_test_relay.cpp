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

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/KXRandom.hpp"
#include "protocol/HexEncoding.hpp"
#include "tools/relay/TestRelay.hpp"

namespace {

constexpr const char* kProgram = "kx-test-relay";

[[noreturn]] void fail(const std::string& message) {
    std::cerr << kProgram << ": " << message << "\n";
    std::exit(2);
}

[[noreturn]] void usage() {
    std::cerr << "usage: kx-test-relay [--bind ADDR:PORT] [--key-file FILE]\n";
    std::exit(2);
}

// "127.0.0.5:3478", "[::1]:3478".
std::pair<std::string, std::uint16_t> parseBind(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) usage();
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(port.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > 65535) usage();
    return {host, static_cast<std::uint16_t>(value)};
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Writes a fresh key to a file that must not exist yet, readable by this user only.
std::vector<std::uint8_t> createKeyFile(const std::string& path) {
    std::vector<std::uint8_t> key = kx::KXRandom::bytes(32);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
    const std::string text = kx::HexEncoding::encode(key) + "\n";
    const bool written = fchmod(fd, 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(fd) == 0;
    close(fd);
    if (!written) fail("cannot write " + path);
    return key;
}

std::vector<std::uint8_t> loadOrCreateKey(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return createKeyFile(path);
        fail("cannot read " + path);
    }
    const std::string text = trimmed(std::string(std::istreambuf_iterator<char>(in), {}));
    try {
        return kx::HexEncoding::decode(text);
    } catch (const std::exception&) {
        fail(path + " does not hold a hex key");
    }
}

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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage();
        const std::string value = argv[++i];
        if (arg == "--bind")
            std::tie(options.bindAddress, options.port) = parseBind(value);
        else if (arg == "--key-file")
            keyFile = value;
        else
            usage();
    }
    const std::string keyPath = keyFile.value_or(privateKeyPath());
    options.key = loadOrCreateKey(keyPath);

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
