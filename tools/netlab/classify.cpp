// Classifies the NAT in front of this network namespace the way a session's local network probe
// does: resolve the STUN descriptors over the interface (first address each), then classify with
// one socket pinned to that interface.
//
//   kx-nat-classify --interface IF --resolver IP [--resolver IP]... [--timeout MS]
//                   [--dns-timeout MS] --stun ID=HOST:PORT...
//
// Prints one line: "kind=<kind> egress=<ips> spread=<n> samples=<via>@<ip>:<port>,...".
// Exits 1 when no STUN target could be resolved, 2 on bad arguments.

#include <cstdio>
#include <string>
#include <vector>

#include "net/BoundUDPSocket.hpp"
#include "net/NATClassifier.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kx-nat-classify --interface IF --resolver IP [--timeout MS] "
                 "[--dns-timeout MS] --stun ID=HOST:PORT...\n");
    return 2;
}

template <class T, class F>
std::string joined(const std::vector<T>& items, F&& show) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + show(item);
    return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> iface;
    std::vector<std::string> resolvers;
    std::vector<kx::EndpointDescriptor> descriptors;
    int timeoutMs = 550;
    int dnsTimeoutMs = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        try {
            if (option == "--interface") {
                iface = value;
            } else if (option == "--resolver") {
                resolvers.push_back(value);
            } else if (option == "--timeout") {
                timeoutMs = std::stoi(value);
            } else if (option == "--dns-timeout") {
                dnsTimeoutMs = std::stoi(value);
            } else if (option == "--stun") {
                const auto eq = value.find('='), colon = value.rfind(':');
                if (eq == std::string::npos || colon == std::string::npos || colon < eq)
                    return usage();
                const unsigned long port = std::stoul(value.substr(colon + 1));
                if (port == 0 || port > 65535) return usage();
                descriptors.push_back({value.substr(0, eq), value.substr(eq + 1, colon - eq - 1),
                                       static_cast<std::uint16_t>(port)});
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (argc % 2 == 0 || descriptors.empty() || resolvers.empty()) return usage();

    const auto targets = kx::NATClassifier::resolveSTUNTargets(
        descriptors, iface, false, dnsTimeoutMs, kx::NATClassifier::resolverLookup(resolvers));
    if (targets.empty()) {
        std::printf("kind=unknown egress=- spread=0 samples=- (no STUN target resolved)\n");
        return 1;
    }
    try {
        kx::BoundUDPSocket socket(iface, false, std::nullopt, 0);
        const auto info = kx::NATClassifier::classify(targets, socket, timeoutMs);
        std::printf("kind=%s egress=%s spread=%lld samples=%s\n",
                    std::string(kx::wireString(info.kind)).c_str(),
                    joined(info.egressIps, [](const std::string& s) { return s; }).c_str(),
                    static_cast<long long>(info.portSpread),
                    joined(info.samples, [](const kx::StunSample& s) {
                        return s.via + "@" + s.ip + ":" + std::to_string(s.port);
                    }).c_str());
    } catch (const kx::UDPSocketError& e) {
        std::fprintf(stderr, "kx-nat-classify: %s\n", e.what());
        return 1;
    }
    return 0;
}
