#include "KXSession/SessionControllers/LocalProbeContext.hpp"

#include <charconv>
#include <set>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "net/NetworkInterfaceInspector.hpp"
#include "runtime/RunBlocking.hpp"

namespace kx {

namespace {

constexpr int kDnsTimeoutMs = 500;
constexpr int kClassifyTimeoutMs = 550;

LocalProbeContext::SocketRef openSocket(std::optional<std::string> interfaceName, bool ipv6,
                                        std::optional<std::string> bindAddress, bool largeBuffers) {
    try {
        return std::make_shared<BoundUDPSocket>(std::move(interfaceName), ipv6,
                                                std::move(bindAddress), 0, true, largeBuffers);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

LocalProbeEnvironment LocalProbeEnvironment::system() {
    LocalProbeEnvironment environment;
    environment.snapshot = [] { return NetworkInterfaceInspector::systemSnapshot(); };
    environment.defaultPublicStun = NATClassifier::defaultSTUNServers();
    environment.lookup = NATClassifier::publicResolverLookup();
    return environment;
}

void LocalProbeContext::closeAll() {
    for (SocketRef* socket : {&primarySocket, &lanSocket, &ipv6Socket}) {
        if (*socket) (*socket)->close();
        socket->reset();
    }
}

Task<ServerStunLists> serverStunLists(SignalingTransport& transport) {
    ServerStunLists lists;
    if (std::optional<AuthOkBody> auth = co_await transport.authInfo()) {
        lists.reflectors = std::move(auth->reflectors);
        lists.publicStun = std::move(auth->publicStun);
    }
    co_return lists;
}

Task<std::optional<LocalProbeContext>> probeLocalNetwork(std::int64_t attempt, bool loopbackOnly,
                                                         std::vector<EndpointDescriptor> reflectors,
                                                         std::vector<EndpointDescriptor> publicStun,
                                                         LocalProbeEnvironment environment) {
    LocalProbeContext context;
    if (loopbackOnly) {
        context.primarySocket = openSocket(std::nullopt, false, "127.0.0.1", false);
        if (!context.primarySocket) co_return std::nullopt;
        const HostPort self{"127.0.0.1", context.primarySocket->localPort()};
        context.netInfo.attempt = attempt;
        context.netInfo.iface = {InterfaceKind::wifi, false};
        context.netInfo.lan = {self};
        context.netInfo.mapping = {NatMappingKind::easy, {}, {"127.0.0.1"}, 0};
        context.netInfo.primary = self;
        co_return std::optional<LocalProbeContext>(std::move(context));
    }

    const NetworkEnvironmentSnapshot snapshot =
        environment.snapshot ? environment.snapshot() : NetworkEnvironmentSnapshot{};
    const std::optional<LocalInterfaceSnapshot>& primary = snapshot.primaryInterface;
    const std::optional<std::string> name =
        primary ? std::optional<std::string>(primary->name) : std::nullopt;

    context.primarySocket = openSocket(name, false, std::nullopt, true);
    if (!context.primarySocket) co_return std::nullopt;
    const std::uint16_t primaryPort = context.primarySocket->localPort();

    // LAN list: the primary interface's addresses on the primary port, then every other local
    // address on the LAN socket's port (the primary port when that socket cannot be had).
    std::set<std::string> seen;
    std::vector<HostPort> lan;
    if (primary)
        for (const std::string& address : primary->ipv4Addresses)
            if (seen.insert(address).second) lan.push_back({address, primaryPort});
    std::vector<std::string> extra;
    for (const LocalInterfaceSnapshot& interface : snapshot.interfaces)
        for (const std::string& address : interface.ipv4Addresses)
            if (seen.insert(address).second) extra.push_back(address);
    if (!extra.empty()) {
        context.lanSocket = openSocket(std::nullopt, false, std::nullopt, true);
        const std::uint16_t port = context.lanSocket ? context.lanSocket->localPort() : primaryPort;
        for (const std::string& address : extra) lan.push_back({address, port});
    }

    std::vector<std::string> v6Addresses;
    if (primary) {
        v6Addresses = primary->globalIPv6Addresses;
    } else {
        for (const LocalInterfaceSnapshot& interface : snapshot.interfaces)
            v6Addresses.insert(v6Addresses.end(), interface.globalIPv6Addresses.begin(),
                               interface.globalIPv6Addresses.end());
    }
    std::vector<HostPort> ipv6;
    if (!v6Addresses.empty()) {
        context.ipv6Socket = openSocket(name, true, std::nullopt, true);
        if (context.ipv6Socket)
            for (const std::string& address : v6Addresses)
                ipv6.push_back({address, context.ipv6Socket->localPort()});
    }

    std::vector<EndpointDescriptor> endpoints = std::move(reflectors);
    const std::vector<EndpointDescriptor>& stun =
        publicStun.empty() ? environment.defaultPublicStun : publicStun;
    endpoints.insert(endpoints.end(), stun.begin(), stun.end());

    auto socket = context.primarySocket;
    auto lookup = environment.lookup;
    auto classify = [socket, endpoints, name, lookup] {
        std::vector<STUNTarget> targets;
        if (lookup)
            targets =
                NATClassifier::resolveSTUNTargets(endpoints, name, false, kDnsTimeoutMs, lookup);
        if (targets.empty()) return NatMappingInfo{NatMappingKind::unknown, {}, {}, 0};
        return NATClassifier::classify(targets, *socket, kClassifyTimeoutMs);
    };
    BlockingWorkers& workers =
        environment.workers ? *environment.workers : BlockingWorkers::shared();
    NatMappingInfo mapping = co_await runBlocking(std::move(classify), "local-probe", workers);

    std::optional<HostPort> primaryAddress;
    if (!mapping.samples.empty())
        primaryAddress = HostPort{mapping.samples.front().ip, mapping.samples.front().port};
    else if (!lan.empty())
        primaryAddress = lan.front();

    context.interfaceName = name;
    context.stunDescriptors = std::move(endpoints);
    context.netInfo.attempt = attempt;
    context.netInfo.iface = {primary ? primary->kind : InterfaceKind::other,
                             snapshot.vpnOrTunActive};
    context.netInfo.lan = std::move(lan);
    context.netInfo.ipv6 = std::move(ipv6);
    context.netInfo.mapping = std::move(mapping);
    context.netInfo.primary = primaryAddress;
    co_return std::optional<LocalProbeContext>(std::move(context));
}

std::string localNetworkSignature(bool loopbackOnly, const LocalProbeEnvironment& environment) {
    if (loopbackOnly) return "loopback";
    const NetworkEnvironmentSnapshot snapshot =
        environment.snapshot ? environment.snapshot() : NetworkEnvironmentSnapshot{};
    const auto& primary = snapshot.primaryInterface;
    std::string signature = primary ? primary->name : "none";
    signature += '|';
    if (primary && !primary->ipv4Addresses.empty()) signature += primary->ipv4Addresses.front();
    signature += '|';
    if (primary && !primary->globalIPv6Addresses.empty())
        signature += primary->globalIPv6Addresses.front();
    signature += '|';
    signature += snapshot.vpnOrTunActive ? "true" : "false";
    return signature;
}

bool isLocalAddressLiteral(std::string_view address) {
    if (address == "127.0.0.1" || address == "::1") return true;
    if (address.starts_with("10.") || address.starts_with("192.168.")) return true;
    if (!address.starts_with("172.")) return false;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= address.size()) {
        const std::size_t dot = address.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? address.size() : dot;
        if (end > start) pieces.push_back(address.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() != 4) return false;
    int second = 0;
    const std::string_view piece = pieces[1];
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), second);
    if (error != std::errc() || end != piece.data() + piece.size()) return false;
    return second >= 16 && second <= 31;
}

std::string redactedAddressList(const std::vector<std::string>& addresses) {
    if (addresses.empty()) return "-";
    std::string text;
    for (const std::string& address : addresses) {
        if (!text.empty()) text += ',';
        text += KXSessionDiagnostics::redactIP(address);
    }
    return text;
}

}  // namespace kx
