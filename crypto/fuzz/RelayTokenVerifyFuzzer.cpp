// Relay tokens come back from clients to whoever checks them. Arbitrary bytes must be refused
// with a KXCryptoError; the same bytes used as claims must survive minting and verifying.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/KXCryptoError.hpp"
#include "crypto/RelayToken.hpp"
#include "protocol/BigEndian.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> key(32, 0x42);
    const std::span input(data, size);
    try {
        kx::RelayToken::verify(input, key, 0, kx::RelayRole::viewer, std::string_view("d"),
                               std::string_view("s"));
        __builtin_trap();  // an unkeyed input never carries a valid tag
    } catch (const kx::KXCryptoError&) {
    }

    if (size < 22) return 0;
    const auto allocation = kx::readBigEndian<std::uint64_t>(input);
    const auto limit = kx::readBigEndian<std::uint64_t>(input.subspan(8));
    const auto expiry = kx::readBigEndian<std::uint32_t>(input.subspan(16));
    if (expiry == 0) return 0;
    const auto role = (input[20] & 1) != 0 ? kx::RelayRole::host : kx::RelayRole::viewer;
    const std::string_view ids(reinterpret_cast<const char*>(data + 21), size - 21);
    const auto device = ids.substr(0, ids.size() / 2), session = ids.substr(ids.size() / 2);
    const auto token = kx::RelayToken::mint(allocation, role, device, session, expiry, limit, key);
    const auto claims = kx::RelayToken::verify(token, key, expiry - 1, role, device, session);
    if (claims.allocationId != allocation || claims.byteLimit != limit ||
        claims.expiresAtUnixSeconds != expiry)
        __builtin_trap();
    return 0;
}
