// Arbitrary datagrams as DNS replies; the expected id is the datagram's own.
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/DirectDNSResolver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto id = size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
    (void)kx::DirectDNSResolver::parseAResponse(datagram, static_cast<std::uint16_t>(id));
    if (size > 0) (void)kx::DirectDNSResolver::skipName(datagram, data[0] % size);
    return 0;
}
