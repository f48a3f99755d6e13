#pragma once
// ViewerAppLock: the viewer's lock behind the local user's login password. Main thread.
//
// One check at a time (isAuthenticatingBiometrics while it runs): a second call meanwhile does
// nothing. Only a successful check lowers the lock; a failed one keeps it and shows nothing.
// The lock can be switched on only by a check that succeeds, so a user whom the system's check
// refuses is never locked out at the next start.

#include <memory>
#include <string>

#include "Vantorix_Viewer/core/LocalUserAuthenticator.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"

namespace kx {

class ViewerAppLock : public std::enable_shared_from_this<ViewerAppLock> {
  public:
    // No authenticator: no check can succeed.
    ViewerAppLock(ViewerAppState& state, std::shared_ptr<LocalUserAuthenticator> authenticator);

    Task<> unlockApp(std::string password);
    // Checks `password`, then switches the lock on; false (and still off) when the check did
    // not succeed or another check runs.
    Task<bool> enableAppLock(std::string password);

    // The lock overlay's explanation and the reason it names.
    static std::string lockExplanation();
    static std::string unlockReason();

  private:
    Task<bool> check(Wiped<std::string> password);

    ViewerAppState& state_;
    std::shared_ptr<LocalUserAuthenticator> authenticator_;
};

}  // namespace kx
