#pragma once
// The viewer's network-path monitor: waits for the system's change notifications, takes a
// fresh interface snapshot once a burst has settled and reports a change only when the
// network signature differs from the last one seen. The first signature, taken when the
// monitor starts, is only recorded.
//
// The signature is "<cellular>|<primary interface name>|<its first IPv4 address>" ("true" or
// "false"; both names empty without a primary interface): other interfaces, IPv6 addresses
// and VPNs take no part, so address lifetimes, neighbour and route noise and a second address
// on another link report nothing.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/NetworkEnvironmentSnapshot.hpp"
#include "net/NetworkInterfaceInspector.hpp"
#include "platform/NetworkChangeSource.hpp"

namespace kx {

struct NetworkPathChange {
    std::string previousSignature;
    std::string signature;
    bool onCellular = false;
    NetworkEnvironmentSnapshot snapshot;
};

// Cellular when the primary interface is a cellular link.
bool pathIsOnCellular(const NetworkEnvironmentSnapshot& snapshot);
std::string viewerNetworkSignature(bool onCellular, const NetworkEnvironmentSnapshot& snapshot);

// The comparison on its own: each check() takes a snapshot and says whether the signature
// changed since the previous check (the first check only records it).
class NetworkSignatureWatch {
  public:
    explicit NetworkSignatureWatch(const NetworkInterfaceSource& interfaces,
                                   std::vector<std::string> routeProbeTargets =
                                       NetworkInterfaceInspector::defaultRouteProbeTargets());
    std::optional<NetworkPathChange> check();
    const std::optional<std::string>& lastSignature() const { return last_; }

  private:
    NetworkInterfaceInspector inspector_;
    std::optional<std::string> last_;
};

class NetworkPathMonitor {
  public:
    using Handler = std::function<void(const NetworkPathChange&)>;

    struct Options {
        // A burst counts as settled after this long without a notification...
        std::chrono::milliseconds settle{200};
        // ...or once it has lasted this long, so that steady chatter cannot hold a change back.
        std::chrono::milliseconds longestBurst{2000};
        std::vector<std::string> routeProbeTargets =
            NetworkInterfaceInspector::defaultRouteProbeTargets();
    };

    // Takes the first snapshot before returning, then watches on a thread of its own, which
    // calls onChange (never concurrently with itself). The source and the interface source
    // outlive the monitor; the handler must not destroy the monitor.
    NetworkPathMonitor(NetworkChangeSource& source, const NetworkInterfaceSource& interfaces,
                       Handler onChange, Options options);
    NetworkPathMonitor(NetworkChangeSource& source, const NetworkInterfaceSource& interfaces,
                       Handler onChange)
        : NetworkPathMonitor(source, interfaces, std::move(onChange), Options{}) {}
    // Stops and joins the thread; a handler already running finishes first.
    ~NetworkPathMonitor();
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;

    std::string signature() const;
    // Whether the path of the last signature is a cellular one.
    bool onCellular() const;
    int reports() const;
    // Snapshots taken after notifications (those that changed nothing included).
    int snapshots() const;

  private:
    void loop();

    NetworkChangeSource& source_;
    Handler onChange_;
    Options options_;
    mutable std::mutex mutex_;
    NetworkSignatureWatch watch_;  // under mutex_
    int reports_ = 0;              // under mutex_
    int snapshots_ = 0;            // under mutex_
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kx
