#include "net/LinuxNetworkInterfaceSource.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

// The kernel's netlink walking macros compare signed and unsigned lengths.
#pragma clang diagnostic ignored "-Wsign-compare"

namespace kx {
namespace {

// Closes a descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string attributeText(const rtattr* attr) {
    const char* data = static_cast<const char*>(RTA_DATA(attr));
    const std::size_t length = RTA_PAYLOAD(attr);
    return std::string(data, strnlen(data, length));
}

void parseLink(const nlmsghdr* message, std::map<std::string, LinkFacts>& out) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
    int remaining = static_cast<int>(IFLA_PAYLOAD(message));
    std::string name;
    LinkFacts facts;
    facts.hardwareType = info->ifi_type;
    for (auto* attr = IFLA_RTA(info); RTA_OK(attr, remaining); attr = RTA_NEXT(attr, remaining)) {
        switch (attr->rta_type) {
            case IFLA_IFNAME:
                name = attributeText(attr);
                break;
            case IFLA_PARENT_DEV_NAME:
                facts.hasParentDevice = true;
                break;
            case IFLA_LINKINFO: {
                int nestedRemaining = static_cast<int>(RTA_PAYLOAD(attr));
                for (auto* nested = static_cast<rtattr*>(RTA_DATA(attr));
                     RTA_OK(nested, nestedRemaining); nested = RTA_NEXT(nested, nestedRemaining)) {
                    if (nested->rta_type == IFLA_INFO_KIND) facts.linkKind = attributeText(nested);
                }
                break;
            }
            default:
                break;
        }
    }
    if (!name.empty()) out[name] = facts;
}

}  // namespace

LinuxNetworkInterfaceSource::LinuxNetworkInterfaceSource(std::string sysfsNetRoot)
    : sysfsNetRoot_(std::move(sysfsNetRoot)) {}

std::optional<std::vector<InterfaceAddressEntry>> LinuxNetworkInterfaceSource::interfaceAddresses()
    const {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddressEntry> entries;
    for (const ifaddrs* item = list; item; item = item->ifa_next) {
        InterfaceAddressEntry entry;
        entry.name = item->ifa_name ? item->ifa_name : "";
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.running = (item->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        if (item->ifa_addr) {
            if (item->ifa_addr->sa_family == AF_INET) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr,
                          text, sizeof text);
                entry.family = AddressFamily::ipv4;
                entry.address = text;
            } else if (item->ifa_addr->sa_family == AF_INET6) {
                char text[INET6_ADDRSTRLEN] = {};
                inet_ntop(AF_INET6,
                          &reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr, text,
                          sizeof text);
                entry.family = AddressFamily::ipv6;
                entry.address = text;
            } else {
                entry.family = AddressFamily::other;
            }
        }
        entries.push_back(std::move(entry));
    }
    freeifaddrs(list);
    return entries;
}

std::map<std::string, LinkFacts> LinuxNetworkInterfaceSource::links() const {
    std::map<std::string, LinkFacts> result;
    Descriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0) return result;

    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(socket.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
        return result;
    }

    // A dump always ends with NLMSG_DONE; the time-out only guards against a kernel that
    // never answers.
    timeval timeout{1, 0};
    setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t received = recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received <= 0) break;
        int remaining = static_cast<int>(received);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data());
             NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                for (auto& [name, facts] : result) addSysfsFacts(name, facts);
                return result;
            }
            if (message->nlmsg_type == RTM_NEWLINK) parseLink(message, result);
        }
    }
    for (auto& [name, facts] : result) addSysfsFacts(name, facts);
    return result;
}

void LinuxNetworkInterfaceSource::addSysfsFacts(const std::string& name, LinkFacts& facts) const {
    // Names come from the kernel; still refuse anything that could leave the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    const std::filesystem::path link = std::filesystem::path(sysfsNetRoot_) / name;
    std::error_code error;
    std::ifstream uevent(link / "uevent");
    for (std::string line; std::getline(uevent, line);) {
        if (line.rfind("DEVTYPE=", 0) == 0) facts.deviceType = line.substr(8);
    }
    facts.isWireless = std::filesystem::exists(link / "wireless", error) ||
                       std::filesystem::exists(link / "phy80211", error);
    if (std::filesystem::exists(link / "device", error)) facts.hasParentDevice = true;
}

std::optional<std::string> LinuxNetworkInterfaceSource::localIPv4Towards(
    const std::string& destination) const {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(53);
    if (inet_pton(AF_INET, destination.c_str(), &remote.sin_addr) != 1) return std::nullopt;
    Descriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (socket.get() < 0) return std::nullopt;
    // Connecting a UDP socket only chooses the route and the source address; nothing is sent.
    if (connect(socket.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

}  // namespace kx
