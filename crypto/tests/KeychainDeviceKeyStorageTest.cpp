// Identity storage against a real keyring daemon started by with-keyring.sh; skips without one.
#include "crypto/KeychainDeviceKeyStorage.hpp"

#include <gtest/gtest.h>

#include "crypto/DeviceIdentity.hpp"
#include "crypto/KXCryptoError.hpp"
#include "platform/tests/KeyringTestSupport.hpp"

namespace kx {
namespace {

class KeychainDeviceKeyStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also keeps the test body from running.
        if (!keyringtest::daemonRunning()) GTEST_SKIP() << keyringtest::skipReason;
    }
    KeychainDeviceKeyStorage storage_{"com.torvanelquist.test.identity"};
};

TEST_F(KeychainDeviceKeyStorageTest, IdentitySurvivesAReloadThroughTheKeyring) {
    // An unknown account is an empty result, not an error, and removing it must not throw.
    EXPECT_EQ(storage_.load("never-saved"), std::nullopt);
    storage_.remove("never-saved");

    const auto created =
        DeviceIdentity::loadOrCreate(storage_, "mac-host-v1", DeviceKeyPreference::automatic);
    // A second handle under the same service name, so a match has to come from the keyring and not
    // from anything storage_ holds in memory.
    KeychainDeviceKeyStorage freshHandle("com.torvanelquist.test.identity");
    const auto reloaded =
        DeviceIdentity::loadOrCreate(freshHandle, "mac-host-v1", DeviceKeyPreference::automatic);
    EXPECT_EQ(reloaded.deviceId(), created.deviceId());
    EXPECT_EQ(reloaded.publicKeyX963(), created.publicKeyX963());

    storage_.remove("mac-host-v1");
    EXPECT_EQ(storage_.load("mac-host-v1"), std::nullopt);
}

TEST_F(KeychainDeviceKeyStorageTest, LockedKeyringFailsInsteadOfYieldingANewIdentity) {
    // Saved before the lock, so the loop below tries an account with an entry and one not saved
    // here.
    DeviceIdentity::loadOrCreate(storage_, "mac-host-v1", DeviceKeyPreference::automatic);
    keyringtest::lockDefaultCollection();

    const KXCryptoError locked(
        cryptoerror::KeychainError{static_cast<std::int32_t>(SecretStoreStatus::collectionLocked)});
    for (const char* account : {"mac-host-v1", "host-viewer-v1"}) {
        try {
            DeviceIdentity::loadOrCreate(storage_, account, DeviceKeyPreference::automatic);
            // Reached only if nothing was thrown. Treating a locked keyring as an empty one would
            // create a new identity, and peers that know the old device id would no longer
            // recognise this device.
            ADD_FAILURE() << account << ": an identity came out of a locked keyring";
        } catch (const KXCryptoError& e) {
            EXPECT_EQ(e, locked) << account << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace kx
