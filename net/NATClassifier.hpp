#pragma once
// How the local NAT maps one UDP socket to public addresses, from STUN Binding Requests sent to
// several STUN targets from that one socket: one public address and port towards every server
// is `easy`, one address with several ports `hard`, several addresses `pool`, and fewer than two
// distinct servers answering `unknown`.
//
// Also resolves STUN endpoint descriptors into targets over the probing interface. Nothing here
// throws or logs; unanswered probes and failed lookups simply yield nothing.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/BoundUDPSocket.hpp"
#include "net/DirectDNSResolver.hpp"
#include "net/STUNCodec.hpp"
#include "net/STUNProbingTransport.hpp"
#include "net/STUNTarget.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/SignalingConnectionBodies.hpp"
#include "runtime/BlockingWorkers.hpp"

namespace kx {

// The socket and clock of one classification run; forSocket wraps a real socket and the
// monotonic clock, tests drive the run with their own.
class ClassificationIO {
  public:
    virtual ~ClassificationIO() = default;
    virtual void send(std::span<const std::uint8_t> bytes, const UDPPeerAddress& to) = 0;
    virtual bool waitReadable(std::int32_t timeoutMs) = 0;
    virtual std::optional<ReceivedDatagram> receive(std::size_t maxBytes) = 0;
    virtual double nowSeconds() = 0;

    static std::unique_ptr<ClassificationIO> forSocket(BoundUDPSocket& socket);
};

class NATClassifier {
  public:
    NATClassifier() = delete;

    static constexpr int minimumTimeoutMs = 150;
    static constexpr double retransmitAfterSeconds = 0.22;
    static constexpr double graceSeconds = 0.09;
    static constexpr std::size_t graceResponders = 3;
    static constexpr std::int32_t sliceMinMs = 10;
    static constexpr std::int32_t sliceMaxMs = 40;
    static constexpr std::size_t receiveLimit = 2048;

    // Public STUN endpoints of outside parties: the local network probe uses the default list
    // when the signaling login names no STUN servers; a pool punch appends the extra list.
    static const std::vector<EndpointDescriptor>& defaultSTUNServers();
    static const std::vector<EndpointDescriptor>& extraSTUNServers();

    struct PendingProbe {
        STUNTarget target;
        std::array<std::uint8_t, 12> tid{};
        std::vector<std::uint8_t> request;
    };

    // Sends one Binding Request per target from `socket`, sends the unanswered ones once more
    // after 220 ms, and listens until all have answered, 90 ms after the third distinct server
    // address answered, or max(timeoutMs, 150) ms. Reads the socket exclusively while it runs.
    static NatMappingInfo classify(const std::vector<STUNTarget>& targets, BoundUDPSocket& socket,
                                   int timeoutMs);
    static NatMappingInfo classify(const std::vector<STUNTarget>& targets, ClassificationIO& io,
                                   int timeoutMs);

    // The mapping described by the samples, with `responders` distinct server addresses.
    static NatMappingInfo mappingKind(const std::vector<StunSample>& samples,
                                      std::size_t responders);

    // The same classification through a transport, one target at a time.
    static NatMappingInfo classifyViaTransport(const std::vector<STUNTarget>& targets,
                                               STUNProbingTransport& transport, int timeoutMs);

    // How one host name is looked up: (host, interface, time-out ms) -> IPv4 addresses.
    using HostLookup = std::function<DirectDNSResolver::Addresses(
        const std::string& host, const std::optional<std::string>& iface, int timeoutMs)>;
    // DirectDNSResolver::resolve with its public resolvers.
    static HostLookup publicResolverLookup();
    // DirectDNSResolver::resolve asking the given resolvers instead.
    static HostLookup resolverLookup(std::vector<std::string> resolvers);

    // Resolves the descriptors in parallel under one budget (time-out + 250 ms, returning early
    // once four of five or more have an address when only first addresses are wanted) into
    // de-duplicated targets named after them: "s1", and "s1#2", "s1#3" for further addresses.
    // Loopback addresses are skipped when an interface is given.
    static std::vector<STUNTarget> resolveSTUNTargets(
        const std::vector<EndpointDescriptor>& descriptors,
        const std::optional<std::string>& interfaceName, bool includeAllARecords, int dnsTimeoutMs,
        const HostLookup& lookup = publicResolverLookup());
    // The workers of those lookups; a lookup that outlives its call still runs here until it
    // ends. Destroyed (joining what still runs) before the DNS cache; shutdown may drain it
    // earlier.
    static BlockingWorkers& dnsLookupWorkers();
};

}  // namespace kx
