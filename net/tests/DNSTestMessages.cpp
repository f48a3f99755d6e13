#include "net/tests/DNSTestMessages.hpp"

#include <arpa/inet.h>

namespace kx::test {
namespace {

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace

Bytes dnsName(const std::string& dotted) {
    Bytes out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start),
                   dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

Bytes dnsPointer(std::uint16_t offset) {
    return {static_cast<std::uint8_t>(0xC0 | (offset >> 8)), static_cast<std::uint8_t>(offset)};
}

Bytes dnsRecord(const Bytes& name, std::uint16_t type, const Bytes& data) {
    Bytes out = name;
    put16(out, type);
    put16(out, 1);
    out.insert(out.end(), {0, 0, 0x0E, 0x10});
    put16(out, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes dnsARecord(const Bytes& name, const std::string& ip) {
    Bytes address(4);
    inet_pton(AF_INET, ip.c_str(), address.data());
    return dnsRecord(name, 1, address);
}

Bytes dnsReply(std::uint16_t id, const std::string& host, std::uint16_t answerCount,
               const std::vector<Bytes>& records) {
    Bytes out;
    put16(out, id);
    put16(out, 0x8180);
    put16(out, 1);
    put16(out, answerCount);
    put16(out, 0);
    put16(out, 0);
    const Bytes name = dnsName(host);
    out.insert(out.end(), name.begin(), name.end());
    put16(out, 1);
    put16(out, 1);
    for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

Bytes dnsReplyTo(const Bytes& query, const std::vector<std::string>& ips) {
    if (query.size() < 12) return {};
    Bytes out = query;
    out[2] = 0x81;
    out[3] = 0x80;
    out[6] = static_cast<std::uint8_t>(ips.size() >> 8);
    out[7] = static_cast<std::uint8_t>(ips.size());
    for (const auto& ip : ips) {
        const Bytes record = dnsARecord(dnsPointer(12), ip);
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

}  // namespace kx::test
