#include "KXSession/SignalingServerURL.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "KXSession/WebSocketSignalingClientError.hpp"

namespace kx {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

[[noreturn]] void refuse(std::string_view url, std::string reason) {
    throw WebSocketSignalingClientError(
        signalingclient::InvalidServerURL{std::string(url), std::move(reason)});
}

bool parseIPv4(std::string_view host, in_addr& out) {
    std::string text(host);
    return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool parseIPv6(std::string_view host, in6_addr& out) {
    std::string text(host);
    return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-')
        return false;
    return std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

}  // namespace

bool SignalingServerURL::isAddressLiteral(std::string_view host) {
    in_addr v4{};
    in6_addr v6{};
    return parseIPv4(host, v4) || parseIPv6(host, v6);
}

bool SignalingServerURL::isLoopbackHost(std::string_view host) {
    if (lowered(host) == "localhost") return true;
    in_addr v4{};
    if (parseIPv4(host, v4)) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (parseIPv6(host, v6)) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

SignalingServerURL SignalingServerURL::parse(std::string_view text) {
    SignalingServerURL url;
    auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) refuse(text, "no scheme");
    std::string scheme = lowered(text.substr(0, schemeEnd));
    if (scheme == "wss")
        url.secure = true;
    else if (scheme == "ws")
        url.secure = false;
    else
        refuse(text, "scheme must be wss (or ws to a loopback host)");

    std::string_view rest = text.substr(schemeEnd + 3);
    if (rest.find('#') != std::string_view::npos) refuse(text, "fragment");
    std::size_t authorityEnd = std::min(rest.find('/'), rest.find('?'));
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) refuse(text, "user information");
    if (std::any_of(target.begin(), target.end(),
                    [](unsigned char c) { return c <= 0x20 || c >= 0x7F; }))
        refuse(text, "invalid character in path");

    std::string_view host;
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) refuse(text, "unclosed IPv6 literal");
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        in6_addr v6{};
        if (!parseIPv6(host, v6)) refuse(text, "invalid IPv6 literal");
        if (!after.empty()) {
            if (after.front() != ':') refuse(text, "invalid port");
            portText = after.substr(1);
            if (portText.empty()) refuse(text, "invalid port");
        }
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) refuse(text, "invalid port");
        }
        if (!isHostName(host)) refuse(text, "invalid host");
    }

    url.port = url.secure ? 443 : 80;
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            refuse(text, "invalid port");
        url.port = static_cast<std::uint16_t>(value);
    }
    url.host = lowered(host);
    url.target = target.empty() ? "/" : std::string(target);
    if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
    if (!url.secure && !isLoopbackHost(url.host))
        refuse(text, "ws is allowed only to a loopback host; use wss");
    return url;
}

}  // namespace kx
