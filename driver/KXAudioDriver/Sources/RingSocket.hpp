#pragma once
// The hand-over of the loopback ring between the sound-server module and its one writer: a
// Unix stream socket in a private folder of $XDG_RUNTIME_DIR. On a connection the module sends
// one status byte: 'K' with the ring's memory file attached (SCM_RIGHTS), or 'B' when another
// writer holds the ring; a peer of another user gets nothing and is closed at once. The
// writer's turn lasts until its connection closes.

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace kx {

inline constexpr char ringSocketAccepted = 'K';
inline constexpr char ringSocketBusy = 'B';

struct RingSocketPlace {
    std::string folder;
    std::string socket;
};

// None without $XDG_RUNTIME_DIR (no user session to publish into).
inline std::optional<RingSocketPlace> ringSocketPlace() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return std::nullopt;
    RingSocketPlace place;
    place.folder = std::string(runtime) + "/vantorix-audio";
    place.socket = place.folder + "/ring.sock";
    return place;
}

// How long a connect or the wait for the module's answer may take: a module whose loop is
// stuck must not hold the host.
inline constexpr int ringSocketTimeoutMs = 2000;

// A connected socket, or -1.
inline int connectRingSocket(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval timeout{ringSocketTimeoutMs / 1000, (ringSocketTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One status byte with room for one attached descriptor.
struct RingSocketMessage {
    char status = 0;
    iovec iov{&status, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    RingSocketMessage() {
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    RingSocketMessage(const RingSocketMessage&) = delete;
    RingSocketMessage& operator=(const RingSocketMessage&) = delete;
};

inline bool sendRingHandover(int socketFd, int memfd) {
    RingSocketMessage m;
    m.status = ringSocketAccepted;
    msghdr& message = m.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &memfd, sizeof(int));
    return sendmsg(socketFd, &message, MSG_NOSIGNAL) == 1;
}

inline void sendRingRefusal(int socketFd) {
    const char status = ringSocketBusy;
    (void)send(socketFd, &status, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

enum class RingHandover { accepted, busy, refused };

struct RingHandoverResult {
    RingHandover outcome = RingHandover::refused;
    int memfd = -1;  // with accepted: the ring's memory file, owned by the caller
};

// Waits for the module's answer on a connected socket.
inline RingHandoverResult receiveRingHandover(int socketFd) {
    RingSocketMessage m;
    msghdr& message = m.message;
    const char& status = m.status;
    ssize_t n;
    do {
        n = recvmsg(socketFd, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    RingHandoverResult result;
    int received = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS &&
            h->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&received, CMSG_DATA(h), sizeof(int));
    }
    if (n == 1 && status == ringSocketAccepted && received >= 0 &&
        !(message.msg_flags & MSG_CTRUNC)) {
        result.outcome = RingHandover::accepted;
        result.memfd = received;
        return result;
    }
    if (received >= 0) close(received);
    if (n == 1 && status == ringSocketBusy) result.outcome = RingHandover::busy;
    return result;
}

}  // namespace kx
