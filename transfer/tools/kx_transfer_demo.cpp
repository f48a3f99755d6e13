// kx-transfer-demo: one file crosses between two processes over a Unix socket that stands in
// for the file data channel. The sender offers a patterned file (64 MiB unless --mib N), the
// receiver process takes frames into its part file and is killed at about 40 %; a new
// receiver process resumes from the part file, and both sides print their digests. Exits 1
// when the transfer fails, does not resume, or the digests differ. Everything lives in a
// private temporary folder that is removed at the end (--keep leaves it).
//
// Messages on the socket: 4 bytes of big-endian length, one type byte, the payload:
// 'O' file.offer, 'A' file.accept, 'E' file.end, 'R' file.result (JSON), 'F' a data frame.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/FileDataFrame.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"
#include "transfer/FileChecksum.hpp"
#include "transfer/FileTransferReceiver.hpp"
#include "transfer/FileTransferSender.hpp"

namespace {

using namespace kx;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Message {
    char type = 0;
    Bytes payload;
};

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

void sendMessage(int fd, char type, const std::uint8_t* data, std::size_t size) {
    const std::uint32_t length = static_cast<std::uint32_t>(size + 1);
    const std::uint8_t head[5] = {
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
        static_cast<std::uint8_t>(type)};
    writeAll(fd, head, sizeof head);
    writeAll(fd, data, size);
}

template <class T>
void sendJSON(int fd, char type, const T& value) {
    const std::string text = KXJSONCoding::encode(value);
    sendMessage(fd, type, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::optional<Message> readMessage(int fd) {
    std::uint8_t head[4];
    if (!readAll(fd, head, 4)) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | head[3];
    if (length == 0 || length > 1 + FileDataFrame::maxLength + 65536) return std::nullopt;
    Bytes body(length);
    if (!readAll(fd, body.data(), body.size())) return std::nullopt;
    return Message{static_cast<char>(body[0]), Bytes(body.begin() + 1, body.end())};
}

template <class T>
T expectJSON(int fd, char type) {
    auto message = readMessage(fd);
    if (!message || message->type != type) throw std::runtime_error("unexpected message");
    return KXJSONCoding::decode<T>(std::string_view(
        reinterpret_cast<const char*>(message->payload.data()), message->payload.size()));
}

// ---- the receiving process ----

Task<void> receiveAll(int fd, fs::path destination) {
    const auto offer = expectJSON<FileOfferMessage>(fd, 'O');
    auto receiver =
        co_await FileTransferReceiver::open(offer, destination, FileConflictPolicy::autoRename);
    sendJSON(fd, 'A', receiver->acceptMessage());
    for (;;) {
        auto message = readMessage(fd);
        if (!message) throw std::runtime_error("the sender went away");
        if (message->type == 'F') {
            (void)co_await receiver->receive(std::move(message->payload));
            continue;
        }
        const auto end = KXJSONCoding::decode<FileEndMessage>(std::string_view(
            reinterpret_cast<const char*>(message->payload.data()), message->payload.size()));
        const FileTransferOutcome outcome = co_await receiver->finish(end.sha256);
        sendJSON(fd, 'R', outcome.result);
        std::cout << "receiver: stored " << outcome.finalPath.filename().string()
                  << " sha256=" << outcome.result.sha256 << std::endl;
        co_return;
    }
}

int receiverMain(const char* socketPath, const char* destination) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
    try {
        testing::blockingWait(receiveAll(fd, destination));
    } catch (const std::exception& e) {
        std::cerr << "receiver: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

// ---- the sending process ----

struct Peer {
    pid_t pid = -1;
    int fd = -1;
};

Peer startReceiver(int listener, const fs::path& socketPath, const fs::path& destination) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/proc/self/exe", "kx-transfer-demo", "--receive", socketPath.c_str(),
                destination.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) throw std::runtime_error("accept failed");
    return Peer{pid, fd};
}

Task<void> frameToSocket(int fd, std::vector<std::uint8_t> frame) {
    sendMessage(fd, 'F', frame.data(), frame.size());
    co_return;
}

struct Attempt {
    std::uint64_t acceptedOffset = 0;
    std::optional<std::string> digest;
    std::string failure;
};

Task<void> sendOnce(std::shared_ptr<FileTransferSender> sender, Peer* peer, bool killAt40,
                    Attempt* out) {
    sendJSON(peer->fd, 'O', sender->makeOffer(std::nullopt));
    const auto accept = expectJSON<FileAcceptMessage>(peer->fd, 'A');
    out->acceptedOffset = accept.offset;
    const std::uint64_t killAt = sender->totalSize() * 2 / 5;
    const int fd = peer->fd;
    try {
        out->digest = co_await sender->send(
            accept.offset, [] { return std::int64_t{0}; },
            [fd](std::vector<std::uint8_t> frame) { return frameToSocket(fd, std::move(frame)); },
            [peer, killAt40, killAt](const FileTransferProgress& progress) {
                if (killAt40 && peer->pid > 0 && progress.bytesTransferred >= killAt) {
                    ::kill(peer->pid, SIGKILL);
                    ::waitpid(peer->pid, nullptr, 0);
                    peer->pid = -1;
                }
            });
    } catch (const std::exception& e) {
        out->failure = e.what();
    }
}

void writePatterned(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::uint64_t at = 0; at < size; at += block.size()) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            const std::uint64_t x = at + i;
            block[i] = static_cast<char>((x * 2654435761u) >> 13);
        }
        out.write(block.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - at)));
    }
}

