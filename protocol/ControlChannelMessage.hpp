#pragma once
// ControlChannelMessage: the messages of the "control" data channel (ordered, reliable, both
// directions): greetings, the host's state, the viewer's display, video and audio choices,
// permission changes, notices, statistics, the end of the session, the six file-transfer
// kinds and the remote unlocking of the lock screen. One flat JSON object per message.
//
// "screen.unlock" carries the login password of the host's user: the description below
// replaces it, and nothing here logs.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/FileTransferMessages.hpp"
#include "protocol/KindFamily.hpp"
#include "protocol/RequiredGrant.hpp"
#include "protocol/SessionGrants.hpp"
#include "protocol/SessionStatsPayload.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// One display of the host, an element of "displays".
struct DisplayInfo {
    std::string id;          // the platform's numeric display id in decimal ("main" as placeholder)
    std::string name;        // "Main Display", else "Display <1-based position>"
    std::int64_t width = 0;  // pixels: points times scale, rounded
    std::int64_t height = 0;
    double scale = 1;  // pixels per point, at least 1
    bool primary = false;

    static constexpr auto jsonFields() {
        using M = DisplayInfo;
        return std::tuple{json::field("id", &M::id),       json::field("name", &M::name),
                          json::field("width", &M::width), json::field("height", &M::height),
                          json::field("scale", &M::scale), json::field("primary", &M::primary)};
    }
    bool operator==(const DisplayInfo&) const = default;
};

// The host application's platform permissions.
struct ControlHostPermissions {
    bool screen = false;  // may record the screen
    bool input = false;   // may inject input and type

    static constexpr auto jsonFields() {
        using M = ControlHostPermissions;
        return std::tuple{json::field("screen", &M::screen), json::field("input", &M::input)};
    }
    bool operator==(const ControlHostPermissions&) const = default;
};

struct HostAudioState {
    bool downlinkAvailable = false;  // the host always sends true
    AudioDriverStatus micDriver{};   // the virtual-microphone driver

    static constexpr auto jsonFields() {
        using M = HostAudioState;
        return std::tuple{json::field("downlinkAvailable", &M::downlinkAvailable),
                          json::field("micDriver", &M::micDriver)};
    }
    bool operator==(const HostAudioState&) const = default;
};

struct ControlHello {
    std::string sessionId;
    DeviceRole role{};
    std::string appVersion;
    std::vector<std::string> caps;  // capability names; nobody reads them

    static constexpr auto jsonFields() {
        using M = ControlHello;
        return std::tuple{json::field("sessionId", &M::sessionId), json::field("role", &M::role),
                          json::field("appVersion", &M::appVersion), json::field("caps", &M::caps)};
    }
    bool operator==(const ControlHello&) const = default;
};

// The host's view of the session.
struct ControlHostState {
    std::vector<DisplayInfo> displays;
    std::string displayId;  // the shared display; need not be listed
    SessionGrants grants;   // the viewer's senders follow these from now on
    ControlHostPermissions permissions;
    HostAudioState audio;
    std::optional<bool> screenLocked;  // absent while the host does not know

    static constexpr auto jsonFields() {
        using M = ControlHostState;
        return std::tuple{
            json::field("displays", &M::displays), json::field("displayId", &M::displayId),
            json::field("grants", &M::grants),     json::field("permissions", &M::permissions),
            json::field("audio", &M::audio),       json::field("screenLocked", &M::screenLocked)};
    }
    bool operator==(const ControlHostState&) const = default;
};

struct ControlDisplaySelect {
    std::string displayId;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("displayId", &ControlDisplaySelect::displayId)};
    }
    bool operator==(const ControlDisplaySelect&) const = default;
};

struct ControlVideoPrefs {
    VideoQualityMode mode{};
    std::int64_t maxFps = 0;               // any value decodes; the host keeps 15...60
    std::optional<std::int64_t> maxWidth;  // absent: 3840, 2560 or 1920 by mode

    static constexpr auto jsonFields() {
        using M = ControlVideoPrefs;
        return std::tuple{json::field("mode", &M::mode), json::field("maxFps", &M::maxFps),
                          json::field("maxWidth", &M::maxWidth)};
    }
    bool operator==(const ControlVideoPrefs&) const = default;
};

