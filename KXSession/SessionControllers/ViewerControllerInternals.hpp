#pragma once
// What the source files of KXViewerSessionController share: small helpers, the record of
// one connect call and the JSON send on a labelled channel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "crypto/EphemeralKeyPair.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {

namespace viewercontroller {

inline std::int64_t secondsToMs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<std::int64_t>(std::min(seconds, 86400.0) * 1000);
}

inline std::string shortId(const std::string& sessionId) {
    return sessionId.substr(0, 8);
}

}  // namespace viewercontroller

// One connect call: its identity, key, waiter and probe. The connect owns it; the controller
// points at the pending one, and a connect that is no longer pointed at has been superseded.
struct KXViewerSessionController::PendingConnect {
    std::string sessionId;
    PairedHostRecord host;
    std::int64_t startMs = 0;
    EphemeralKeyPair keyPair;
    OneShot<HandshakeOutcome> waiter;
    CancelToken done;  // ends the handshake timer
    // The request's envelope id once its send returned; errors answering it while the send is
    // still out are kept until then.
    bool sendingRequest = false;
    std::optional<std::string> requestEnvelopeId;
    std::vector<std::pair<std::string, ProtocolErrorCode>> earlyErrors;
    // The probe, run beside the wait.
    bool probeFinished = false;
    bool probeCancelled = false;
    std::optional<LocalProbeContext> probe;
    OneShot<bool> probeDone;
};

template <class Message>
bool KXViewerSessionController::sendJSON(const std::string& label, const Message& message) {
    if (!activeSession_) return false;
    std::string text;
    try {
        text = KXJSONCoding::makeEncoder().encode(message);
    } catch (const std::exception&) {
        return false;
    }
    return sendOnChannel(label, text);
}

}  // namespace kx
