#pragma once
// What the relay program and the signaling server program read from their command lines and
// files about the relay: a "HOST:PORT" address ("127.0.0.5:3478", "[::1]:3478") and the relay
// key file, hex text of at least 32 bytes (`openssl rand -hex 32`), the key the signaling side
// mints its tokens with and the relay checks them with. Errors are std::invalid_argument (bad
// text) or std::runtime_error (a file that cannot be read or written), with a message naming
// what was wrong; the key itself never appears in one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/SignalingRelayBodies.hpp"

namespace kx::test {

// The host (brackets of an IPv6 literal removed) and the port, 0 allowed.
std::pair<std::string, std::uint16_t> parseHostPort(const std::string& text);

// A relay address as a grant names it: an IPv4 or IPv6 literal and a port above 0.
RelayEndpoint parseRelayEndpoint(const std::string& text);

// Reads the key from the file; with createIfMissing, a file that does not exist yet is created
// with a fresh random key (mode 0600, never replacing a file that appeared meanwhile).
std::vector<std::uint8_t> loadRelayKeyFile(const std::string& path, bool createIfMissing);

}  // namespace kx::test
