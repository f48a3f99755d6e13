// send-guard-probe CALL ADDRESS PORT: makes one call towards the address, for the send guard's
// tests (which run it inside a network namespace of its own, so nothing can leave the machine).
// Exits 0 once the call has returned, whatever its result; 2 for a usage error.
//
//   CALL: sendto | sendmsg | connect-udp | send-connected | write-connected | connect-tcp

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string call = argv[1];
    sockaddr_storage storage{};
    socklen_t length = 0;
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, argv[2], &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, argv[2], &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return 2;
    }
    const auto* address = reinterpret_cast<const sockaddr*>(&storage);
    const int type = call == "connect-tcp" ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = socket(storage.ss_family, type, 0);
    if (fd < 0) return 2;
    char byte = 'x';
    if (call == "sendto") {
        sendto(fd, &byte, 1, 0, address, length);
    } else if (call == "sendmsg") {
        iovec vector{&byte, 1};
        msghdr message{};
        message.msg_name = const_cast<sockaddr*>(address);
        message.msg_namelen = length;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        sendmsg(fd, &message, 0);
    } else if (call == "connect-udp" || call == "send-connected" || call == "write-connected") {
        if (connect(fd, address, length) != 0) return 3;  // the namespace routes everything
        if (call == "connect-udp") {
            // nothing is sent
        } else if (call == "send-connected") {
            send(fd, &byte, 1, 0);
        } else {
            [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
        }
    } else if (call == "connect-tcp") {
        connect(fd, address, length);
    } else {
        return 2;
    }
    close(fd);
    return 0;
}