int senderMain(std::uint64_t mib, bool keep) {
    std::string pattern = (fs::temp_directory_path() / "kx-transfer-demo-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path folder = pattern;
    const fs::path source = folder / "source.bin";
    const fs::path destination = folder / "received";
    const fs::path socketPath = folder / "channel";
    int status = 1;
    try {
        writePatterned(source, mib << 20);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0)
            throw std::runtime_error("cannot listen on the channel socket");

        TimerService timers;
        auto sender = FileTransferSender::make("tx-demo-1", source, FileDirection::toHost,
                                               std::nullopt, timers);
        std::cout << "sender: offering " << sender->fileName() << " of " << sender->totalSize()
                  << " bytes" << std::endl;

        Peer first = startReceiver(listener, socketPath, destination);
        Attempt interrupted;
        testing::blockingWait(sendOnce(sender, &first, true, &interrupted));
        ::close(first.fd);
        if (first.pid > 0) ::waitpid(first.pid, nullptr, 0);
        std::cout << "sender: receiver killed, first attempt ended: "
                  << (interrupted.failure.empty() ? "completed" : interrupted.failure) << std::endl;

        Peer second = startReceiver(listener, socketPath, destination);
        Attempt resumed;
        testing::blockingWait(sendOnce(sender, &second, false, &resumed));
        if (!resumed.digest) throw std::runtime_error("second attempt failed: " + resumed.failure);
        sendJSON(second.fd, 'E', FileEndMessage{sender->tid(), *resumed.digest});
        const auto result = expectJSON<FileResultMessage>(second.fd, 'R');
        ::close(second.fd);
        int childStatus = 0;
        ::waitpid(second.pid, &childStatus, 0);

        const std::string stored = FileChecksum::sha256Hex(destination / sender->fileName());
        std::cout << "sender: resumed at " << resumed.acceptedOffset << " of "
                  << sender->totalSize() << " bytes\n"
                  << "sender: sha256=" << *resumed.digest << "\n"
                  << "receiver: sha256=" << result.sha256
                  << " ok=" << (result.ok ? "true" : "false") << "\n"
                  << "stored file: sha256=" << stored << std::endl;
        const bool resumedFromPart =
            resumed.acceptedOffset > 0 && resumed.acceptedOffset < sender->totalSize();
        if (result.ok && resumedFromPart && result.sha256 == *resumed.digest &&
            stored == *resumed.digest) {
            std::cout << "digests match" << std::endl;
            status = 0;
        } else {
            std::cout << "transfer failed" << (resumedFromPart ? "" : ": did not resume")
                      << std::endl;
        }
        ::close(listener);
    } catch (const std::exception& e) {
        std::cerr << "kx-transfer-demo: " << e.what() << std::endl;
    }
    if (!keep)
        fs::remove_all(folder);
    else
        std::cout << "kept " << folder.string() << std::endl;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--receive")
        return receiverMain(argv[2], argv[3]);
    std::uint64_t mib = 64;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--keep")
            keep = true;
        else if (arg == "--mib" && i + 1 < argc)
            mib = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::cerr << "usage: kx-transfer-demo [--mib N] [--keep]" << std::endl;
            return 2;
        }
    }
    return senderMain(mib, keep);
}
