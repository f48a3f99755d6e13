#pragma once
// The local network probe both session controllers use: it opens the session's UDP sockets
// (primary, LAN, IPv6), lists the local addresses with those sockets' ports, asks STUN servers
// how the primary socket is mapped outside, and returns the sockets with the NetInfoBody sent
// to the peer. Also the network signature that tells whether a cached probe still fits, and
// two helpers of the relay and log code.
//
// The probe's view of the machine comes from a LocalProbeEnvironment, so that tests and the
// NAT lab inject the interface list, the STUN list and the name lookup: nothing here reaches a
// public server unless the environment says so.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/BoundUDPSocket.hpp"
#include "net/NATClassifier.hpp"
#include "net/NetworkEnvironmentSnapshot.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/SignalingConnectionBodies.hpp"
#include "runtime/BlockingWorkers.hpp"
#include "runtime/Task.hpp"
#include "KXSession/SignalingTransport.hpp"

namespace kx {

struct LocalProbeEnvironment {
    // The interface snapshot (the system's own by default).
    std::function<NetworkEnvironmentSnapshot()> snapshot;
    // STUN servers used when the login names none.
    std::vector<EndpointDescriptor> defaultPublicStun;
    // Name lookup of the STUN resolution.
    NATClassifier::HostLookup lookup;
    // Where the blocking resolution and classification run; null: the shared workers.
    BlockingWorkers* workers = nullptr;

    // The machine's interfaces, the built-in STUN list and the public resolvers.
    static LocalProbeEnvironment system();
};

// The sockets and network report of one probe. It owns the sockets it still holds: moving a
// socket out hands it on, and whatever is left is closed when the context goes.
class LocalProbeContext {
  public:
    using SocketRef = std::shared_ptr<BoundUDPSocket>;

    LocalProbeContext() = default;
    LocalProbeContext(LocalProbeContext&&) noexcept = default;
    LocalProbeContext& operator=(LocalProbeContext&& other) noexcept {
        if (this != &other) {
            closeAll();
            interfaceName = std::move(other.interfaceName);
            primarySocket = std::move(other.primarySocket);
            lanSocket = std::move(other.lanSocket);
            ipv6Socket = std::move(other.ipv6Socket);
            stunDescriptors = std::move(other.stunDescriptors);
            netInfo = std::move(other.netInfo);
        }
        return *this;
    }
    LocalProbeContext(const LocalProbeContext&) = delete;
    LocalProbeContext& operator=(const LocalProbeContext&) = delete;
    ~LocalProbeContext() { closeAll(); }

    // Closes the sockets still held (primary, LAN, IPv6) and lets go of them.
    void closeAll();

    std::optional<std::string> interfaceName;
    SocketRef primarySocket;
    SocketRef lanSocket;
    SocketRef ipv6Socket;
    std::vector<EndpointDescriptor> stunDescriptors;
    NetInfoBody netInfo;
};

// The reflector and public STUN lists of the server's login answer; both empty without one.
struct ServerStunLists {
    std::vector<EndpointDescriptor> reflectors;
    std::vector<EndpointDescriptor> publicStun;
};
Task<ServerStunLists> serverStunLists(SignalingTransport& transport);

// Absent only when the primary socket cannot be opened. The name resolution (500 ms) and the
// classification (550 ms) run on a blocking worker; the rest on the caller's executor.
Task<std::optional<LocalProbeContext>> probeLocalNetwork(std::int64_t attempt, bool loopbackOnly,
                                                         std::vector<EndpointDescriptor> reflectors,
                                                         std::vector<EndpointDescriptor> publicStun,
                                                         LocalProbeEnvironment environment);

// "loopback", or "<primary name|none>|<first IPv4>|<first global IPv6>|<vpn true|false>".
std::string localNetworkSignature(bool loopbackOnly, const LocalProbeEnvironment& environment);

// A loopback or private IPv4 literal: 127.0.0.1, ::1, 10.*, 192.168.*, 172.16-31.*.*.
bool isLocalAddressLiteral(std::string_view address);

// "-" for none, else each address masked for the diagnostics log, joined with ",".
std::string redactedAddressList(const std::vector<std::string>& addresses);

}  // namespace kx
