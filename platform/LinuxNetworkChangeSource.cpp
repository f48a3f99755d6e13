/*
 * Turns the kernel's routing messages into a yes or no: may the network have changed. The
 * constructor opens a netlink socket that collects messages and an eventfd that serves to wake a
 * waiter. waitForChange polls both and, when the socket has data, lets drain empty it and judge
 * what came. interrupt sets a flag and makes the eventfd readable; neither is reset, so an
 * interrupted source stays interrupted.
 */
#include "platform/LinuxNetworkChangeSource.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace kx {

LinuxNetworkChangeSource::LinuxNetworkChangeSource() {
    netlinkFd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlinkFd_ < 0)
        throw NetworkMonitorError(std::string("netlink socket: ") + std::strerror(errno));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // nl_pid stays zero from the initialiser, so the kernel picks the socket's address.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(netlinkFd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // errno is saved because close may overwrite it; the socket is closed by hand because a
        // throwing constructor never runs its destructor.
        const int error = errno;
        ::close(netlinkFd_);
        throw NetworkMonitorError(std::string("netlink bind: ") + std::strerror(error));
    }
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        const int error = errno;
        ::close(netlinkFd_);
        throw NetworkMonitorError(std::string("eventfd: ") + std::strerror(error));
    }
}

LinuxNetworkChangeSource::~LinuxNetworkChangeSource() {
    ::close(netlinkFd_);
    ::close(wakeFd_);
}

void LinuxNetworkChangeSource::interrupt() {
    interrupted_ = true;
    const std::uint64_t one = 1;
    // The result can be ignored: an eventfd whose counter is too full to take the write is
    // readable already.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool LinuxNetworkChangeSource::waitForChange(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    while (!interrupted_) {
        int waitMs = -1;
        if (timeout) {
            // Rounding up turns a remaining 0.3 ms into 1 ms; rounded down to 0 it would end the
            // wait early. The remainder is computed anew on each pass, so signals and
            // uninteresting messages do not extend the wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            waitMs = static_cast<int>(left.count());
        }
        pollfd entries[2] = {{netlinkFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(entries, 2, waitMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // The wake entry is looked at first, so an interruption wins over messages queued at the
        // same time.
        if (entries[1].revents != 0) return false;
        // Messages outside the groups' interest (a route of another table family, say) wait on.
        if (entries[0].revents != 0 && drain()) return !interrupted_;
    }
    return false;
}

bool LinuxNetworkChangeSource::drain() {
    alignas(nlmsghdr) char buffer[16384];
    bool changed = false;
    while (true) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(netlinkFd_, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {  // the kernel dropped notifications: anything may differ
                changed = true;
                continue;
            }
            return changed;  // EAGAIN: the queue is empty
        }
        if (n == 0) return changed;
        if (sender.nl_pid != 0) continue;  // only the kernel's notifications count
        // Walk the datagram's messages; a truncated or malformed one ends the walk.
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= static_cast<std::size_t>(n);) {
            nlmsghdr header;
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof(nlmsghdr) ||
                header.nlmsg_len > static_cast<std::size_t>(n) - offset)
                break;
            // Messages start on 4-byte boundaries: a length of 30 moves the offset by 32. That may
            // step past n; the loop's condition then ends the walk before n - offset could wrap.
            offset += NLMSG_ALIGN(header.nlmsg_len);
            switch (header.nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK:
                case RTM_NEWADDR:
                case RTM_DELADDR:
                case RTM_NEWROUTE:
                case RTM_DELROUTE:
                    changed = true;
                    break;
                default:
                    break;
            }
        }
    }
}

}  // namespace kx
