/*
 * Turns a host name into IPv4 address texts by trying several sources in order and caching the
 * first non-empty result. resolve drives the stages through the functions in Lookups, so the order
 * of stages is independent of how each one works. The DNS client behind queryA and queryASingle is
 * runQuery: it builds one packet, sends it to the resolvers, then accepts a reply only from an
 * address it asked and with the matching id. Packet parsing checks bounds before it reads. The
 * shared cache has its own lock; the other functions keep no changing state between calls.
 */
#include "net/DirectDNSResolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <memory>

#include "net/BoundUDPSocket.hpp"
#include "net/MonotonicClock.hpp"
#include "crypto/KXRandom.hpp"
#include "net/detail/ReceiveUntil.hpp"

namespace kx {
namespace {

constexpr std::size_t kHeaderSize = 12;
// A label length fits in six bits, since a length byte with both top bits set marks a compression
// pointer.
constexpr std::size_t kMaxLabel = 63;
constexpr int kMaxLabels = 128;
constexpr std::size_t kReceiveLimit = 4096;
constexpr std::uint16_t kTypeA = 0x0001;

// Reads a big-endian number, so the bytes 0x01 0x2C give 300. There is no bounds check here:
// callers must know that at + 1 lies inside b.
std::uint16_t readU16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

DirectDNSResolver::Addresses withoutBenchmark(DirectDNSResolver::Addresses ips) {
    std::erase_if(ips,
                  [](const std::string& ip) { return DirectDNSResolver::isBenchmarkAddress(ip); });
    return ips;
}

// The address text in one canonical form, so that senders compare with resolver texts.
std::string canonicalAddress(const std::string& text) {
    unsigned char raw[16];
    // 46 bytes hold the longest IPv6 text with its terminator, so the buffer serves both families.
    char out[46] = {};
    if (inet_pton(AF_INET, text.c_str(), raw) == 1 && inet_ntop(AF_INET, raw, out, sizeof out))
        return out;
    if (inet_pton(AF_INET6, text.c_str(), raw) == 1 && inet_ntop(AF_INET6, raw, out, sizeof out))
        return out;
    // Text that is no numeric address comes back unchanged and still compares equal to itself.
    return text;
}

// How one query run waits and what ends it.
struct QueryRules {
    // A floor under the caller's time-out: with 120 here, a time-out of 50 waits up to 120 ms.
    int minimumTimeoutMs;
    int sliceMinMs;
    int sliceMaxMs;
    bool anyParsedReplyEnds;  // else only a reply with at least one address
};

DirectDNSResolver::Addresses runQuery(const std::string& host,
                                      const std::optional<std::string>& iface,
                                      const std::vector<std::string>& resolvers, int timeoutMs,
                                      std::uint16_t resolverPort, const QueryRules& rules) {
    if (resolvers.empty()) return {};
    const auto idBytes = KXRandom::bytes(2);
    // The same id goes into the query and into parseAResponse, which turns down replies that carry
    // another one.
    const auto id = static_cast<std::uint16_t>((idBytes[0] << 8) | idBytes[1]);
    const auto query = DirectDNSResolver::buildQuery(host, id);
    if (!query) return {};

    std::unique_ptr<BoundUDPSocket> socket;
    try {
        // IPv4, a port chosen by the kernel, non-blocking and default buffers. An interface that
        // is missing or cannot be pinned makes the constructor throw, which ends as an empty list.
        socket = std::make_unique<BoundUDPSocket>(iface, false, std::nullopt, 0, true, false);
    } catch (const UDPSocketError&) {
        return {};
    }

    std::vector<std::string> asked;
    for (const auto& resolver : resolvers) {
        try {
            socket->send(*query, UDPPeerAddress(resolver, resolverPort));
            // Noted only after a successful send, so a resolver that could not be asked is not
            // accepted as a sender later. One failed send does not stop the others.
            asked.push_back(canonicalAddress(resolver));
        } catch (const UDPSocketError&) {
        }
    }
    if (asked.empty()) {
        socket->close();
        return {};
    }

    // The time starts after the sends, and one deadline covers all resolvers together. Taking the
    // maximum with a minimum of zero or more also keeps a negative time-out from turning into a
    // huge unsigned number.
    const std::uint64_t deadline =
        MonotonicClock::nowMilliseconds() +
        static_cast<std::uint64_t>(std::max(timeoutMs, rules.minimumTimeoutMs));
    auto ips = net_detail::receiveUntil(
        *socket, deadline, rules.sliceMinMs, rules.sliceMaxMs, kReceiveLimit,
        [&](const ReceivedDatagram& datagram) -> std::optional<DirectDNSResolver::Addresses> {
            // Checks port and address before parsing, so datagrams from elsewhere are ignored.
            // Both sides are in canonical form, because one address can be spelled in several
            // ways.
            if (datagram.sender.port != resolverPort ||
                std::find(asked.begin(), asked.end(), canonicalAddress(datagram.sender.ip)) ==
                    asked.end())
                return std::nullopt;
            auto parsed = DirectDNSResolver::parseAResponse(datagram.data, id);
            // An empty list means a reply without A records. Under queryA's rules it is passed
            // over, so another resolver can still supply an address; under queryASingle's it is
            // the result.
            if (parsed && (rules.anyParsedReplyEnds || !parsed->empty())) return parsed;
            return std::nullopt;
        });
    socket->close();
    // A time-out and a reply without addresses look the same to the caller.
    return ips.value_or(DirectDNSResolver::Addresses{});
}

}  // namespace

const std::vector<std::string>& DirectDNSResolver::publicResolvers() {
    static const std::vector<std::string> resolvers{"1.1.1.1", "8.8.8.8", "9.9.9.9"};
    return resolvers;
}

DirectDNSResolver::DNSCache& DirectDNSResolver::DNSCache::shared() {
    static DNSCache cache;
    return cache;
}

std::optional<DirectDNSResolver::Addresses> DirectDNSResolver::DNSCache::lookup(
    const std::string& key, double nowSeconds) const {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(key);
    // An entry stored at second 100 expires at 400: a lookup at 399 finds it, one at exactly 400
    // does not. The result is a copy made under the lock, so a later store cannot change it.
    if (it == entries_.end() || it->second.expiresAtSec <= nowSeconds) return std::nullopt;
    return it->second.ips;
}

void DirectDNSResolver::DNSCache::store(const std::string& key, Addresses ips, double nowSeconds) {
    std::lock_guard guard(lock_);
    // Overwrites an existing entry and starts its lifetime anew.
    entries_[key] = Entry{std::move(ips), nowSeconds + cacheLifetimeSeconds};
}

DirectDNSResolver::Lookups DirectDNSResolver::Lookups::system() {
    Lookups lookups;
    // The lambda is needed because queryA has a fifth parameter, and its default value is lost
    // when a function is called through a pointer.
    lookups.queryA = [](const std::string& host, const std::optional<std::string>& iface,
                        const std::vector<std::string>& resolvers, int timeoutMs) {
        return DirectDNSResolver::queryA(host, iface, resolvers, timeoutMs);
    };
    lookups.systemResolve = &DirectDNSResolver::systemResolve;
    lookups.nowSeconds = [] { return MonotonicClock::nowSeconds(); };
    lookups.cache = &DNSCache::shared();
    return lookups;
}

DirectDNSResolver::Addresses DirectDNSResolver::resolve(const std::string& host,
                                                        const std::optional<std::string>& iface,
                                                        const std::vector<std::string>& resolvers,
                                                        int timeoutMs) {
    return resolve(host, iface, resolvers, timeoutMs, Lookups::system());
}

DirectDNSResolver::Addresses DirectDNSResolver::resolve(const std::string& host,
                                                        const std::optional<std::string>& iface,
                                                        const std::vector<std::string>& resolvers,
                                                        int timeoutMs, const Lookups& lookups) {
    // Literals and localhost return before the cache and the benchmark filter, so a literal in
    // that range is passed through.
    if (isIPv4Literal(host)) return {host};
    if (host == "localhost") return {"127.0.0.1"};
    const std::string key = cacheKey(iface, host);
    if (auto cached = lookups.cache->lookup(key, lookups.nowSeconds())) return *cached;

    auto stored = [&](Addresses ips) {
        // Reads the clock again, so the lifetime counts from when the answer arrived, not from
        // before a slow lookup. Empty results never get here, so a failed name is tried afresh on
        // the next call.
        lookups.cache->store(key, ips, lookups.nowSeconds());
        return ips;
    };
    // Without an interface this stage is skipped and the system resolver comes first.
    if (iface) {
        if (auto ips = withoutBenchmark(lookups.queryA(host, iface, resolvers, timeoutMs));
            !ips.empty())
            return stored(std::move(ips));
    }
    // timeoutMs does not bound this stage: getaddrinfo blocks for as long as the system's own
    // settings allow.
    if (auto ips = withoutBenchmark(lookups.systemResolve(host)); !ips.empty())
        return stored(std::move(ips));
    // The last attempt is capped at 600 ms: a time-out of 2000 becomes 600, while 300 stays 300.
    if (auto ips = withoutBenchmark(
            lookups.queryA(host, std::nullopt, resolvers, std::min(timeoutMs, 600)));
        !ips.empty())
        return stored(std::move(ips));
    return {};
}

DirectDNSResolver::Addresses DirectDNSResolver::queryA(const std::string& host,
                                                       const std::optional<std::string>& iface,
                                                       const std::vector<std::string>& resolvers,
                                                       int timeoutMs, std::uint16_t resolverPort) {
    return runQuery(host, iface, resolvers, timeoutMs, resolverPort,
                    QueryRules{120, 15, 120, false});
}

DirectDNSResolver::Addresses DirectDNSResolver::queryASingle(
    const std::string& host, const std::optional<std::string>& iface, const std::string& resolver,
    int timeoutMs, std::uint16_t resolverPort) {
    return runQuery(host, iface, {resolver}, timeoutMs, resolverPort, QueryRules{0, 20, 250, true});
}

std::optional<std::vector<std::uint8_t>> DirectDNSResolver::buildQuery(const std::string& host,
                                                                       std::uint16_t id) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(id >> 8),
                                  static_cast<std::uint8_t>(id & 0xFF),
                                  0x01,
                                  0x00,  // recursion desired
                                  0x00,
                                  0x01,  // one question
                                  0,
                                  0,
                                  0,
                                  0,
                                  0,
                                  0};
    std::string name = host;
    // A final dot only marks the name as complete, so "example.org." and "example.org" give the
    // same query.
    if (!name.empty() && name.back() == '.') name.pop_back();
    std::size_t start = 0;
    // For "a.bc" the first round takes "a" and moves start to 2; the second finds no dot, takes
    // "bc" and sets start to 5, past the size of 4. The bytes written are 1 a 2 b c, then the
    // closing 0.
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label(name.data() + start, dot - start);
        if (label.size() > kMaxLabel) return std::nullopt;
        // A zero length byte ends a name, so writing an empty label would cut the name short.
        if (!label.empty()) {
            out.push_back(static_cast<std::uint8_t>(label.size()));
            out.insert(out.end(), label.begin(), label.end());
        }
        start = dot + 1;
    }
    out.push_back(0);
    out.insert(out.end(), {0x00, 0x01, 0x00, 0x01});  // type A, class IN
    return out;
}

