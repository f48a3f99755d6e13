#include "tools/relay/RelayProgramOptions.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "crypto/KXRandom.hpp"
#include "protocol/HexEncoding.hpp"

namespace kx::test {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Writes a fresh key to a file that must not exist yet, readable by this user only.
std::vector<std::uint8_t> createKeyFile(const std::string& path) {
    std::vector<std::uint8_t> key = KXRandom::bytes(32);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    const std::string text = HexEncoding::encode(key) + "\n";
    const bool written = fchmod(fd, 0600) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(fd) == 0;
    close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
    return key;
}

}  // namespace

std::optional<FlagValues> parseFlagValues(int argc, char** argv,
                                          std::initializer_list<std::string_view> flags) {
    FlagValues values;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help") return std::nullopt;
        if (std::find(flags.begin(), flags.end(), flag) == flags.end())
            throw UsageError("unknown option: " + flag);
        if (i + 1 >= argc) throw UsageError(flag + " needs a value");
        values.emplace_back(flag, argv[++i]);
    }
    return values;
}

std::optional<int> readCommandLine(const char* program, const std::string& usage, int argc,
                                   char** argv, std::initializer_list<std::string_view> flags,
                                   const std::function<void(const FlagValues&)>& read) {
    try {
        const auto values = parseFlagValues(argc, argv, flags);
        if (!values) {
            std::cout << usage;
            return 0;
        }
        read(*values);
        return std::nullopt;
    } catch (const UsageError& e) {
        std::cerr << program << ": " << e.what() << "\n" << usage;
        return 2;
    }
}

std::pair<std::string, std::uint16_t> parseHostPort(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("not HOST:PORT: " + text);
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, parsePort(text.substr(colon + 1))};
}

std::uint16_t parsePort(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || text.front() == '-' || value > 65535)
        throw std::invalid_argument("not a port: " + text);
    return static_cast<std::uint16_t>(value);
}

RelayEndpoint parseRelayEndpoint(const std::string& text) {
    auto [host, port] = parseHostPort(text);
    if (port == 0) throw std::invalid_argument("a relay needs a port above 0: " + text);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, host.c_str(), bytes) == 1) return {host, port, IPFamily::ipv4};
    if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) return {host, port, IPFamily::ipv6};
    throw std::invalid_argument("not an IP address: " + host);
}

std::vector<std::uint8_t> loadRelayKeyFile(const std::string& path, bool createIfMissing) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT && createIfMissing) return createKeyFile(path);
        throw std::runtime_error("cannot read " + path);
    }
    const std::string text = trimmed(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::uint8_t> key;
    try {
        key = HexEncoding::decode(text);
    } catch (const std::exception&) {
        throw std::invalid_argument(path + " does not hold a hex key");
    }
    if (key.size() < 32) throw std::invalid_argument(path + " holds a key shorter than 32 bytes");
    return key;
}

}  // namespace kx::test