// "audio.downlink": the viewer wants the host's audio; "mic.state": its microphone is sending.
struct ControlToggle {
    bool enabled = false;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("enabled", &ControlToggle::enabled)};
    }
    bool operator==(const ControlToggle&) const = default;
};

struct ControlPermChanged {
    ControlHostPermissions permissions;
    SessionGrants grants;

    static constexpr auto jsonFields() {
        using M = ControlPermChanged;
        return std::tuple{json::field("permissions", &M::permissions),
                          json::field("grants", &M::grants)};
    }
    bool operator==(const ControlPermChanged&) const = default;
};

struct ControlNotice {
    std::string code;     // fixed snake-case code: "mic_driver_missing", "capture_failed"
    std::string message;  // the same for a person, in the host's language

    static constexpr auto jsonFields() {
        using M = ControlNotice;
        return std::tuple{json::field("code", &M::code), json::field("message", &M::message)};
    }
    bool operator==(const ControlNotice&) const = default;
};

// "ping" and "pong"; a pong echoes the ping's ts unchanged.
struct ControlTimestamp {
    std::int64_t ts = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ts", &ControlTimestamp::ts)};
    }
    bool operator==(const ControlTimestamp&) const = default;
};

struct ControlEnd {
    SessionEndReason reason{};
    std::optional<std::string> peerName;  // only with "taken_over": who takes the session over

    static constexpr auto jsonFields() {
        using M = ControlEnd;
        return std::tuple{json::field("reason", &M::reason), json::field("peerName", &M::peerName)};
    }
    bool operator==(const ControlEnd&) const = default;
};

// The login password to type at the host's lock screen. A secret: never shown or logged.
struct ControlUnlockScreen {
    std::string password;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("password", &ControlUnlockScreen::password)};
    }
    bool operator==(const ControlUnlockScreen&) const = default;
    // Writes the record with the password replaced.
    friend std::ostream& operator<<(std::ostream& out, const ControlUnlockScreen&);
};

struct ControlUnlockScreenResult {
    bool ok = false;
    std::optional<std::string> reason;  // "view_only", "empty_password", "busy", "unlocked", ...

    static constexpr auto jsonFields() {
        using M = ControlUnlockScreenResult;
        return std::tuple{json::field("ok", &M::ok), json::field("reason", &M::reason)};
    }
    bool operator==(const ControlUnlockScreenResult&) const = default;
};

enum class ControlChannelKind {
    hello,
    hostState,
    displaySelect,
    videoPrefs,
    audioDownlink,
    micState,
    permChanged,
    notice,
    stats,
    ping,
    pong,
    end,
    fileOffer,
    fileAccept,
    fileReject,
    fileEnd,
    fileResult,
    fileCancel,
    unlockScreen,
    unlockScreenResult,
};
template <>
struct WireEnum<ControlChannelKind> {
    static constexpr std::string_view name = "ControlChannelMessage.Kind";
    using K = ControlChannelKind;
    static constexpr auto cases = std::to_array<WireCase<K>>({
        {K::hello, "hello"},
        {K::hostState, "host.state"},
        {K::displaySelect, "display.select"},
        {K::videoPrefs, "video.prefs"},
        {K::audioDownlink, "audio.downlink"},
        {K::micState, "mic.state"},
        {K::permChanged, "perm.changed"},
        {K::notice, "notice"},
        {K::stats, "stats"},
        {K::ping, "ping"},
        {K::pong, "pong"},
        {K::end, "end"},
        {K::fileOffer, "file.offer"},
        {K::fileAccept, "file.accept"},
        {K::fileReject, "file.reject"},
        {K::fileEnd, "file.end"},
        {K::fileResult, "file.result"},
        {K::fileCancel, "file.cancel"},
        {K::unlockScreen, "screen.unlock"},
        {K::unlockScreenResult, "screen.unlock.result"},
    });
};

// One payload per kind, at the kind's position.
using ControlChannelPayload =
    std::variant<ControlHello, ControlHostState, ControlDisplaySelect, ControlVideoPrefs,
                 ControlToggle, ControlToggle, ControlPermChanged, ControlNotice,
                 SessionStatsPayload, ControlTimestamp, ControlTimestamp, ControlEnd,
                 FileOfferMessage, FileAcceptMessage, FileRejectMessage, FileEndMessage,
                 FileResultMessage, FileCancelMessage, ControlUnlockScreen,
                 ControlUnlockScreenResult>;

