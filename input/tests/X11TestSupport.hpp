#pragma once
// Helpers of the X tests: a child process started and stopped by PID whose output lines the
// test reads with a time limit, the reader client (kx-x-reader) on top of it, and a look at
// the server's keymap. Include it after the test framework's headers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// After the test framework's headers: Xlib defines None, Bool and True as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kx::testing {

// Real waits on another process's output: bounded by a limit, never a fixed sleep.
class ChildProcess {
  public:
    // quiet: the child's standard error goes nowhere.
    explicit ChildProcess(std::vector<std::string> argv, bool quiet = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            if (quiet) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, STDERR_FILENO);
            }
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_), out_ = -1;
    }
    pid_t pid() const { return pid_; }

    // The next output line, or none when nothing came within the limit (or the output ended).
    std::optional<std::string> nextLine(int limitMs = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            if (auto pos = buffer_.find('\n'); pos != std::string::npos) {
                std::string line = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Lines up to and including the first one that matches; none when it never came.
    std::optional<std::vector<std::string>> linesUntil(
        const std::function<bool(const std::string&)>& match, int limitMs = 3000) {
        std::vector<std::string> lines;
        while (auto line = nextLine(limitMs)) {
            lines.push_back(*line);
            if (match(*line)) return lines;
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Keycodes of the server without any symbol.
inline std::vector<unsigned> keycodesWithoutSymbols(Display* dpy) {
    std::vector<unsigned> out;
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeySymsMask, XkbUseCoreKbd);
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        bool any = false;
        for (int i = 0; i < XkbKeyNumSyms(xkb, kc); ++i) {
            any |= XkbKeySymsPtr(xkb, kc)[i] != NoSymbol;
        }
        if (!any) out.push_back(static_cast<unsigned>(kc));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return out;
}

inline bool haveDisplay() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// The reader client, ready (mapped and focused) once constructed successfully.
class XReader : public ChildProcess {
  public:
    explicit XReader(std::vector<std::string> extra = {})
        : ChildProcess([&] {
              std::vector<std::string> argv{KX_X_READER};
              argv.insert(argv.end(), extra.begin(), extra.end());
              return argv;
          }()) {
        ready_ = nextLine(5000) == std::optional<std::string>("ready");
    }
    bool ready() const { return ready_; }

  private:
    bool ready_ = false;
};

}  // namespace kx::testing
