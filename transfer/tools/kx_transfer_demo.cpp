// kx-transfer-demo: one file crosses between two processes over a Unix socket that stands in
// for the session's control and file channels. The sender offers a patterned file (64 MiB
// unless --mib N), the receiver process takes frames into its part file and is killed at about
// 40 %; a new receiver process resumes from the part file, and both sides print their digests.
// Exits 1 when the transfer fails, does not resume, or the digests differ. Everything lives in
// a private temporary folder that is removed at the end (--keep leaves it). The same run over
// the real data channel: kx-transfer-run.
//
// Messages on the socket: 4 bytes of big-endian length, one type byte, the payload:
// 'C' a control message (JSON), 'F' a data frame.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/FileDataFrame.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "transfer/tools/TransferDemo.hpp"

namespace {

using namespace kx;
using namespace kx::transferdemo;
namespace fs = std::filesystem;

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the peer closed the channel");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class SocketChannel final : public DemoChannel {
  public:
    explicit SocketChannel(int fd) : fd_(fd) {}
    ~SocketChannel() override { ::close(fd_); }

    void sendControl(const ControlChannelMessage& message) override {
        const std::string text = KXJSONCoding::encode(message);
        sendMessage('C', reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    Task<void> sendFrame(Bytes frame) override {
        sendMessage('F', frame.data(), frame.size());
        co_return;
    }
    Task<void> flush() override { co_return; }
    std::optional<Incoming> next() override {
        std::uint8_t head[4];
        if (!readAll(fd_, head, 4)) return std::nullopt;
        const std::uint32_t length = (std::uint32_t{head[0]} << 24) |
                                     (std::uint32_t{head[1]} << 16) |
                                     (std::uint32_t{head[2]} << 8) | head[3];
        if (length == 0 || length > 1 + FileDataFrame::maxLength + 65536) return std::nullopt;
        Bytes body(length);
        if (!readAll(fd_, body.data(), body.size())) return std::nullopt;
        if (body[0] == 'F') return Incoming(Bytes(body.begin() + 1, body.end()));
        return Incoming(KXJSONCoding::decode<ControlChannelMessage>(
            std::string_view(reinterpret_cast<const char*>(body.data() + 1), body.size() - 1)));
    }

  private:
    void sendMessage(char type, const std::uint8_t* data, std::size_t size) {
        const std::uint32_t length = static_cast<std::uint32_t>(size + 1);
        const std::uint8_t head[5] = {
            static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(type)};
        writeAll(fd_, head, sizeof head);
        writeAll(fd_, data, size);
    }

    const int fd_;
};

int receiverMain(const char* socketPath, const char* destination) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    SocketChannel channel(fd);
    return runReceiver(channel, destination);
}

pid_t startReceiverProcess(const fs::path& socketPath, const fs::path& destination) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", "kx-transfer-demo", "--receive", socketPath.c_str(),
                destination.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// A receiver process joined to the sender by one connection on the listening socket.
class SocketReceiver final : public ReceiverProcess {
  public:
    SocketReceiver(int listener, const fs::path& socketPath, const fs::path& destination)
        : child_(startReceiverProcess(socketPath, destination)) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) throw std::runtime_error("accept failed");
        channel_.emplace(fd);
    }
    // The channel closes first, so that a receiver waiting for frames sees the end.
    ~SocketReceiver() override {
        channel_.reset();
        child_.kill();
    }
    DemoChannel& channel() override { return *channel_; }
    void kill() override { child_.kill(); }
    bool exitedCleanly() override { return child_.exitedCleanly(); }

  private:
    ChildProcess child_;
    std::optional<SocketChannel> channel_;
};

int senderMain(const SenderOptions& options) {
    TemporaryFolder folder("kx-transfer-socket");
    const fs::path socketPath = folder.path() / "channel";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    int status = 1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0) {
        status = runSender(options, [&](const fs::path& destination) {
            return std::make_unique<SocketReceiver>(listener, socketPath, destination);
        });
    } else {
        std::cerr << "kx-transfer-demo: cannot listen on the channel socket" << std::endl;
    }
    ::close(listener);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::string_view(argv[1]) == "--receive")
            return receiverMain(argv[2], argv[3]);
        const auto options = senderOptions(argc, argv, "kx-transfer-demo");
        return options ? senderMain(*options) : 2;
    } catch (const std::exception& e) {
        std::cerr << "kx-transfer-demo: " << e.what() << std::endl;
        return 1;
    }
}
