#pragma once
// What the source files of KXHostSessionController share: small helpers, the names of the
// inbox sources, the records of an owner decision and of an accepted request, and the typed
// signaling send.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {

namespace hostcontroller {

inline std::int64_t toMs(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1000));
}

inline std::string shortId(const std::string& id) {
    return id.substr(0, 8);
}

inline std::string pathKindWord(PathKind kind) {
    return std::string(wireString(kind));
}

// The sources of the ordered inbox.
constexpr const char* kSignalingSource = "signaling";
constexpr const char* kPathSource = "path";
inline std::string channelSource(const std::string& label) {
    return "channel:" + label;
}

}  // namespace hostcontroller

// The one waiter of an owner decision. An answer given before the waiter parks is kept.
struct KXHostSessionController::ApprovalWait {
    OneShot<bool> shot;
    std::optional<bool> early;
    void answer(bool value) {
        if (!shot.resume(value)) early = value;
    }
};

struct KXHostSessionController::PendingApproval {
    std::string sessionId;
    std::string viewerId;
    std::shared_ptr<ApprovalWait> wait;
    CancelToken timer;
};

struct KXHostSessionController::AcceptedRequest {
    std::string sessionId;
    std::string viewerId;
    std::string viewerName;
    SessionGrants grants;
    SessionKeys keys;
    ConnectAcceptMessage accept;
};

template <class Body>
Task<bool> KXHostSessionController::sendSignaling(Body body) {
    return sendSignalingBody(WSMessageBody(std::move(body)));
}

}  // namespace kx
