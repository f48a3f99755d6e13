// Arbitrary datagrams as path packets: the throwing and the non-throwing decoder agree, and
// whatever decodes re-encodes to exactly the bytes received (and its macInput is their head).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "protocol/PathPacket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    kx::PathPacketError::Case failure;
    const std::optional<kx::PathPacket> quiet = kx::PathPacket::tryDecode(datagram, &failure);
    std::optional<kx::PathPacket> packet;
    try {
        packet = kx::PathPacket::decode(datagram);
    } catch (const kx::PathPacketError& e) {
        if (quiet || e.errorCase() != failure) std::abort();
        return 0;
    }
    if (!quiet || *quiet != *packet) std::abort();
    const kx::PathBytes bytes = packet->encoded();
    if (bytes.size() != size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
    if (const auto head = packet->macInput()) {
        if (head->size() >= size || !std::equal(head->begin(), head->end(), data)) std::abort();
    }
    return 0;
}
