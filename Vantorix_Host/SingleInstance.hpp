#pragma once
// SingleInstance: at most one host program per user. The first copy binds the abstract unix
// socket "\0com.vantorix.host.single-instance.<uid>" (the kernel frees the name when the
// process ends, so no stale lock is left); a later copy connects, sends activateMessage and
// exits 0. The first copy reads messages only from peers of its own uid (SO_PEERCRED) and hands
// each message to a handler on its listening thread.
//
// Anyone may bind an abstract name, so the holder of the name is trusted only when it runs
// under our uid (SO_PEERCRED of the listener). When another user holds it, the instance logs
// that and uses the socket "single-instance" in the given private folder instead (one only
// this user can enter); a stale socket file there, one nobody listens on, is replaced. A copy
// that listens there stays the first copy also once the name is free again.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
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

    // privateFolder: where the socket goes when another user holds the name; empty: nowhere
    // (such a launch then gives way, as to a copy of ours).
    explicit SingleInstance(std::string name, std::filesystem::path privateFolder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Binds the name (or the private socket); true when this process is the first copy.
    bool tryBecomePrimary();
    // Whether the private socket is in use because another user holds the name.
    bool usesPrivateSocket() const { return !socketPath_.empty(); }
    // Starts the listening thread of the first copy; `onMessage` runs there.
    void startListening(std::function<void(std::string)> onMessage);

    // As a later copy, after tryBecomePrimary() gave false: sends the message to the first
    // copy; true when it was delivered.
    bool notifyPrimary(std::string_view message = activateMessage) const;
    // Sends the message to the holder of the abstract name when it runs under our uid.
    static bool notifyPrimary(const std::string& name, std::string_view message = activateMessage);

  private:
    bool becomePrimaryInPrivateFolder();
    bool privateListenerRuns() const;
    void listen();

    std::string name_;
    std::filesystem::path privateFolder_;
    std::filesystem::path socketPath_;  // the private socket in use, if any
    int fd_ = -1;
    int wakeFd_ = -1;
    std::function<void(std::string)> onMessage_;
    std::thread thread_;
};

}  // namespace kx
