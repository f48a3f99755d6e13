#pragma once
// MacUnlockCredentialStore: the saved login passwords of paired hosts, in the desktop keyring.
// One item per host: service "com.vantorix.hostviewer.mac-unlock-credential", account the
// host's device id, label "Vantorix quick unlock", the password's UTF-8 bytes as the secret.
//
// The keyring itself has no per-item access control: any process of this user can read an
// unlocked item. Every read by the viewer therefore goes through a local user check first (the
// login password typed into the viewer's sheet, checked by the authenticator); without a sheet
// or a check, nothing is read. Keyring calls run on worker threads (runBlocking), each bounded
// by the keyring store given; a locked, failing or silent keyring is never taken for an empty
// one. Passwords are held in wiped buffers and never appear in logs or error texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Vantorix_Viewer/core/LocalUserAuthenticator.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "platform/GenericPasswordStore.hpp"
#include "runtime/BlockingWorkers.hpp"

namespace kx {

enum class MacUnlockBiometryKind { faceID, touchID, devicePasscode };

class MacUnlockCredentialStore final : public ViewerCredentialStore {
  public:
    static constexpr std::string_view primaryService =
        "com.vantorix.hostviewer.mac-unlock-credential";
    static constexpr std::string_view itemLabel = "Vantorix quick unlock";
    // Longest wait for one keyring call.
    static constexpr std::int64_t keyringCallTimeoutMs = 10000;

    MacUnlockCredentialStore(std::shared_ptr<GenericPasswordStore> keyring,
                             std::shared_ptr<LocalUserAuthenticator> authenticator,
                             std::shared_ptr<LocalPasswordPrompt> prompt,
                             BlockingWorkers& workers = BlockingWorkers::shared());
    // On the desktop's Secret Service, each call bounded by keyringCallTimeoutMs.
    static std::shared_ptr<MacUnlockCredentialStore> onDesktopKeyring(
        std::shared_ptr<LocalUserAuthenticator> authenticator,
        std::shared_ptr<LocalPasswordPrompt> prompt);

    Task<std::optional<std::set<std::string>>> savedHostIds() override;
    // An empty password or one that is not UTF-8 is refused and changes nothing.
    Task<bool> savePassword(Wiped<std::string> password, std::string hostId) override;
    Task<bool> deletePassword(std::string hostId) override;
    Task<MacUnlockCredentialLoadResult> loadPrimaryWithSinglePrompt(
        std::string hostId, std::string localizedReason) override;

    // This computer offers its login password only.
    static MacUnlockBiometryKind biometryKind() { return MacUnlockBiometryKind::devicePasscode; }
    static std::string biometryDisplayName(MacUnlockBiometryKind kind);
    static std::string quickUnlockTitle(MacUnlockBiometryKind kind);
    // The symbol beside quick unlock (its row, pill and set-up banner): "faceid", "touchid",
    // or "lock.open.fill".
    static std::string_view quickUnlockSymbol(MacUnlockBiometryKind kind);

  private:
    std::shared_ptr<GenericPasswordStore> keyring_;
    std::shared_ptr<LocalUserAuthenticator> authenticator_;
    std::shared_ptr<LocalPasswordPrompt> prompt_;
    BlockingWorkers& workers_;
};

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

}  // namespace kx
