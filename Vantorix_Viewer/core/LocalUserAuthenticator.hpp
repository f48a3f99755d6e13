#pragma once
// Local user authentication: the check that the person at this computer is the logged-in user,
// by the user's own login password typed into one of the viewer's sheets. It gates every read
// of a saved unlock password and the application lock. The production check is PAM
// (linux/PamUserAuthenticator); tests plug in fakes.

#include <optional>
#include <string>

#include "crypto/Wiped.hpp"
#include "runtime/Task.hpp"

namespace kx {

enum class LocalUserAuthResult {
    succeeded,
    failed,       // a wrong password, or the system refused this user
    unavailable,  // no check could run (no authentication service, a system error)
};

class LocalUserAuthenticator {
  public:
    virtual ~LocalUserAuthenticator() = default;
    // Checks `password` for the user running the viewer; resumes on the caller's executor.
    virtual Task<LocalUserAuthResult> authenticate(Wiped<std::string> password) = 0;
};

// The viewer's own password sheet: shows `reason` and answers the typed login password, or
// nothing when the user dismissed the sheet.
class LocalPasswordPrompt {
  public:
    virtual ~LocalPasswordPrompt() = default;
    virtual Task<std::optional<Wiped<std::string>>> askLocalPassword(std::string reason) = 0;
};

}  // namespace kx
