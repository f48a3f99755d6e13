#pragma once
// Network change notifications of the calling thread's network namespace: a NETLINK_ROUTE
// socket on the link, IPv4 and IPv6 address and IPv4 route groups. Links going down drop their
// IPv4 routes without a route message, so every link message counts as a change too. A receive
// queue overrun (the kernel dropped messages) counts as a change: the snapshot after it is
// taken afresh anyway.

#include <atomic>
#include <stdexcept>

#include "platform/NetworkChangeSource.hpp"

namespace kx {

struct NetworkMonitorError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class LinuxNetworkChangeSource final : public NetworkChangeSource {
  public:
    // Throws NetworkMonitorError when the socket cannot be opened or bound.
    LinuxNetworkChangeSource();
    ~LinuxNetworkChangeSource() override;
    LinuxNetworkChangeSource(const LinuxNetworkChangeSource&) = delete;
    LinuxNetworkChangeSource& operator=(const LinuxNetworkChangeSource&) = delete;

    bool waitForChange(std::optional<std::chrono::milliseconds> timeout) override;
    void interrupt() override;

  private:
    // Reads every queued message; true when one of them (or an overrun) is a change.
    bool drain();

    int netlinkFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> interrupted_{false};
};

}  // namespace kx
