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
                                                std::shared_ptr<DeviceKeyStorage> file) {
    co_return co_await runBlocking(
        [keychain, file] {
            return HostStartup::resolveIdentity(*keychain, *file, ViewerStartup::keychainAccount);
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
    return [keychain, file] { return resolveOnWorker(keychain, file); };
}

}  // namespace kx::ViewerIdentityStorage