class ControlChannelMessage
    : public KindFamily<ControlChannelMessage,
                        EnumKindTable<ControlChannelKind, ControlChannelPayload>,
                        ControlChannelKind, "ControlChannelMessage.DecodeError"> {
  public:
    using KindFamily::KindFamily;
    // {"t": kind, ...the payload's own keys}.
    static constexpr KindLayout jsonLayout = KindLayout::flat;
    static constexpr std::string_view jsonKindKey = "t";

    static ControlChannelMessage hello(ControlHello p) { return make<Kind::hello>(std::move(p)); }
    static ControlChannelMessage hostState(ControlHostState p) {
        return make<Kind::hostState>(std::move(p));
    }
    static ControlChannelMessage displaySelect(ControlDisplaySelect p) {
        return make<Kind::displaySelect>(std::move(p));
    }
    static ControlChannelMessage videoPrefs(ControlVideoPrefs p) {
        return make<Kind::videoPrefs>(p);
    }
    static ControlChannelMessage audioDownlink(ControlToggle p) {
        return make<Kind::audioDownlink>(p);
    }
    static ControlChannelMessage micState(ControlToggle p) { return make<Kind::micState>(p); }
    static ControlChannelMessage permChanged(ControlPermChanged p) {
        return make<Kind::permChanged>(p);
    }
    static ControlChannelMessage notice(ControlNotice p) {
        return make<Kind::notice>(std::move(p));
    }
    static ControlChannelMessage stats(SessionStatsPayload p) { return make<Kind::stats>(p); }
    static ControlChannelMessage ping(ControlTimestamp p) { return make<Kind::ping>(p); }
    static ControlChannelMessage pong(ControlTimestamp p) { return make<Kind::pong>(p); }
    static ControlChannelMessage end(ControlEnd p) { return make<Kind::end>(std::move(p)); }
    static ControlChannelMessage fileOffer(FileOfferMessage p) {
        return make<Kind::fileOffer>(std::move(p));
    }
    static ControlChannelMessage fileAccept(FileAcceptMessage p) {
        return make<Kind::fileAccept>(std::move(p));
    }
    static ControlChannelMessage fileReject(FileRejectMessage p) {
        return make<Kind::fileReject>(std::move(p));
    }
    static ControlChannelMessage fileEnd(FileEndMessage p) {
        return make<Kind::fileEnd>(std::move(p));
    }
    static ControlChannelMessage fileResult(FileResultMessage p) {
        return make<Kind::fileResult>(std::move(p));
    }
    static ControlChannelMessage fileCancel(FileCancelMessage p) {
        return make<Kind::fileCancel>(std::move(p));
    }
    static ControlChannelMessage unlockScreen(ControlUnlockScreen p) {
        return make<Kind::unlockScreen>(std::move(p));
    }
    static ControlChannelMessage unlockScreenResult(ControlUnlockScreenResult p) {
        return make<Kind::unlockScreenResult>(std::move(p));
    }

    static constexpr bool isFileKind(Kind kind) {
        return kind >= Kind::fileOffer && kind <= Kind::fileCancel;
    }
    // What a side needs before it sends a kind: files for the file kinds, control for an unlock
    // request. The channel itself is open in every session.
    static constexpr RequiredGrant grantToSend(Kind kind) {
        if (isFileKind(kind)) return RequiredGrant::files;
        if (kind == Kind::unlockScreen) return RequiredGrant::control;
        return RequiredGrant::none;
    }
    // The same for this message: switching the microphone on also needs the microphone grant.
    RequiredGrant grantToSend() const {
        if (const auto* toggle = get<Kind::micState>(); toggle && toggle->enabled)
            return RequiredGrant::microphone;
        return grantToSend(kind());
    }
    // What the receiver needs to act on a decoded message; without it the message is dropped.
    // An unlock request is not dropped: the host answers it with "view_only" itself.
    static constexpr RequiredGrant grantToActOn(Kind kind) {
        return isFileKind(kind) ? RequiredGrant::files : RequiredGrant::none;
    }

    // The wire JSON of the message, with the password of "screen.unlock" replaced.
    friend std::ostream& operator<<(std::ostream& out, const ControlChannelMessage& message);
};

}  // namespace kx
