#pragma once
// ScreenLockState: whether the login session shows its lock screen, read from the session's
// logind record ("LockedHint", system bus) and from the screen-saver service
// (org.freedesktop.ScreenSaver GetActive, session bus). Either one saying locked is locked;
// otherwise one answering is enough for unlocked; when neither answers the state is unknown,
// and nothing may treat unknown as unlocked.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kx {

enum class ScreenLockState { locked, unlocked, unknown };

class ScreenLockProbe {
  public:
    // Asks both services now; each call waits at most timeoutMs per service.
    static ScreenLockState current(int timeoutMs = 500);
    // The combination of the two answers (none: the service did not answer).
    static ScreenLockState combine(std::optional<bool> lockedHint,
                                   std::optional<bool> screenSaverActive);
    // What the unlock flow answers before typing: unlocked gives (true, "already_unlocked"),
    // unknown (false, "failed"); none for locked (go on and type).
    static std::optional<std::pair<bool, std::string_view>> answerBeforeTyping(
        ScreenLockState state);

    static std::optional<bool> logindLockedHint(int timeoutMs);
    // This process's logind session object ($XDG_SESSION_ID, else the session of our pid).
    static std::optional<std::string> logindSessionPath(int timeoutMs);
    static std::optional<bool> screenSaverActive(int timeoutMs);
};

}  // namespace kx
