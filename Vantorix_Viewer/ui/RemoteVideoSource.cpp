/*
 * Counts the frames a canvas drew, stamps the time of the first, and builds the QML object around
 * the proxy it shares.
 */
#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"

#include <chrono>

namespace kx {

void DrawnFrames::count() {
    // fetch_add returns the count before the addition, so the time is stored just when it goes
    // from 0 to 1.
    if (frames_.fetch_add(1) == 0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        firstAtNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    }
}

void DrawnFrames::restart() {
    firstAtNs_.store(0);
    frames_.store(0);
}

std::optional<std::int64_t> DrawnFrames::firstAtNs() const {
    const std::int64_t at = firstAtNs_.load();
    return at ? std::optional(at) : std::nullopt;
}

RemoteVideoSource::RemoteVideoSource(std::shared_ptr<RemoteVideoRendererProxy> proxy,
                                     QObject* parent)
    : QObject(parent), proxy_(std::move(proxy)) {}

RemoteVideoSource::~RemoteVideoSource() = default;

}  // namespace kx