std::optional<std::size_t> DirectDNSResolver::skipName(std::span<const std::uint8_t> b,
                                                       std::size_t o) {
    // The count limits the work on a long chain of labels. Pointers are not followed, so the
    // offset only moves forward and cannot loop.
    for (int labels = 0; labels <= kMaxLabels && o < b.size(); ++labels) {
        const std::uint8_t length = b[o];
        if (length == 0) return o + 1;
        // Both top bits set mark a two-byte pointer, which is always the last part of a name.
        if (length >= 0xC0) {
            if (o + 2 > b.size()) return std::nullopt;
            return o + 2;
        }
        // Steps over the length byte and the label. From offset 12, the name 1 a 2 b c 0 goes 12,
        // 14, 17 and returns 18. A step past the end is caught by the loop condition.
        o += length + 1u;
    }
    return std::nullopt;
}

std::optional<DirectDNSResolver::Addresses> DirectDNSResolver::parseAResponse(
    std::span<const std::uint8_t> b, std::uint16_t id) {
    // The size test must come first, as readU16 relies on it. It also covers the answer count at
    // offset 6.
    if (b.size() < kHeaderSize || readU16(b, 0) != id) return std::nullopt;
    const std::uint16_t answers = readU16(b, 6);
    const auto questionEnd = skipName(b, kHeaderSize);
    // The question's name is followed by two bytes of type and two of class, hence the 4. The walk
    // expects exactly one question, as buildQuery sends.
    if (!questionEnd || *questionEnd + 4 > b.size()) return std::nullopt;
    Addresses ips;
    std::size_t o = *questionEnd + 4;
    for (std::uint16_t i = 0; i < answers; ++i) {
        const auto nameEnd = skipName(b, o);
        // Ten fixed bytes follow a record's name: type 2, class 2, lifetime 4 and data length 2,
        // which puts the length at offset 8. A break keeps the addresses found so far.
        if (!nameEnd || *nameEnd + 10 > b.size()) break;
        const std::uint16_t type = readU16(b, *nameEnd);
        const std::size_t dataLength = readU16(b, *nameEnd + 8);
        const std::size_t data = *nameEnd + 10;
        if (data + dataLength > b.size()) break;
        if (type == kTypeA && dataLength == 4) {
            ips.push_back(std::to_string(b[data]) + "." + std::to_string(b[data + 1]) + "." +
                          std::to_string(b[data + 2]) + "." + std::to_string(b[data + 3]));
        }
        // Moves on by the stated length for every type, so an alias record ahead of the addresses
        // is stepped over.
        o = data + dataLength;
    }
    return ips;
}

