#pragma once
// PamUserAuthenticator: the local user check on PAM. The login password typed into the
// viewer's own sheet answers the PAM conversation for the user running the viewer, under the
// service "vantorix-viewer" (PAM's default service applies where that one is not installed):
// pam_authenticate (an empty password never passes), then pam_acct_mgmt. The check blocks
// (a refusal takes about 2 s) and runs on a worker thread, bounded by timeoutMs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Vantorix_Viewer/core/LocalUserAuthenticator.hpp"
#include "runtime/BlockingWorkers.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class PamUserAuthenticator final : public LocalUserAuthenticator {
  public:
    static constexpr std::string_view defaultService = "vantorix-viewer";
    static constexpr std::int64_t defaultTimeoutMs = 30000;

    struct Options {
        std::string service = std::string(defaultService);
        std::optional<std::string> user;  // none: the user running the viewer
        // Tests only: PAM reads the service's configuration from this folder instead.
        std::optional<std::filesystem::path> configDirectory;
        std::int64_t timeoutMs = defaultTimeoutMs;
    };

    PamUserAuthenticator(Timers& timers, Options options,
                         BlockingWorkers& workers = BlockingWorkers::shared());
    explicit PamUserAuthenticator(Timers& timers)
        : PamUserAuthenticator(timers, Options{}, BlockingWorkers::shared()) {}

    // A check that outlasts timeoutMs is unavailable.
    Task<LocalUserAuthResult> authenticate(Wiped<std::string> password) override;

    // The check itself, blocking the calling thread.
    static LocalUserAuthResult check(const Options& options, const std::string& password);

  private:
    Timers& timers_;
    Options options_;
    BlockingWorkers& workers_;
};

}  // namespace kx
