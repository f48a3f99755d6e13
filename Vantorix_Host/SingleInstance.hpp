#pragma once
// SingleInstance: at most one host program per user. The first copy binds the abstract unix
// socket "\0com.vantorix.host.single-instance.<uid>" (the kernel frees the name when the
// process ends, so no stale lock is left); a later copy connects, sends activateMessage and
// exits 0. The first copy reads messages only from peers of its own uid (SO_PEERCRED) and hands
// each message to a handler on its listening thread.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace kx {

class SingleInstance {
  public:
    static constexpr std::string_view activateMessage = "com.pelmor.Vantorix.Host.activateExisting";

    // The socket name for a user (without the leading NUL).
    static std::string socketName(uid_t uid);

    explicit SingleInstance(std::string name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Binds the name; true when this process is the first copy.
    bool tryBecomePrimary();
    // Starts the listening thread of the first copy; `onMessage` runs there.
    void startListening(std::function<void(std::string)> onMessage);

    // As a later copy: sends the message to the first copy; true when it was delivered.
    static bool notifyPrimary(const std::string& name, std::string_view message = activateMessage);

  private:
    void listen();

    std::string name_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::function<void(std::string)> onMessage_;
    std::thread thread_;
};

}  // namespace kx
