#include "Vantorix_Host/SingleInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "runtime/RuntimeLog.hpp"

namespace kx {
namespace {

constexpr std::size_t maxMessage = 256;
constexpr std::string_view privateSocketName = "single-instance";

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// False for a path that does not fit.
bool pathAddress(const std::filesystem::path& path, sockaddr_un& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

// A connected socket to the address, or -1. The connect does not wait: a listener whose queue
// is full (one that never accepts) gives -1 at once instead of holding the caller.
int connectTo(const sockaddr_un& address, socklen_t length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The uid the listener at the other end of a connected socket runs under.
std::optional<uid_t> peerUid(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    return peer.uid;
}

// A listening socket bound to the address, or -1 (errno kept). The first copy accepts only
// once its start-up is done: the launches meanwhile wait in the queue, and a full queue would
// look like a holder that never answers, so the queue is as long as the system allows.
int listenOn(const sockaddr_un& address, socklen_t length) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Only a listener under our uid gets the message.
bool sendTo(const sockaddr_un& address, socklen_t length, std::string_view message) {
    const int fd = connectTo(address, length);
    if (fd < 0) return false;
    const bool ours = peerUid(fd) == ::getuid();
    const bool ok = ours && ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(message.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string SingleInstance::socketName(uid_t uid) {
    return "com.vantorix.host.single-instance." + std::to_string(uid);
}

SingleInstance::SingleInstance(std::string name, std::filesystem::path privateFolder)
    : name_(std::move(name)), privateFolder_(std::move(privateFolder)) {}

SingleInstance::~SingleInstance() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (fd_ >= 0) {
        ::close(fd_);
        if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    }
}

bool SingleInstance::tryBecomePrimary() {
    if (fd_ >= 0) return true;
    sockaddr_un address;
    const socklen_t length = abstractAddress(name_, address);
    fd_ = listenOn(address, length);
    if (fd_ >= 0) {
        // A copy that went to the private socket while someone else held the name still runs.
        if (!privateListenerRuns()) return true;
        ::close(fd_);
        fd_ = -1;
        socketPath_ = privateFolder_ / std::string(privateSocketName);
        return false;
    }
    if (errno != EADDRINUSE) return false;
    // The name is taken: by a copy of ours, or by someone else squatting on it.
    const int probe = connectTo(address, length);
    const auto holder = probe >= 0 ? peerUid(probe) : std::nullopt;
    if (probe >= 0) ::close(probe);
    if (holder == ::getuid()) return false;
    runtimeLog(
        "single instance: the name " + name_ + " is held by uid " +
        (holder ? std::to_string(*holder) : std::string("unknown")) +
        (privateFolder_.empty() ? "; no private folder to go to" : "; using the private socket"));
    return !privateFolder_.empty() && becomePrimaryInPrivateFolder();
}

bool SingleInstance::privateListenerRuns() const {
    if (privateFolder_.empty()) return false;
    sockaddr_un address;
    socklen_t length = 0;
    if (!pathAddress(privateFolder_ / std::string(privateSocketName), address, length))
        return false;
    const int probe = connectTo(address, length);
    if (probe < 0) return false;
    const bool ours = peerUid(probe) == ::getuid();
    ::close(probe);
    return ours;
}

bool SingleInstance::becomePrimaryInPrivateFolder() {
    socketPath_ = privateFolder_ / std::string(privateSocketName);
    sockaddr_un address;
    socklen_t length = 0;
    if (!pathAddress(socketPath_, address, length)) return false;
    fd_ = listenOn(address, length);
    if (fd_ >= 0) return true;
    if (errno != EADDRINUSE) return false;
    // A copy of ours listens there, or a copy that ended left the file behind.
    if (const int probe = connectTo(address, length); probe >= 0) {
        ::close(probe);
        return false;
    }
    ::unlink(socketPath_.c_str());
    fd_ = listenOn(address, length);
    return fd_ >= 0;
}

void SingleInstance::startListening(std::function<void(std::string)> onMessage) {
    if (fd_ < 0 || thread_.joinable()) return;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) return;
    onMessage_ = std::move(onMessage);
    thread_ = std::thread([this] { listen(); });
}

void SingleInstance::listen() {
    pthread_setname_np(pthread_self(), "single-instance");
    const uid_t self = ::getuid();
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        std::string message;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == self) {
            // A short message from a copy that is about to exit: read it with a bound on time
            // and size so that a silent peer cannot hold the listener.
            timeval timeout{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buffer[maxMessage];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                message.append(buffer, static_cast<std::size_t>(n));
                if (message.size() > maxMessage) {
                    message.clear();
                    break;
                }
            }
        }
        ::close(client);
        if (!message.empty() && onMessage_) {
            try {
                onMessage_(std::move(message));
            } catch (...) {
                // A handler's failure must not end the listener.
            }
        }
    }
}

bool SingleInstance::notifyPrimary(std::string_view message) const {
    if (socketPath_.empty()) return notifyPrimary(name_, message);
    sockaddr_un address;
    socklen_t length = 0;
    return pathAddress(socketPath_, address, length) && sendTo(address, length, message);
}

bool SingleInstance::notifyPrimary(const std::string& name, std::string_view message) {
    sockaddr_un address;
    const socklen_t length = abstractAddress(name, address);
    return sendTo(address, length, message);
}

}  // namespace kx
