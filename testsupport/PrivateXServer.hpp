#pragma once
// PrivateXServer: an Xvfb of one test's own on the first free display number, for tests that
// take the server away under a live connection. Started by the constructor (waiting a bounded
// time for the server to accept connections) and stopped by its PID with stop() or the
// destructor. display() is empty when Xvfb could not be started.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kx::testing {

class PrivateXServer {
  public:
    explicit PrivateXServer(const char* screen = "640x480x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The write end stays open across exec: -displayfd names it.
            if (fds[1] == 3) {
                fcntl(3, F_SETFD, 0);
            } else {
                dup2(fds[1], 3);
            }
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", "3", "-screen",
                   "0", screen, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        std::size_t got = 0;
        pollfd p{fds[0], POLLIN, 0};
        // The number arrives once the server accepts connections; the pipe ends if it dies.
        while (pid_ > 0 && got < sizeof number - 1 && poll(&p, 1, 10000) > 0) {
            const ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(number, '\n', got)) break;
        }
        close(fds[0]);
        if (std::memchr(number, '\n', got)) {
            display_ = ":" + std::string(number, std::strcspn(number, "\n"));
        } else {
            stop();
        }
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    const std::string& display() const { return display_; }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A Qt test program's "--x11" first argument: taken out of `args`, a server of `screen` started
// into `server` and Qt pointed at it through DISPLAY and the xcb platform. False when asked and
// the server could not be started (the program then fails).
inline bool startXServerWhenAsked(std::vector<char*>& args, std::optional<PrivateXServer>& server,
                                  const char* screen = "1024x768x24") {
    if (args.size() < 2 || std::strcmp(args[1], "--x11") != 0) return true;
    args.erase(args.begin() + 1);
    server.emplace(screen);
    if (server->display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return false;
    }
    setenv("DISPLAY", server->display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

}  // namespace kx::testing
