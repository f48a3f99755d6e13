#pragma once
// Resolves host names of STUN servers to IPv4 addresses over one chosen network interface.
//
// Its own DNS client comes first: one A query over UDP port 53, sent from a socket pinned to
// the interface to every resolver of a list at once; the first useful answer wins. Then the
// system resolver, then the same query without pinning. Addresses of the benchmark range
// 198.18.0.0/15 are dropped at every stage, and results are cached per interface and name for
// 300 seconds. Nothing throws or logs: every failure ends in an empty list.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kx {

class DirectDNSResolver {
  public:
    DirectDNSResolver() = delete;

    using Addresses = std::vector<std::string>;

    static constexpr std::uint16_t dnsPort = 53;
    static constexpr double cacheLifetimeSeconds = 300;

    // Three public DNS resolvers (IPv4 text), asked by every STUN target lookup.
    static const std::vector<std::string>& publicResolvers();

    // Process-wide cache keyed by cacheKey(interface, host). Entries are never removed; an
    // expired one is ignored and replaced by the next successful lookup of its key.
    class DNSCache {
      public:
        static DNSCache& shared();
        std::optional<Addresses> lookup(const std::string& key, double nowSeconds) const;
        void store(const std::string& key, Addresses ips, double nowSeconds);

      private:
        struct Entry {
            Addresses ips;
            double expiresAtSec = 0;
        };
        mutable std::mutex lock_;
        std::map<std::string, Entry> entries_;
    };

    // What resolve looks names up with; system() is the real DNS client, the system resolver,
    // the uptime clock and the shared cache. Tests put their own in.
    struct Lookups {
        std::function<Addresses(const std::string& host, const std::optional<std::string>& iface,
                                const std::vector<std::string>& resolvers, int timeoutMs)>
            queryA;
        std::function<Addresses(const std::string& host)> systemResolve;
        std::function<double()> nowSeconds;
        DNSCache* cache = nullptr;

        static Lookups system();
    };

    // IPv4 addresses of `host`, possibly none: a literal as itself, "localhost" as 127.0.0.1,
    // else from the cache or the three lookup stages.
    static Addresses resolve(const std::string& host, const std::optional<std::string>& iface,
                             const std::vector<std::string>& resolvers, int timeoutMs);
    static Addresses resolve(const std::string& host, const std::optional<std::string>& iface,
                             const std::vector<std::string>& resolvers, int timeoutMs,
                             const Lookups& lookups);

    // One query to every resolver; the first reply from one of them (at resolverPort) that
    // lists an address wins. Waits at least 120 ms.
    static Addresses queryA(const std::string& host, const std::optional<std::string>& iface,
                            const std::vector<std::string>& resolvers, int timeoutMs,
                            std::uint16_t resolverPort = dnsPort);
    // The same query to one resolver; its first reply that parses at all ends it.
    static Addresses queryASingle(const std::string& host, const std::optional<std::string>& iface,
                                  const std::string& resolver, int timeoutMs,
                                  std::uint16_t resolverPort = dnsPort);

    // The A/IN query for `host` with recursion desired; nothing when a label exceeds 63 bytes.
    static std::optional<std::vector<std::uint8_t>> buildQuery(const std::string& host,
                                                               std::uint16_t id);
    // The A records of a reply to the query with that id, in answer order; nothing when the
    // datagram is no such reply. A record that does not fit ends the walk.
    static std::optional<Addresses> parseAResponse(std::span<const std::uint8_t> datagram,
                                                   std::uint16_t id);
    // The offset just behind an encoded name (labels or a compression pointer).
    static std::optional<std::size_t> skipName(std::span<const std::uint8_t> message,
                                               std::size_t offset);

    static Addresses systemResolve(const std::string& host);
    static bool isIPv4Literal(const std::string& text);
    static bool isBenchmarkAddress(const std::string& text);
    static std::optional<Addresses> cachedAddresses(const std::string& key);
    // "<interface or *>|<host>"
    static std::string cacheKey(const std::optional<std::string>& iface, const std::string& host);
};

}  // namespace kx
