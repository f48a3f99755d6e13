#pragma once
// ViewerSessionEvent and ViewerSessionPhase: what the viewer session controller reports to the
// viewer application, one value per event, delivered synchronously on the controller in
// emission order.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/ClipChannelMessage.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "protocol/SessionStatsPayload.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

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
struct PathSelected {
    PathKind kind{};
    IPFamily family{};
    double rttMs = 0;
    bool operator==(const PathSelected&) const = default;
};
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
struct Recovered {
    PathKind kind{};
    IPFamily family{};
    bool operator==(const Recovered&) const = default;
};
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
struct HostBusy {
    std::optional<std::string> activePeerName;
    bool operator==(const HostBusy&) const = default;
};
struct TakenOver {
    std::optional<std::string> byPeerName;
    bool operator==(const TakenOver&) const = default;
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
