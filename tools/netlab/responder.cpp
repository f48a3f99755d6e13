// The NAT lab's test servers in one process: STUN Binding responders on several addresses, a
// DNS responder that answers A queries for the lab's test names and a UDP echo service (each
// datagram sent back to its source, for round trips and flows across the lab's faults).
//
//   kx-netlab-responder --stun 198.51.100.10:3478 ... --dns 198.51.100.53:53
//                       --name stun1.lab.test=198.51.100.10[,more] ... [--echo IP:PORT]
//                       [--ready-file PATH]
//
// Runs until SIGTERM or SIGINT. Each STUN socket answers from the address it was asked on, so
// a client sees distinct servers; the reported address is the datagram's source as seen here.

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/BoundUDPSocket.hpp"
#include "net/STUNCodec.hpp"
#include "net/tests/DNSTestMessages.hpp"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

struct Endpoint {
    std::string ip;
    std::uint16_t port = 0;
};

bool parseEndpoint(const std::string& text, Endpoint& out) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    out.ip = text.substr(0, colon);
    try {
        const unsigned long port = std::stoul(text.substr(colon + 1));
        if (port == 0 || port > 65535) return false;
        out.port = static_cast<std::uint16_t>(port);
    } catch (...) {
        return false;
    }
    return true;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(by, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The question name of a query, lower case, without the trailing dot; empty when malformed.
std::string questionName(const std::vector<std::uint8_t>& query) {
    std::string name;
    std::size_t o = 12;
    while (o < query.size()) {
        const std::uint8_t length = query[o];
        if (length == 0) return name;
        if (length > 63 || o + 1 + length > query.size()) return {};
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < length; ++i)
            name += static_cast<char>(std::tolower(query[o + 1 + i]));
        o += 1u + length;
    }
    return {};
}

int usage() {
    std::fprintf(stderr,
                 "usage: kx-netlab-responder [--stun IP:PORT]... [--dns IP:PORT] "
                 "[--name NAME=IP[,IP]]... [--echo IP:PORT] [--ready-file PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Endpoint> stun;
    std::optional<Endpoint> dns, echo;
    std::map<std::string, std::vector<std::string>> names;
    std::string readyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        Endpoint endpoint;
        if (option == "--stun" && parseEndpoint(value, endpoint)) {
            stun.push_back(endpoint);
        } else if (option == "--dns" && parseEndpoint(value, endpoint)) {
            dns = endpoint;
        } else if (option == "--echo" && parseEndpoint(value, endpoint)) {
            echo = endpoint;
        } else if (option == "--name" && value.find('=') != std::string::npos) {
            const auto eq = value.find('=');
            std::string name = value.substr(0, eq);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            names[name] = split(value.substr(eq + 1), ',');
        } else if (option == "--ready-file") {
            readyFile = value;
        } else {
            return usage();
        }
    }

    // Sockets in order: the STUN endpoints, then DNS and echo (SIZE_MAX when not asked for).
    std::vector<std::shared_ptr<kx::BoundUDPSocket>> sockets;
    std::size_t dnsIndex = SIZE_MAX, echoIndex = SIZE_MAX;
    const auto open = [&](const Endpoint& e) {
        sockets.push_back(std::make_shared<kx::BoundUDPSocket>(std::nullopt, false, e.ip, e.port));
        return sockets.size() - 1;
    };
    try {
        for (const auto& e : stun) open(e);
        if (dns) dnsIndex = open(*dns);
        if (echo) echoIndex = open(*echo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx-netlab-responder: %s\n", e.what());
        return 1;
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    if (!readyFile.empty()) std::ofstream(readyFile) << "ready\n";

    while (!stopRequested) {
        for (std::size_t index : kx::BoundUDPSocket::pollMany(sockets, 200)) {
            auto& socket = *sockets[index];
            while (true) {
                std::optional<kx::ReceivedDatagram> datagram;
                try {
                    datagram = socket.receive(2048);
                } catch (const kx::UDPSocketError&) {
                    break;
                }
                if (!datagram) break;
                std::optional<std::vector<std::uint8_t>> reply;
                if (index == echoIndex) {
                    reply = datagram->data;
                } else if (index == dnsIndex) {
                    const auto it = names.find(questionName(datagram->data));
                    reply = kx::test::dnsReplyTo(datagram->data, it == names.end()
                                                                     ? std::vector<std::string>{}
                                                                     : it->second);
                } else if (const auto tid =
                               kx::STUNCodec::bindingRequestTransactionId(datagram->data)) {
                    reply = kx::STUNCodec::bindingSuccessResponse(
                        *tid, {datagram->sender.ip, datagram->sender.port});
                }
                if (!reply || reply->empty()) continue;
                try {
                    socket.send(*reply, datagram->sender);
                } catch (const kx::UDPSocketError&) {
                }
            }
        }
    }
    return 0;
}
