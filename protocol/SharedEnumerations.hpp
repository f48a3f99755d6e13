/*
 * Holds data only: each enumeration is followed by a WireEnum specialization whose table pairs its
 * enumerators, in declaration order, with their texts. The enumerator numbers matter too: record
 * fields initialised with {} start at number 0, and RecordHasher and the SessionGrants hash work
 * on the number. Several texts occur in more than one table, so a text has a meaning only together
 * with its enumeration.
 */
#pragma once
// The protocol's shared closed enumerations and their wire strings. The strings are sent,
// stored in the paired-device store and signed: they never change.

#include "protocol/WireEnum.hpp"

namespace kx {

// Which side of a session a device plays.
enum class DeviceRole { host, viewer };
// The specialization has to be declared before the first use of WireEnum<DeviceRole>, so it sits
// right behind its enumeration. A new enumerator needs a row here as well; the enumeration itself
// does not demand one.
template <>
struct WireEnum<DeviceRole> {
    static constexpr std::string_view name = "DeviceRole";
    // The element type is spelled out because it cannot be deduced from nested braces. The length
    // is deduced from the rows, so a new row needs no count changed.
    static constexpr auto cases = std::to_array<WireCase<DeviceRole>>({
        {DeviceRole::host, "host"},
        {DeviceRole::viewer, "viewer"},
    });
};

// The operating system family of a device.
enum class DevicePlatform { macos, ios, ipados };
// ios and ipados are separate cases: code that means both has to test both.
template <>
struct WireEnum<DevicePlatform> {
    static constexpr std::string_view name = "DevicePlatform";
    static constexpr auto cases = std::to_array<WireCase<DevicePlatform>>({
        {DevicePlatform::macos, "macos"},
        {DevicePlatform::ios, "ios"},
        {DevicePlatform::ipados, "ipados"},
    });
};

// What a paired viewer may do.
enum class AccessLevel { view, control };
// view is number 0, so a level initialised with {} grants the least. The SessionGrants hash shifts
// this number above three flag bits: control with only the clipboard gives (1 << 3) | (1 << 1) =
// 10.
template <>
struct WireEnum<AccessLevel> {
    static constexpr std::string_view name = "AccessLevel";
    // SessionGrants::canonicalString writes these two words as its own literals and does not read
    // this table, so the two places have to agree.
    static constexpr auto cases = std::to_array<WireCase<AccessLevel>>({
        {AccessLevel::view, "view"},
        {AccessLevel::control, "control"},
    });
};

// Why a viewer asks for a session.
enum class ConnectPurpose { session, test };
// The ordinary session is number 0, so a purpose initialised with {} is not a test.
template <>
struct WireEnum<ConnectPurpose> {
    static constexpr std::string_view name = "ConnectPurpose";
    static constexpr auto cases = std::to_array<WireCase<ConnectPurpose>>({
        {ConnectPurpose::session, "session"},
        {ConnectPurpose::test, "test"},
    });
};

// The status a host announces about itself.
enum class HostPresenceStatus { online, paused };
// There is no offline case: a host sends this status over its own connection, so it is online or
// paused whenever it can announce anything.
template <>
struct WireEnum<HostPresenceStatus> {
    static constexpr std::string_view name = "HostPresenceStatus";
    static constexpr auto cases = std::to_array<WireCase<HostPresenceStatus>>({
        {HostPresenceStatus::online, "online"},
        {HostPresenceStatus::paused, "paused"},
    });
};

// A host's status as the server reports it to viewers.
enum class PresenceStateStatus { online, paused, offline };
// online and paused have the same texts and numbers, 0 and 1, as in HostPresenceStatus, but the
// two types do not convert to each other. PresenceStateBody starts as online, so the status has to
// be set even for a host that is away.
template <>
struct WireEnum<PresenceStateStatus> {
    static constexpr std::string_view name = "PresenceStateStatus";
    static constexpr auto cases = std::to_array<WireCase<PresenceStateStatus>>({
        {PresenceStateStatus::online, "online"},
        {PresenceStateStatus::paused, "paused"},
        {PresenceStateStatus::offline, "offline"},
    });
};

// The state of the host's virtual-microphone audio driver.
enum class AudioDriverStatus { installed, missing, error };
// installed is number 0, so a fresh PresencePermissions names a working driver while its screen
// and input flags are still false. Set audioDriver explicitly.
template <>
struct WireEnum<AudioDriverStatus> {
    static constexpr std::string_view name = "AudioDriverStatus";
    static constexpr auto cases = std::to_array<WireCase<AudioDriverStatus>>({
        {AudioDriverStatus::installed, "installed"},
        {AudioDriverStatus::missing, "missing"},
        {AudioDriverStatus::error, "error"},
    });
};

// The code of a signaling server error.
enum class ProtocolErrorCode { unauthenticated, badSignature, versionUnsupported, rateLimited, notLinked, peerOffline, inviteExpired, inviteLocked, codeNotFound, codeInUse, relayNoQuota, relayUnavailable, payloadTooLarge, internal };
// WSErrorBody takes its code from this closed set, while ServerNoticeBody keeps its code as a
// plain string, so a notice may carry a text that has no row here.
template <>
struct WireEnum<ProtocolErrorCode> {
    static constexpr std::string_view name = "ProtocolErrorCode";
    // version_unsupported, relay_no_quota and internal also occur in SessionEndReason, under other
    // numbers. relayNoQuota is 10 here and 11 there, so a cast would turn it into relayDeclined;
    // convert by named case.
    static constexpr auto cases = std::to_array<WireCase<ProtocolErrorCode>>({
        {ProtocolErrorCode::unauthenticated, "unauthenticated"},
        {ProtocolErrorCode::badSignature, "bad_signature"},
        {ProtocolErrorCode::versionUnsupported, "version_unsupported"},
        {ProtocolErrorCode::rateLimited, "rate_limited"},
        {ProtocolErrorCode::notLinked, "not_linked"},
        {ProtocolErrorCode::peerOffline, "peer_offline"},
        {ProtocolErrorCode::inviteExpired, "invite_expired"},
        {ProtocolErrorCode::inviteLocked, "invite_locked"},
        {ProtocolErrorCode::codeNotFound, "code_not_found"},
        {ProtocolErrorCode::codeInUse, "code_in_use"},
        {ProtocolErrorCode::relayNoQuota, "relay_no_quota"},
        {ProtocolErrorCode::relayUnavailable, "relay_unavailable"},
        {ProtocolErrorCode::payloadTooLarge, "payload_too_large"},
        {ProtocolErrorCode::internal, "internal"},
    });
};

// Why a session ended or a connect request was refused.
enum class SessionEndReason { notPaired, revoked, paused, busy, denied, timeout, versionUnsupported, permissionScreen, permissionInput, noPath, relayDeclined, relayNoQuota, networkChanged, hostQuit, viewerClosed, takenOver, internal };
// A SessionEndBody starts as notPaired, number 0, so a sender that leaves the reason unset reports
// a pairing problem. takenOver is the reason that peerName goes with.
template <>
struct WireEnum<SessionEndReason> {
    static constexpr std::string_view name = "SessionEndReason";
    static constexpr auto cases = std::to_array<WireCase<SessionEndReason>>({
        {SessionEndReason::notPaired, "not_paired"},
        {SessionEndReason::revoked, "revoked"},
        {SessionEndReason::paused, "paused"},
        {SessionEndReason::busy, "busy"},
        {SessionEndReason::denied, "denied"},
        {SessionEndReason::timeout, "timeout"},
        {SessionEndReason::versionUnsupported, "version_unsupported"},
        {SessionEndReason::permissionScreen, "permission_screen"},
        {SessionEndReason::permissionInput, "permission_input"},
        {SessionEndReason::noPath, "no_path"},
        {SessionEndReason::relayDeclined, "relay_declined"},
        {SessionEndReason::relayNoQuota, "relay_no_quota"},
        {SessionEndReason::networkChanged, "network_changed"},
        {SessionEndReason::hostQuit, "host_quit"},
        {SessionEndReason::viewerClosed, "viewer_closed"},
        {SessionEndReason::takenOver, "taken_over"},
        {SessionEndReason::internal, "internal"},
    });
};

// The address family of a path or endpoint.
enum class IPFamily { ipv4, ipv6 };
// With no case for an unknown family, SessionStatsPayload wraps this type in an optional.
// PathStatusBody does not, so it must name a family and starts as ipv4.
template <>
struct WireEnum<IPFamily> {
    static constexpr std::string_view name = "IPFamily";
    static constexpr auto cases = std::to_array<WireCase<IPFamily>>({
        {IPFamily::ipv4, "ipv4"},
        {IPFamily::ipv6, "ipv6"},
    });
};

// The kind of a local network interface.
enum class InterfaceKind { wifi, cellular, wired, other };
// other is an ordinary row with its own text, not a catch-all: an unlisted text does not match it.
template <>
struct WireEnum<InterfaceKind> {
    static constexpr std::string_view name = "InterfaceKind";
    static constexpr auto cases = std::to_array<WireCase<InterfaceKind>>({
        {InterfaceKind::wifi, "wifi"},
        {InterfaceKind::cellular, "cellular"},
        {InterfaceKind::wired, "wired"},
        {InterfaceKind::other, "other"},
    });
};

// The NAT mapping behaviour that the STUN samples show.
enum class NatMappingKind { easy, hard, pool, unknown };
// unknown comes last, as number 3, so a value initialised with {} claims an easy mapping. Code
// without enough samples has to set unknown itself.
template <>
struct WireEnum<NatMappingKind> {
    static constexpr std::string_view name = "NatMappingKind";
    static constexpr auto cases = std::to_array<WireCase<NatMappingKind>>({
        {NatMappingKind::easy, "easy"},
        {NatMappingKind::hard, "hard"},
        {NatMappingKind::pool, "pool"},
        {NatMappingKind::unknown, "unknown"},
    });
};

// The phase-B hole-punching strategy of a punch plan.
enum class PunchStrategy { birthday, pool, none };
// none is number 2, not 0: a strategy initialised with {} is birthday, so a plan without one has
// to say none. The pool here is a strategy, a different type from the pool of NatMappingKind.
template <>
struct WireEnum<PunchStrategy> {
    static constexpr std::string_view name = "PunchStrategy";
    static constexpr auto cases = std::to_array<WireCase<PunchStrategy>>({
        {PunchStrategy::birthday, "birthday"},
        {PunchStrategy::pool, "pool"},
        {PunchStrategy::none, "none"},
    });
};

// The order in which a phase-B plan walks candidate ports.
enum class PunchOrder { near, sweep };
// near is number 0 and so the order of a field initialised with {}.
template <>
struct WireEnum<PunchOrder> {
    static constexpr std::string_view name = "PunchOrder";
    static constexpr auto cases = std::to_array<WireCase<PunchOrder>>({
        {PunchOrder::near, "near"},
        {PunchOrder::sweep, "sweep"},
    });
};

// When a punch plan calls for a relay.
enum class RelayPlanMode { now, afterFail, never };
// A mode initialised with {} is now, so a plan that wants no relay has to set never. The text of
// afterFail is in snake case, unlike its enumerator.
template <>
struct WireEnum<RelayPlanMode> {
    static constexpr std::string_view name = "RelayPlanMode";
    static constexpr auto cases = std::to_array<WireCase<RelayPlanMode>>({
        {RelayPlanMode::now, "now"},
        {RelayPlanMode::afterFail, "after_fail"},
        {RelayPlanMode::never, "never"},
    });
};

// The kind of network path a session runs on.
enum class PathKind { lan, direct, relay, unknown };
// A fresh PathStatusBody or SessionStatsPayload says lan, number 0. A producer that cannot tell
// the path has to set unknown, number 3.
template <>
struct WireEnum<PathKind> {
    static constexpr std::string_view name = "PathKind";
    static constexpr auto cases = std::to_array<WireCase<PathKind>>({
        {PathKind::lan, "lan"},
        {PathKind::direct, "direct"},
        {PathKind::relay, "relay"},
        {PathKind::unknown, "unknown"},
    });
};

// Names of the phases of a viewer's session.
enum class SessionPhase { idle, requesting, awaitingApproval, negotiating, connecting, firstFrame, inputReady, reconnecting, ended };
// The numbers do not measure progress: reconnecting is 7 and ended 8, both above inputReady at 6.
// A test such as phase >= inputReady would also accept a session that is lost or over.
template <>
struct WireEnum<SessionPhase> {
    static constexpr std::string_view name = "SessionPhase";
    // These texts keep the camel case of their enumerators, as in awaitingApproval, unlike the
    // snake case of SessionEndReason. Aligning them would change the strings.
    static constexpr auto cases = std::to_array<WireCase<SessionPhase>>({
        {SessionPhase::idle, "idle"},
        {SessionPhase::requesting, "requesting"},
        {SessionPhase::awaitingApproval, "awaitingApproval"},
        {SessionPhase::negotiating, "negotiating"},
        {SessionPhase::connecting, "connecting"},
        {SessionPhase::firstFrame, "firstFrame"},
        {SessionPhase::inputReady, "inputReady"},
        {SessionPhase::reconnecting, "reconnecting"},
        {SessionPhase::ended, "ended"},
    });
};

// The viewer's video quality preference.
enum class VideoQualityMode { clarity, balanced, smooth };
// A mode initialised with {} is clarity, not the middle choice balanced.
template <>
struct WireEnum<VideoQualityMode> {
    static constexpr std::string_view name = "VideoQualityMode";
    static constexpr auto cases = std::to_array<WireCase<VideoQualityMode>>({
        {VideoQualityMode::clarity, "clarity"},
        {VideoQualityMode::balanced, "balanced"},
        {VideoQualityMode::smooth, "smooth"},
    });
};

// A pointer button.
enum class MouseButton { left, right, middle, b4, b5 };
// right is number 1 and middle number 2. An input API that numbers its buttons in another order
// needs a mapping by case, not a cast.
template <>
struct WireEnum<MouseButton> {
    static constexpr std::string_view name = "MouseButton";
    static constexpr auto cases = std::to_array<WireCase<MouseButton>>({
        {MouseButton::left, "left"},
        {MouseButton::right, "right"},
        {MouseButton::middle, "middle"},
        {MouseButton::b4, "b4"},
        {MouseButton::b5, "b5"},
    });
};

// The unit of a scroll delta.
enum class ScrollUnit { pixel, line };
// A delta means nothing without its unit: 3 is three pixels or three lines, so the two have to
// travel together.
template <>
struct WireEnum<ScrollUnit> {
    static constexpr std::string_view name = "ScrollUnit";
    static constexpr auto cases = std::to_array<WireCase<ScrollUnit>>({
        {ScrollUnit::pixel, "pixel"},
        {ScrollUnit::line, "line"},
    });
};

// The gesture phase of a scroll event.
enum class ScrollPhase { none, began, changed, ended, momentumBegan, momentumChanged, momentumEnded };
// Momentum has its own three cases, numbers 4 to 6. Code that waits for movement to stop has to
// tell ended (3), after which momentum may follow, from momentumEnded (6).
template <>
struct WireEnum<ScrollPhase> {
    static constexpr std::string_view name = "ScrollPhase";
    static constexpr auto cases = std::to_array<WireCase<ScrollPhase>>({
        {ScrollPhase::none, "none"},
        {ScrollPhase::began, "began"},
        {ScrollPhase::changed, "changed"},
        {ScrollPhase::ended, "ended"},
        {ScrollPhase::momentumBegan, "momentum_began"},
        {ScrollPhase::momentumChanged, "momentum_changed"},
        {ScrollPhase::momentumEnded, "momentum_ended"},
    });
};

// The kind of clipboard content.
enum class ClipboardKind { text, image, files };
// files here names a kind of clipboard content; the files flag of SessionGrants is a separate
// right, for file transfer.
template <>
struct WireEnum<ClipboardKind> {
    static constexpr std::string_view name = "ClipboardKind";
    static constexpr auto cases = std::to_array<WireCase<ClipboardKind>>({
        {ClipboardKind::text, "text"},
        {ClipboardKind::image, "image"},
        {ClipboardKind::files, "files"},
    });
};

// The direction of a file transfer.
enum class FileDirection { toHost, toViewer };
// The direction names the receiving side and not the sender's point of view, so both ends read the
// same value alike and neither swaps it. The texts are in camel case, as in SessionPhase.
template <>
struct WireEnum<FileDirection> {
    static constexpr std::string_view name = "FileDirection";
    static constexpr auto cases = std::to_array<WireCase<FileDirection>>({
        {FileDirection::toHost, "toHost"},
        {FileDirection::toViewer, "toViewer"},
    });
};

// The device's thermal pressure as reported in statistics.
enum class ThermalStateLevel { nominal, fair, serious, critical, unknown };
// unknown is number 4, above critical at 3, so a test such as level >= serious would take an
// unknown state for a hot one; rule it out first. A fresh SessionStatsPayload starts as nominal,
// number 0, not as unknown.
template <>
struct WireEnum<ThermalStateLevel> {
    static constexpr std::string_view name = "ThermalStateLevel";
    static constexpr auto cases = std::to_array<WireCase<ThermalStateLevel>>({
        {ThermalStateLevel::nominal, "nominal"},
        {ThermalStateLevel::fair, "fair"},
        {ThermalStateLevel::serious, "serious"},
        {ThermalStateLevel::critical, "critical"},
        {ThermalStateLevel::unknown, "unknown"},
    });
};

}  // namespace kx
