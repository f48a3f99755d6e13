#pragma once
// A process of another user that holds an abstract unix socket name, as a squatter on a
// program's single-instance lock would (tests; changing the uid needs root).

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace kx::testing {

// The abstract socket address of `name`.
inline socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// A process of another user (nobody) that holds the name, listens and never reads; killed
// with the object.
class NameSquatter {
  public:
    explicit NameSquatter(const std::string& name, int backlog = 8) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            const socklen_t length = abstractAddress(name, address);
            const char byte = 1;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                ::listen(fd, backlog) != 0 || ::write(ready[1], &byte, 1) != 1)
                ::_exit(3);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        holds_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~NameSquatter() { kill(); }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool holds() const { return holds_; }

  private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

}  // namespace kx::testing
