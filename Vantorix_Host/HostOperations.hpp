#pragma once
// HostOperations: what the owner does through the windows and the tray, on the host state.
// Main thread; every task here holds the operations weakly.
//
// Invites: each generation of a pairing code and each cancel counts as one invite request;
// only the newest request's outcome is stored, so an older generation finishing late never
// shows a code the coordinator has replaced, and a code that arrives after a cancel is
// withdrawn at once. The countdown writes the whole seconds left once a second on the wall
// clock and withdraws the invite when none is left.
//
// The diagnostics export never destroys the owner's file: the copy goes into a temporary file
// beside the target, which replaces the target only once it is complete; a folder at the chosen
// place is never touched. A failure is shown in operationError.
//
// Permission requests: this desktop has no system prompt or settings page to send the owner
// to; a request refreshes the permissions and, while one is still missing, says why in
// permissionHint (after a short grace on the run's first request, at once on later ones).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/PairedViewerRecord.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class HostPermissionRefresh;
class HostSessionEvents;
class LocalPairedDeviceStore;
class LoginItem;

enum class HostPermission { screenRecording, input };

struct HostOperationsParts {
    HostAppState* state = nullptr;
    Executor* main = nullptr;
    Timers* timers = nullptr;  // continuous clock in production
    std::shared_ptr<LocalPairedDeviceStore> store;
    // The current connection's objects (invites, controller), or null.
    std::function<std::shared_ptr<HostSignalingConnection>()> connection;
    std::shared_ptr<HostPermissionRefresh> refresh;
    std::weak_ptr<HostSessionEvents> events;
    HostPresenter* presenter = nullptr;
    SaveLocationPicker* savePicker = nullptr;
    FileRevealer* revealer = nullptr;
    LoginItem* loginItem = nullptr;
    // Writes the diagnostics export into a private folder and returns its path; throws.
    std::function<std::filesystem::path()> exportDiagnosticsFile;
    // Wall-clock milliseconds since the Unix epoch.
    std::function<std::int64_t()> wallNowMs;
    // Why a permission is missing on this desktop, in the interface language.
    std::function<std::string(HostPermission)> missingPermissionReason;
    // The program as the owner sees it (the package file when it runs from one).
    std::filesystem::path programPath;
};

class HostOperations : public std::enable_shared_from_this<HostOperations> {
  public:
    static constexpr int inviteLifetimeSeconds = 120;
    static constexpr std::int64_t permissionGraceMs = 450;
    // How long a quit waits for the running session to end.
    static constexpr std::int64_t quitSessionEndBoundMs = 3000;

    explicit HostOperations(HostOperationsParts parts);
    ~HostOperations();
    HostOperations(const HostOperations&) = delete;
    HostOperations& operator=(const HostOperations&) = delete;

    // --- pairing invites ---
    Task<> generatePairingCode();
    Task<> cancelPairingInvite();
    void startInviteCountdown(std::int64_t expiresAtMs);
    // Stops the countdown without touching the invite (a pairing completed).
    void cancelInviteCountdown();

    // --- paired viewers ---
    // Saves an edit of a viewer that is still paired; a viewer removed meanwhile stays removed.
    Task<> updatePairedViewer(PairedViewerRecord record);
    // The device editor's save: the record with the chosen access and confirmation stored as
    // above; lowering the viewer of the running session to view only restricts that session to
    // the view at once, while raised rights wait for its next connection.
    Task<> saveViewerEdits(PairedViewerRecord record, AccessLevel access, bool confirmEachTime);
    // Ends its session and refuses it from now on.
    Task<> removeViewer(std::string viewerId);

    // --- pause, approvals, sessions ---
    Task<> togglePaused();
    Task<> pauseAccepting();
    void resolvePendingApproval(bool allow);
    Task<> stopSessionNow();
    // Ends the session for a quit, waiting at most quitSessionEndBoundMs for it.
    Task<> endSessionsForQuit();

    // --- files the owner sees ---
    Task<> exportDiagnostics();
    void revealProgram();

    // --- login item and permissions ---
    void setLaunchAtLogin(bool enabled);
    Task<> requestScreenRecordingPermission();
    Task<> requestAccessibilityPermission();

    // Copies `source` over `target` through a temporary file in the target's folder; the target
    // is replaced only by a complete copy, a folder is never replaced. The failure's
    // description, or none.
    static std::optional<std::string> copyReplacing(const std::filesystem::path& source,
                                                    const std::filesystem::path& target);

  private:
    HostSessionControllerPort* controller() const;
    Task<> reload();
    Task<> requestPermission(HostPermission permission);
    bool granted(HostPermission permission) const;
    static Task<> inviteCountdown(std::weak_ptr<HostOperations> weak, Timers* timers,
                                  CancelToken token, std::int64_t expiresAtMs);

    HostOperationsParts parts_;
    HostAppState& state_;
    std::uint64_t inviteRequests_ = 0;  // generations and cancels so far
    bool lastInviteRequestCancelled_ = false;
    std::optional<CancelToken> countdown_;
};

}  // namespace kx
