#pragma once
// Test support for the runs beside a private sound server: child programs started with extra
// environment and stopped by their PIDs, and polling for a condition with a limit.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace kx::test {

// Starts a program found on PATH (or by its path); stdoutFd, when given, becomes its standard
// output. -1 when it could not be started.
inline pid_t spawnProcess(std::vector<std::string> args, std::vector<std::string> extraEnv = {},
                          int stdoutFd = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // extraEnv takes the place of inherited variables of the same name.
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string_view inherited(*e);
        const auto name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnv) replaced = replaced || extra.starts_with(name);
        if (!replaced) env.emplace_back(inherited);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Sends the signal and reaps the child; one that does not end within 5 s is killed, so that
// nothing outlives the run.
inline void stopProcess(pid_t pid, int signal = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, signal);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A child stopped by stopProcess when it goes out of scope, also when a test ends early: a
// child left running would keep the test's output open after the run.
class ScopedChild {
  public:
    explicit ScopedChild(pid_t pid = -1) : pid_(pid) {}
    ~ScopedChild() { stop(); }
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;
    pid_t pid() const { return pid_; }
    void stop(int signal = SIGTERM) {
        stopProcess(pid_, signal);
        pid_ = -1;
    }
    // True when the child ends by itself within the limit (it is reaped then).
    bool endsWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

  private:
    pid_t pid_;
};

// True once done() holds, polled every 5 ms; false after the limit.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace kx::test
