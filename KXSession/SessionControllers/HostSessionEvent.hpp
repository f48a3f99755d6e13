#pragma once
// HostSessionEvent: what the host session controller reports to the host application, one
// value per event, delivered synchronously on the controller in emission order. Its printable
// form never shows the screen-unlock password.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "protocol/ClipChannelMessage.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/InputChannelMessage.hpp"
#include "protocol/PointerChannelMessage.hpp"
#include "protocol/SessionGrants.hpp"
#include "protocol/SessionStatsPayload.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

namespace hostevent {
struct ApprovalRequested {
    std::string sessionId, viewerId, viewerName;
    AccessLevel requestedAccess{}, effectiveAccess{};
    bool operator==(const ApprovalRequested&) const = default;
};
struct SessionStarted {
    std::string sessionId, viewerId, viewerName;
    SessionGrants grants;
    bool operator==(const SessionStarted&) const = default;
};
struct PathSelected {
    PathKind kind{};
    IPFamily family{};
    double rttMs = 0;
    bool operator==(const PathSelected&) const = default;
};
struct Recovered {
    PathKind kind{};
    IPFamily family{};
    bool operator==(const Recovered&) const = default;
};
struct InputEvent {
    InputChannelMessage message;
};
struct PointerEvent {
    PointerChannelMessage message;
};
struct ScreenUnlockRequested {
    std::string password;
    bool operator==(const ScreenUnlockRequested&) const = default;
};
struct DisplaySelected {
    std::string displayId;
    bool operator==(const DisplaySelected&) const = default;
};
struct VideoPrefsChanged {
    ControlVideoPrefs prefs;
};
struct AudioDownlinkChanged {
    bool enabled = false;
    bool operator==(const AudioDownlinkChanged&) const = default;
};
struct MicStateChanged {
    bool enabled = false;
    bool operator==(const MicStateChanged&) const = default;
};
struct Clipboard {
    ClipChannelMessage message;
};
struct FileControl {
    ControlChannelMessage message;
};
struct FileChunk {
    std::string tid;
    std::vector<std::uint8_t> data;
    bool operator==(const FileChunk&) const = default;
};
struct Stats {
    SessionStatsPayload stats;
};
struct Ended {
    SessionEndReason reason{};
    bool operator==(const Ended&) const = default;
};
struct Degraded {
    bool operator==(const Degraded&) const = default;
};
struct Reconnecting {
    bool operator==(const Reconnecting&) const = default;
};
struct ReleaseAll {
    bool operator==(const ReleaseAll&) const = default;
};
}  // namespace hostevent

// The 19 cases in their fixed order.
using HostSessionEvent =
    std::variant<hostevent::ApprovalRequested, hostevent::SessionStarted, hostevent::PathSelected,
                 hostevent::Recovered, hostevent::InputEvent, hostevent::PointerEvent,
                 hostevent::ScreenUnlockRequested, hostevent::DisplaySelected,
                 hostevent::VideoPrefsChanged, hostevent::AudioDownlinkChanged,
                 hostevent::MicStateChanged, hostevent::Clipboard, hostevent::FileControl,
                 hostevent::FileChunk, hostevent::Stats, hostevent::Ended, hostevent::Degraded,
                 hostevent::Reconnecting, hostevent::ReleaseAll>;

// "ended(reason: viewer_closed)", "screenUnlockRequested(password: <redacted>)", ...
std::string describe(const HostSessionEvent& event);
std::ostream& operator<<(std::ostream& out, const HostSessionEvent& event);

}  // namespace kx
