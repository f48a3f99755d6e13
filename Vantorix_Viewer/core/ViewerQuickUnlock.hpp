#pragma once
// ViewerQuickUnlock: unlocking the remote computer's lock screen with the login password saved
// for it. Main thread. The saved password is read behind one local user check, sent in the
// session's control channel and answered by the host; a result that does not come within
// resultTimeoutMs gives the time-out text, and a later one still applies.
//
// Every await is followed by a fresh look at the session: a password that arrives after the
// session ended, after a switch to another host or after the remote screen was unlocked is
// dropped, never sent. Passwords are held in wiped buffers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ViewerQuickUnlock : public std::enable_shared_from_this<ViewerQuickUnlock> {
  public:
    static constexpr std::int64_t autoPromptDelayMs = 350;
    static constexpr std::int64_t resultTimeoutMs = 6000;

    ViewerQuickUnlock(ViewerAppState& state, Executor& main, Timers& timers,
                      std::shared_ptr<ViewerCredentialStore> credentials);

    // Control granted and not switched to view only here.
    bool canSendInput() const;
    // automatic: the prompt the viewer opens by itself, which never shows a text.
    Task<> requestQuickUnlock(bool automatic);
    Task<bool> saveQuickUnlockPassword(std::string password, PairedHostRecord host);
    Task<> clearQuickUnlockPassword(PairedHostRecord host);
    // Saves for the session's host, then sends the password just typed (no prompt) when the
    // remote screen is locked and input is allowed.
    Task<bool> saveQuickUnlockPasswordAndUnlock(std::string password);
    Task<> sendUnlockPassword(Wiped<std::string> password);
    void scheduleAutoUnlockPrompt();

    // The session events' effects: a new host state (stored already), the host's answer to a
    // password, and the end of the session.
    void applyHostState(const ControlHostState& hostState);
    void applyUnlockResult(const ControlUnlockScreenResult& result);
    void sessionEnded();

    // The failure text for the host's reason and whether the saved password should be updated.
    struct ResultText {
        std::string text;
        bool needsPasswordUpdate = false;
    };
    static ResultText failureText(const std::optional<std::string>& reason);

  private:
    bool macLocked() const;
    bool hostUnchanged(const std::string& hostId) const;
    void setError(std::string_view key);
    Task<bool> save(Wiped<std::string> password, std::string hostId);
    static Task<> autoPrompt(std::weak_ptr<ViewerQuickUnlock> weak, std::string hostId,
                             Timers* timers, CancelToken token);
    static Task<> resultTimeout(std::weak_ptr<ViewerQuickUnlock> weak, Timers* timers,
                                CancelToken token);

    ViewerAppState& state_;
    Executor& main_;
    Timers& timers_;
    std::shared_ptr<ViewerCredentialStore> credentials_;
};

}  // namespace kx
