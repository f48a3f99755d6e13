// The send guard: a preload shim for test runs (LD_PRELOAD, set by kx_guard_sends in the CTest
// environment of the tests that use the network). A test process, or any child it starts,
// that tries to send to an IP address outside loopback and the NAT lab's ranges
// (testsupport/LabAddresses.hpp) is stopped at once: the guard names the call and the address
// on standard error and aborts, so the test fails loudly instead of reaching a public STUN
// server or resolver.
//
// Watched: sendto, sendmsg and sendmmsg to an address; send, and the three without an address,
// on a connected socket (its peer is read back); connect of a stream socket, which sends at once.
// Connecting a datagram socket sends nothing (route probes do it towards public addresses), so
// it is allowed, but the socket is remembered: a later write or writev on it is checked too.
// Non-IP sockets (Unix, netlink) are never refused.
//
// It is no part of the shipping code and is compiled without sanitizers, so that it also loads
// into uninstrumented children (shells, ip, daemons a test starts).

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "testsupport/LabAddresses.hpp"

namespace {

// Descriptors of datagram sockets connected outside the lab (a hint: the peer is read back).
constexpr int kTrackedDescriptors = 1 << 16;
std::atomic<unsigned long long> connectedOutside[kTrackedDescriptors / 64];

void remember(int fd, bool outside) {
    if (fd < 0 || fd >= kTrackedDescriptors) return;
    const unsigned long long bit = 1ull << (fd % 64);
    if (outside)
        connectedOutside[fd / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        connectedOutside[fd / 64].fetch_and(~bit, std::memory_order_relaxed);
}

bool mayBeConnectedOutside(int fd) {
    if (fd < 0 || fd >= kTrackedDescriptors) return false;
    return (connectedOutside[fd / 64].load(std::memory_order_relaxed) >> (fd % 64)) & 1;
}

template <class Function>
Function next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        static const char message[] = "kx-send-guard: a libc call is missing\n";
        syscall(SYS_write, STDERR_FILENO, message, sizeof message - 1);
        abort();
    }
    return reinterpret_cast<Function>(found);
}

[[noreturn]] void refuse(const char* call, const sockaddr* address) {
    char ip[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip);
        port = ntohs(v4->sin_port);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, ip, sizeof ip);
        port = ntohs(v6->sin6_port);
    }
    char line[320];
    const int length = std::snprintf(
        line, sizeof line,
        "kx-send-guard: %s to %s port %u refused: tests may reach only loopback and the NAT "
        "lab (%s)\n",
        call, ip, port, kx::test::kLabRangesText);
    if (length > 0) syscall(SYS_write, STDERR_FILENO, line, static_cast<size_t>(length));
    abort();
}

void check(const char* call, const sockaddr* address, socklen_t length) {
    if (!kx::test::isLabDestination(address, length)) refuse(call, address);
}

// For a send without an address: the connected peer, if any.
void checkPeer(const char* call, int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        remember(fd, false);  // not a connected socket (any more)
        return;
    }
    check(call, reinterpret_cast<const sockaddr*>(&peer), length);
}

bool isDatagramSocket(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

}  // namespace

extern "C" {

int connect(int fd, const sockaddr* address, socklen_t length) {
    static const auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
    const bool datagram = isDatagramSocket(fd);
    const bool lab = kx::test::isLabDestination(address, length);
    if (!lab && !datagram) refuse("connect", address);
    const int result = real(fd, address, length);
    if (datagram && result == 0) remember(fd, !lab);
    return result;
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const sockaddr* address,
               socklen_t length) {
    static const auto real =
        next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
    if (address != nullptr)
        check("sendto", address, length);
    else
        checkPeer("sendto", fd);
    return real(fd, buffer, size, flags, address, length);
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
    checkPeer("send", fd);
    return real(fd, buffer, size, flags);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static const auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    if (message != nullptr && message->msg_name != nullptr)
        check("sendmsg", static_cast<const sockaddr*>(message->msg_name), message->msg_namelen);
    else
        checkPeer("sendmsg", fd);
    return real(fd, message, flags);
}

int sendmmsg(int fd, mmsghdr* messages, unsigned int count, int flags) {
    static const auto real = next<int (*)(int, mmsghdr*, unsigned int, int)>("sendmmsg");
    bool peerChecked = false;
    for (unsigned int i = 0; messages != nullptr && i < count; ++i) {
        const msghdr& header = messages[i].msg_hdr;
        if (header.msg_name != nullptr) {
            check("sendmmsg", static_cast<const sockaddr*>(header.msg_name), header.msg_namelen);
        } else if (!peerChecked) {
            checkPeer("sendmmsg", fd);
            peerChecked = true;
        }
    }
    return real(fd, messages, count, flags);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (mayBeConnectedOutside(fd)) checkPeer("write", fd);
    return real(fd, buffer, size);
}

ssize_t writev(int fd, const iovec* vectors, int count) {
    static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    if (mayBeConnectedOutside(fd)) checkPeer("writev", fd);
    return real(fd, vectors, count);
}

}  // extern "C"
