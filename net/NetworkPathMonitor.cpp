#include "net/NetworkPathMonitor.hpp"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace kx {

bool pathIsOnCellular(const NetworkEnvironmentSnapshot& snapshot) {
    return snapshot.primaryInterface && snapshot.primaryInterface->kind == InterfaceKind::cellular;
}

std::string viewerNetworkSignature(bool onCellular, const NetworkEnvironmentSnapshot& snapshot) {
    std::string name, address;
    if (const auto& primary = snapshot.primaryInterface) {
        name = primary->name;
        if (!primary->ipv4Addresses.empty()) address = primary->ipv4Addresses.front();
    }
    return std::string(onCellular ? "true" : "false") + "|" + name + "|" + address;
}

NetworkSignatureWatch::NetworkSignatureWatch(const NetworkInterfaceSource& interfaces,
                                             std::vector<std::string> routeProbeTargets)
    : inspector_(interfaces, std::move(routeProbeTargets)) {}

std::optional<NetworkPathChange> NetworkSignatureWatch::check() {
    NetworkPathChange change;
    change.snapshot = inspector_.snapshot();
    change.onCellular = pathIsOnCellular(change.snapshot);
    change.signature = viewerNetworkSignature(change.onCellular, change.snapshot);
    const auto previous = std::exchange(last_, change.signature);
    if (!previous || *previous == change.signature) return std::nullopt;
    change.previousSignature = *previous;
    return change;
}

NetworkPathMonitor::NetworkPathMonitor(NetworkChangeSource& source,
                                       const NetworkInterfaceSource& interfaces, Handler onChange,
                                       Options options)
    : source_(source),
      onChange_(std::move(onChange)),
      options_(std::move(options)),
      watch_(interfaces, options_.routeProbeTargets) {
    watch_.check();
    thread_ = std::thread(&NetworkPathMonitor::loop, this);
    pthread_setname_np(thread_.native_handle(), "netmon");
}

NetworkPathMonitor::~NetworkPathMonitor() {
    stopping_ = true;
    source_.interrupt();
    thread_.join();
}

std::string NetworkPathMonitor::signature() const {
    std::lock_guard lock(mutex_);
    return watch_.lastSignature().value_or("");
}

bool NetworkPathMonitor::onCellular() const {
    return signature().starts_with("true|");
}

int NetworkPathMonitor::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

int NetworkPathMonitor::snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
}

void NetworkPathMonitor::loop() {
    using Clock = std::chrono::steady_clock;
    while (source_.waitForChange(std::nullopt)) {
        // An address replaced is a deletion and an addition: judge the burst once it is quiet.
        const auto burstEnd = Clock::now() + options_.longestBurst;
        while (!stopping_ && Clock::now() < burstEnd) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(burstEnd - Clock::now());
            if (!source_.waitForChange(std::min(options_.settle, left))) break;
        }
        if (stopping_) return;
        std::optional<NetworkPathChange> change;
        {
            std::lock_guard lock(mutex_);
            change = watch_.check();
            ++snapshots_;
            if (change) ++reports_;
        }
        if (change && onChange_) onChange_(*change);
    }
}

}  // namespace kx
