#pragma once
// The rules the viewer's home screen draws: its layout metrics, each paired host's status,
// the connect button, the detail rows, the offline explanation, the host side's status in the
// embedded window, and when a raised review prompt is requested. Texts are keys in the
// interface language's lookup (Simplified Chinese, "%@" for an inserted name).

#include <set>
#include <string>
#include <string_view>

#include "KXMedia/ScreenCaptureTypes.hpp"
#include "KXSession/PairedHostRecord.hpp"
#include "Vantorix_Host/HostTypes.hpp"
#include "Vantorix_Host/presentation/HostPalette.hpp"
#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/core/presentation/ViewerPalette.hpp"

namespace kx {

// Sizes of the viewer window and of the session layer, in points.
namespace ViewerWindowSize {
inline constexpr double width = 1040, height = 680;
inline constexpr double minimumWidth = 880, minimumHeight = 580;
inline constexpr double sessionMinimumWidth = 1080, sessionMinimumHeight = 700;
}  // namespace ViewerWindowSize

// Everything the home screen lays out by its own width W and height H.
struct HomeMetrics {
    double unit = 0;         // U = min(0.01432 H, 0.01 W, 18)
    double listWidth = 0;    // L
    double detailWidth = 0;  // Wd = max(W - L - 1, 320)
    double rowNameSize = 0;  // F, also the sidebar text size S
    // List column.
    double listPadding = 0;
    double listTitleSize = 0;
    double plusSize = 0;
    double plusFrame = 0;
    double rowIconSize = 0;
    double rowDotSize = 0;
    double rowMinimumHeight = 0;
    double rowCornerRadius = 0;
    double rowSpacing = 0;
    // Detail column.
    double heroHeight = 0;
    double detailTitleSize = 0;
    double connectFontSize = 0;
    double connectWidth = 0;
    double connectHeight = 0;
    double connectCornerRadius = 0;
    double detailRowMinimumHeight = 0;
    double detailRowFontSize = 0;
    double cardWidth = 0;
    double ellipsisSize = 0;
    double emptyTitleSize = 0;

    static HomeMetrics forSize(double width, double height);
};

struct HostStatusLook {
    std::string_view text;
    HostColor color;
    bool operator==(const HostStatusLook&) const = default;
};

namespace HomeColors {
inline constexpr HostColor mint = ViewerPalette::accent;
inline constexpr HostColor amber = ViewerPalette::warning;
inline constexpr HostColor grey = ViewerPalette::textTertiary;
inline constexpr HostColor hostAmber = HostPalette::warning;  // the host side's attention
inline constexpr HostColor mutedButton = ViewerPalette::inactive;
inline constexpr HostColor darkInk = ViewerPalette::onAccent;
inline constexpr HostColor dimWhite{255, 255, 255, 0.92};
}  // namespace HomeColors

// The row's status: every host reads offline while the viewer has no signaling connection.
HostStatusLook hostStatus(const PairedHostRecord& host, bool signalingConnected);

// What the detail pane offers for the selected host.
struct HostConnectFlags {
    bool canConnect = false;
    bool viewOnly = true;
    bool operator==(const HostConnectFlags&) const = default;
};
HostConnectFlags connectFlags(const PairedHostRecord& host, bool signalingConnected,
                              bool localViewOnlyOverride);

enum class ConnectAction { connect, offlineHelp };
struct ConnectButtonLook {
    std::string_view label;
    bool showsArrow = false;
    ConnectAction action = ConnectAction::offlineHelp;
    HostColor fill;
    HostColor text;
    bool operator==(const ConnectButtonLook&) const = default;
};
ConnectButtonLook connectButton(HostConnectFlags flags);

std::string_view accessRowValue(bool viewOnly);
std::string_view quickUnlockRowValue(const std::set<std::string>& savedUnlockHostIds,
                                     const std::string& deviceId);

// Whether the access dialog offers the choice between control and view only: only when the
// host grants control and has its input permission.
bool accessChoiceOffered(const PairedHostRecord& host);

// Why the host cannot be connected now; "%@" stands for its name.
std::string_view offlineHelpReason(const PairedHostRecord& host, bool signalingConnected);

// The embedded window's line about this machine's own host side.
HostColor hostSideStatusColor(HostStatusKind kind);
struct HostWindowChoice {
    HostWindowPage page = HostWindowPage::pair;
    bool wizard = false;
    bool operator==(const HostWindowChoice&) const = default;
};
HostWindowChoice hostWindowChoice(ScreenCapturePermissionState screen, bool hasPairedViewers,
                                  bool hasCompletedOnboarding);

// A raised review prompt is requested after this wait, and only if by then neither a session
// nor a dialog is showing.
namespace ReviewPromptGate {
inline constexpr int delayMs = 450;
inline bool shouldRequest(bool isShowingSession, bool dialogOpen) {
    return !isShowingSession && !dialogOpen;
}
}  // namespace ReviewPromptGate

}  // namespace kx
