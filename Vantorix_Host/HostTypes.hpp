#pragma once
// Values the host state object shows: the running session, a waiting approval, the status and
// the page of the main window.

#include <cstdint>
#include <string>

#include "KXMedia/ScreenCaptureTypes.hpp"  // ScreenCapturePermissionState
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct ActiveSessionSnapshot {
    std::string sessionId;
    std::string viewerId;
    std::string viewerName;
    AccessLevel effectiveAccess = AccessLevel::view;
    PathKind pathKind = PathKind::unknown;
    IPFamily pathFamily = IPFamily::ipv4;
    double rttMs = 0;
    double lossPct = 0;
    bool isDegraded = false;
    std::int64_t startedAt = 0;  // wall clock, milliseconds since the Unix epoch
    bool remoteMicLive = false;
    bool downlinkAudioEnabled = false;
    bool operator==(const ActiveSessionSnapshot&) const = default;
};

struct PendingConnectionApproval {
    std::string sessionId;
    std::string viewerId;
    std::string viewerName;
    AccessLevel requestedAccess = AccessLevel::view;
    AccessLevel effectiveAccess = AccessLevel::view;
    bool operator==(const PendingConnectionApproval&) const = default;
};

enum class HostStatusKind {
    inSession,
    paused,
    screenPermissionMissing,
    readyViewOnly,
    offline,
    ready
};

// The status text in the interface language.
std::string title(HostStatusKind kind);

enum class HostWindowPage { permissions, pair, success, devices, history, settings };

}  // namespace kx
