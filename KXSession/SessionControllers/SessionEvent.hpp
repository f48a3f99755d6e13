#pragma once
// What the session controllers report to their applications, one value per event, delivered
// synchronously on the controller in emission order: HostSessionEvent from the host's,
// ViewerSessionEvent and ViewerSessionPhase from the viewer's. The cases both sides report are
// one type each. A host event's printable form never shows the screen-unlock password.

#include <cstdint>
#include <iosfwd>
#include <optional>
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

// The cases of both controllers' events.
namespace sessionevent {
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
struct Clipboard {
    ClipChannelMessage message;
    bool operator==(const Clipboard&) const = default;
};
struct FileControl {
    ControlChannelMessage message;
    bool operator==(const FileControl&) const = default;
};
struct FileChunk {
    std::string tid;
    std::vector<std::uint8_t> data;
    bool operator==(const FileChunk&) const = default;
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
}  // namespace sessionevent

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
using sessionevent::PathSelected;
using sessionevent::Recovered;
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
using sessionevent::Clipboard;
using sessionevent::FileChunk;
using sessionevent::FileControl;
struct Stats {
    SessionStatsPayload stats;
};
using sessionevent::Degraded;
using sessionevent::Ended;
using sessionevent::Reconnecting;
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

// The phase of the viewer's session (not the protocol's raw-value SessionPhase). Two phases
// are equal when their cases are, and for ended their reasons too.
struct ViewerSessionPhase {
    enum class Case {
        ended,
        idle,
        requesting,
        awaitingApproval,
        negotiating,
        connecting,
        firstFrame,
        inputReady,
        reconnecting
    };
    Case value = Case::idle;
    SessionEndReason reason{};  // only for ended

    static ViewerSessionPhase of(Case c) { return {c, {}}; }
    static ViewerSessionPhase ended(SessionEndReason r) { return {Case::ended, r}; }
    friend bool operator==(const ViewerSessionPhase& a, const ViewerSessionPhase& b) {
        return a.value == b.value && (a.value != Case::ended || a.reason == b.reason);
    }
};

namespace viewerevent {
struct Phase {
    ViewerSessionPhase phase;
    std::int64_t elapsedMs = 0;
    bool operator==(const Phase&) const = default;
};
using sessionevent::PathSelected;
struct RelayDecisionNeeded {
    double estimatedMBPerMin = 0;
    std::optional<std::uint64_t> remainingBytes;
    bool operator==(const RelayDecisionNeeded&) const = default;
};
struct CooldownActive {
    std::int64_t untilMs = 0;
    bool operator==(const CooldownActive&) const = default;
};
struct FirstFrame {
    std::int64_t elapsedMs = 0;
    bool operator==(const FirstFrame&) const = default;
};
struct InputReady {
    std::int64_t elapsedMs = 0;
    bool operator==(const InputReady&) const = default;
};
using sessionevent::Recovered;
struct HostState {
    ControlHostState state;
    bool operator==(const HostState&) const = default;
};
struct PermissionsChanged {
    ControlPermChanged change;
    bool operator==(const PermissionsChanged&) const = default;
};
struct ScreenUnlockResult {
    ControlUnlockScreenResult result;
    bool operator==(const ScreenUnlockResult&) const = default;
};
struct Notice {
    ControlNotice notice;
    bool operator==(const Notice&) const = default;
};
struct Stats {
    SessionStatsPayload payload;
    bool fromHost = false;  // the host's own measurement (a control message), not the viewer's
    bool operator==(const Stats&) const = default;
};
using sessionevent::Clipboard;
using sessionevent::FileChunk;
using sessionevent::FileControl;
struct HostBusy {
    std::optional<std::string> activePeerName;
    bool operator==(const HostBusy&) const = default;
};
struct TakenOver {
    std::optional<std::string> byPeerName;
    bool operator==(const TakenOver&) const = default;
};
using sessionevent::Degraded;
using sessionevent::Ended;
using sessionevent::Reconnecting;
struct HostOffline {
    bool operator==(const HostOffline&) const = default;
};
}  // namespace viewerevent

using ViewerSessionEvent =
    std::variant<viewerevent::Phase, viewerevent::PathSelected, viewerevent::RelayDecisionNeeded,
                 viewerevent::CooldownActive, viewerevent::FirstFrame, viewerevent::InputReady,
                 viewerevent::Recovered, viewerevent::HostState, viewerevent::PermissionsChanged,
                 viewerevent::ScreenUnlockResult, viewerevent::Notice, viewerevent::Stats,
                 viewerevent::Clipboard, viewerevent::FileControl, viewerevent::FileChunk,
                 viewerevent::HostBusy, viewerevent::TakenOver, viewerevent::Ended,
                 viewerevent::Degraded, viewerevent::Reconnecting, viewerevent::HostOffline>;

}  // namespace kx
