/*
 * Implements the engine's non-virtual helpers: text sending goes through the virtual sendData, and
 * the rest turns error cases, roles and state values into the strings and records that callers
 * use.
 */
#include "KXMedia/WebRTCEngine.hpp"

#include <variant>

namespace kx {

void WebRTCEngine::sendText(std::string_view text, const std::string& label) {
    sendData(std::vector<std::uint8_t>(text.begin(), text.end()), label, false);
}

std::string WebRTCEngineError::text() const {
    return std::visit(
        [](const auto& c) -> std::string {
            // Chosen at compile time for each error case, so a new case with a text member is
            // picked up here and one without gives an empty string.
            if constexpr (requires { c.text; })
                return c.text;
            else
                return {};
        },
        errorCase());
}

WebRTCEngineConfiguration WebRTCEngineConfiguration::forSession(DeviceRole role) {
    WebRTCEngineConfiguration configuration;
    configuration.role = role;
    configuration.disableHostAudioProcessing = role == DeviceRole::host;
    return configuration;
}

namespace {
template <class Names>
std::string nameAt(const Names& names, int index) {
    // Guards the array read: with six names, 5 is the last valid index, and -1 or 6 gives
    // "unknown".
    if (index < 0 || index >= static_cast<int>(std::size(names))) return "unknown";
    return names[index];
}
}  // namespace

std::string iceConnectionStateName(ICEConnectionState state) {
    // Position is the enum's numeric value, so the order must follow ICEConnectionState; the peer
    // table differs, with 3 being "completed" here but "disconnected" there.
    static constexpr const char* names[] = {"new",    "checking",     "connected", "completed",
                                            "failed", "disconnected", "closed",    "count"};
    return nameAt(names, static_cast<int>(state));
}

std::string peerConnectionStateName(PeerConnectionState state) {
    static constexpr const char* names[] = {"new",          "connecting", "connected",
                                            "disconnected", "failed",     "closed"};
    return nameAt(names, static_cast<int>(state));
}

WebRTCEngineStats WebRTCEngineStats::seed(std::string iceConnectionState,
                                          std::string peerConnectionState) {
    WebRTCEngineStats stats;
    stats.iceConnectionState = std::move(iceConnectionState);
    stats.peerConnectionState = std::move(peerConnectionState);
    return stats;
}

}  // namespace kx