DirectDNSResolver::Addresses DirectDNSResolver::systemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing each address once per type; the search
    // below drops duplicates that remain.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return {};
    Addresses ips;
    for (const addrinfo* r = results; r != nullptr; r = r->ai_next) {
        if (r->ai_family != AF_INET || r->ai_addr == nullptr) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::find(ips.begin(), ips.end(), text) == ips.end()) ips.emplace_back(text);
    }
    freeaddrinfo(results);
    return ips;
}

bool DirectDNSResolver::isIPv4Literal(const std::string& text) {
    in_addr address{};
    // inet_pton takes only the full four-part form, so "10.1" is not a literal and goes on to the
    // lookups.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool DirectDNSResolver::isBenchmarkAddress(const std::string& text) {
    return text.starts_with("198.18.") || text.starts_with("198.19.");
}

std::optional<DirectDNSResolver::Addresses> DirectDNSResolver::cachedAddresses(
    const std::string& key) {
    // Starts no lookup, and reads the shared cache even if resolve was given another one. The key
    // must be built with cacheKey.
    return DNSCache::shared().lookup(key, MonotonicClock::nowSeconds());
}

std::string DirectDNSResolver::cacheKey(const std::optional<std::string>& iface,
                                        const std::string& host) {
    // Keeping the interface in the key stops an answer found over one network from serving
    // another: "eth0|example.org" and "*|example.org" are separate entries.
    return iface.value_or("*") + "|" + host;
}

}  // namespace kx
