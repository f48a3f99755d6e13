#include "net/PathDemultiplexer.hpp"

#include <charconv>

namespace kx {

bool PathDemultiplexer::isPrivateIPv4(std::string_view ip) {
    if (ip.starts_with("10.") || ip.starts_with("192.168.")) return true;
    if (!ip.starts_with("172.")) return false;
    const std::string_view rest = ip.substr(4);
    const std::string_view second = rest.substr(0, rest.find('.'));
    if (second.empty()) return false;
    int value = 0;
    const auto [end, error] = std::from_chars(second.data(), second.data() + second.size(), value);
    if (error != std::errc() || end != second.data() + second.size()) return false;
    return value >= 16 && value <= 31;
}

bool PathDemultiplexer::isLocalIPv4(std::string_view ip) {
    return isPrivateIPv4(ip) || ip.starts_with("169.254.") || ip.starts_with("127.");
}

}  // namespace kx
