#pragma once
// What the tray's popover shows: its rows in order (dividers included), the pause row, the
// session card's lines, the elapsed time, and the tray icon of each status.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/presentation/HostPalette.hpp"

namespace kx {

enum class MenuBarAction {
    divider,  // a divider line, not a row
    openController,
    continueScreenSetup,
    pauseOrResume,
    addViewer,
    pairedDevices,
    permissions,
    history,
    settings,
    exportDiagnostics,
    quit,
};

struct MenuBarRow {
    MenuBarAction action = MenuBarAction::divider;
    std::string_view icon;                     // symbol name
    std::string title;                         // in the interface language
    std::optional<std::string> trailingCount;  // shown verbatim
    std::optional<HostColor> accent;
    bool disabled = false;
    bool operator==(const MenuBarRow&) const = default;
};

// The rows and dividers in order, the quit row last. `showController` is the embedded viewer's
// row with its divider, left out while that window does not exist.
std::vector<MenuBarRow> menuRows(const HostAppState& state, bool showController);

// The pause row: resume while paused; otherwise pause, stopping the session first when one runs.
struct PauseRow {
    std::string_view icon;
    std::string_view title;             // key
    bool pausesRunningSession = false;  // pauseAccepting rather than togglePaused
    bool operator==(const PauseRow&) const = default;
};
PauseRow pauseRow(bool isPaused, bool hasActiveSession);

// "%lld 分 %lld 秒" with whole minutes (not wrapped into hours) and the seconds left over.
std::string elapsedText(std::int64_t seconds);

// The session card's texts, in the interface language.
struct SessionCard {
    std::string viewerLine;   // name · access
    std::string qualityLine;  // quality · elapsed
    HostColor qualityColor;
    bool remoteMicLive = false;
    std::string micText;
    bool operator==(const SessionCard&) const = default;
};
SessionCard sessionCard(const ActiveSessionSnapshot& session, std::int64_t elapsedSeconds);

// The tray icon's file name (our own drawings) for a status.
std::string_view trayIconFor(HostStatusKind kind);

// The status line's colour: mint while in session or ready, amber otherwise.
HostColor statusColor(HostStatusKind kind);

}  // namespace kx
