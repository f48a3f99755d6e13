#include "Vantorix_Viewer/linux/ViewerIdentityStorage.hpp"

#include <memory>

#include "crypto/FileDeviceKeyStorage.hpp"
#include "crypto/KeychainDeviceKeyStorage.hpp"
#include "platform/DeadlinePasswordStore.hpp"
#include "platform/SecretServicePasswordStore.hpp"
#include "runtime/RunBlocking.hpp"

namespace kx::ViewerIdentityStorage {
namespace {

Task<HostStartup::HostIdentity> resolveOnWorker(std::shared_ptr<DeviceKeyStorage> keychain,
                                                std::shared_ptr<DeviceKeyStorage> file,
                                                std::filesystem::path keyringNote) {
    co_return co_await runBlocking(
        [keychain, file, keyringNote] {
            return HostStartup::resolveIdentity(*keychain, *file, keyringNote,
                                                ViewerStartup::keychainAccount);
        },
        "viewer-identity");
}

}  // namespace

ViewerStartup::IdentityAttempt keyringAttempt(const std::filesystem::path& viewerFolder) {
    std::shared_ptr<DeviceKeyStorage> keychain = std::make_shared<KeychainDeviceKeyStorage>(
        std::string(ViewerStartup::keychainService),
        std::make_shared<DeadlinePasswordStore>(std::make_shared<SecretServicePasswordStore>(),
                                                HostStartup::keyringCallTimeoutMs));
    std::shared_ptr<DeviceKeyStorage> file =
        std::make_shared<HostStartup::FileFallbackDeviceKeyStorage>(
            viewerFolder / std::string(ViewerStartup::identityFileName));
    // As on the host: once the keyring held the key, a keyring out of reach counts as locked.
    std::filesystem::path keyringNote =
        viewerFolder / std::string(ViewerStartup::keyringNoteFileName);
    return [keychain, file, keyringNote] { return resolveOnWorker(keychain, file, keyringNote); };
}

}  // namespace kx::ViewerIdentityStorage
