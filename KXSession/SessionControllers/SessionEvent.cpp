#include "KXSession/SessionControllers/SessionEvent.hpp"

#include <ostream>

#include "protocol/WireEnum.hpp"

namespace kx {

namespace {
using namespace hostevent;

std::string text(bool value) {
    return value ? "true" : "false";
}

struct Describer {
    std::string operator()(const ApprovalRequested& e) const {
        return "approvalRequested(sessionId: " + e.sessionId + ", viewerId: " + e.viewerId +
               ", viewerName: " + e.viewerName +
               ", requestedAccess: " + std::string(wireString(e.requestedAccess)) +
               ", effectiveAccess: " + std::string(wireString(e.effectiveAccess)) + ")";
    }
    std::string operator()(const SessionStarted& e) const {
        return "sessionStarted(sessionId: " + e.sessionId + ", viewerId: " + e.viewerId +
               ", viewerName: " + e.viewerName + ", grants: " + e.grants.canonicalString() + ")";
    }
    std::string operator()(const PathSelected& e) const {
        return "pathSelected(kind: " + std::string(wireString(e.kind)) +
               ", family: " + std::string(wireString(e.family)) +
               ", rttMs: " + std::to_string(e.rttMs) + ")";
    }
    std::string operator()(const Recovered& e) const {
        return "recovered(kind: " + std::string(wireString(e.kind)) +
               ", family: " + std::string(wireString(e.family)) + ")";
    }
    std::string operator()(const InputEvent&) const { return "inputEvent"; }
    std::string operator()(const PointerEvent&) const { return "pointerEvent"; }
    std::string operator()(const ScreenUnlockRequested&) const {
        return "screenUnlockRequested(password: <redacted>)";
    }
    std::string operator()(const DisplaySelected& e) const {
        return "displaySelected(" + e.displayId + ")";
    }
    std::string operator()(const VideoPrefsChanged&) const { return "videoPrefsChanged"; }
    std::string operator()(const AudioDownlinkChanged& e) const {
        return "audioDownlinkChanged(" + text(e.enabled) + ")";
    }
    std::string operator()(const MicStateChanged& e) const {
        return "micStateChanged(" + text(e.enabled) + ")";
    }
    std::string operator()(const Clipboard&) const { return "clipboard"; }
    std::string operator()(const FileControl&) const { return "fileControl"; }
    std::string operator()(const FileChunk& e) const {
        return "fileChunk(tid: " + e.tid + ", bytes: " + std::to_string(e.data.size()) + ")";
    }
    std::string operator()(const Stats&) const { return "stats"; }
    std::string operator()(const Ended& e) const {
        return "ended(reason: " + std::string(wireString(e.reason)) + ")";
    }
    std::string operator()(const Degraded&) const { return "degraded"; }
    std::string operator()(const Reconnecting&) const { return "reconnecting"; }
    std::string operator()(const ReleaseAll&) const { return "releaseAll"; }
};
}  // namespace

std::string describe(const HostSessionEvent& event) {
    return std::visit(Describer{}, event);
}

std::ostream& operator<<(std::ostream& out, const HostSessionEvent& event) {
    return out << describe(event);
}

}  // namespace kx
