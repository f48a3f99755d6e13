#pragma once
// What the relay program and the signaling server program read from their command lines and
// files: flags that each take a value, and about the relay a "HOST:PORT" address ("127.0.0.5:3478",
// "[::1]:3478") and the relay key file, hex text of at least 32 bytes (`openssl rand -hex 32`), the
// key the signaling side mints its tokens with and the relay checks them with. Errors are
// std::invalid_argument (bad text) or std::runtime_error (a file that cannot be read or written),
// with a message naming what was wrong; the key itself never appears in one.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/SignalingRelayBodies.hpp"

namespace kx::test {

// A command line the program cannot run; the message names the flag at fault.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The command line's flags with their values, in order, each flag one of `flags` and followed
// by its value; none for --help. Throws UsageError for an unknown flag or one without a value.
using FlagValues = std::vector<std::pair<std::string, std::string>>;
std::optional<FlagValues> parseFlagValues(int argc, char** argv,
                                          std::initializer_list<std::string_view> flags);

// A program's command line read by `read` (given the flag values): none when it was read;
// for --help, the usage printed on stdout and 0; for a UsageError, the program's name with the
// error's message and then the usage printed on stderr, and 2.
std::optional<int> readCommandLine(const char* program, const std::string& usage, int argc,
                                   char** argv, std::initializer_list<std::string_view> flags,
                                   const std::function<void(const FlagValues&)>& read);

// The host (brackets of an IPv6 literal removed) and the port, 0 allowed.
std::pair<std::string, std::uint16_t> parseHostPort(const std::string& text);

// A port number, 0 to 65535, in decimal digits only.
std::uint16_t parsePort(const std::string& text);

// A relay address as a grant names it: an IPv4 or IPv6 literal and a port above 0.
RelayEndpoint parseRelayEndpoint(const std::string& text);

// Reads the key from the file; with createIfMissing, a file that does not exist yet is created
// with a fresh random key (mode 0600, never replacing a file that appeared meanwhile).
std::vector<std::uint8_t> loadRelayKeyFile(const std::string& path, bool createIfMissing);

}  // namespace kx::test
