#pragma once
// Builders of DNS replies for the resolver tests, including malformed ones.

#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

using Bytes = std::vector<std::uint8_t>;

// Length-prefixed labels and the closing zero byte.
Bytes dnsName(const std::string& dotted);
// A compression pointer to `offset` (12 is the question's name).
Bytes dnsPointer(std::uint16_t offset);
// A resource record: name, type, class IN, a TTL and the data with its length.
Bytes dnsRecord(const Bytes& name, std::uint16_t type, const Bytes& data);
Bytes dnsARecord(const Bytes& name, const std::string& ip);
// A reply: header with that id and answer count, the question for `host` (type A), then the
// records as given.
Bytes dnsReply(std::uint16_t id, const std::string& host, std::uint16_t answerCount,
               const std::vector<Bytes>& records);
// A reply to a received query listing `ips` as A records named by pointer; empty when the
// query is too short to carry an id.
Bytes dnsReplyTo(const Bytes& query, const std::vector<std::string>& ips);

}  // namespace kx::test
