// Runs against a real keyring daemon started by with-keyring.sh; skips without one.
#include "platform/SecretServicePasswordStore.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "platform/tests/KeyringTestSupport.hpp"

namespace kx {
namespace {

const std::vector<std::uint8_t> secret{0x00, 0xff, 0x10, 'k', 'e', 'y', 0x00};

class SecretServicePasswordStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!keyringtest::daemonRunning()) GTEST_SKIP() << keyringtest::skipReason;
    }
    SecretServicePasswordStore store_;
};

TEST_F(SecretServicePasswordStoreTest, StoresReplacesFindsAndRemovesBinarySecrets) {
    EXPECT_EQ(store_.find("com.vantorix.test", "never-saved"), std::nullopt);
    store_.remove("com.vantorix.test", "never-saved");

    store_.store("com.vantorix.test", "acct", "Test item", secret);
    store_.store("com.vantorix.test", "acct-2", "Test item", std::vector<std::uint8_t>{1});
    EXPECT_EQ(store_.find("com.vantorix.test", "acct"), secret);

    const std::vector<std::uint8_t> replacement{7, 7};
    store_.store("com.vantorix.test", "acct", "Test item", replacement);
    EXPECT_EQ(store_.find("com.vantorix.test", "acct"), replacement);
    EXPECT_EQ(store_.find("com.vantorix.other", "acct"), std::nullopt);

    store_.remove("com.vantorix.test", "acct");
    EXPECT_EQ(store_.find("com.vantorix.test", "acct"), std::nullopt);
    EXPECT_EQ(store_.find("com.vantorix.test", "acct-2"), std::vector<std::uint8_t>{1});
}

TEST_F(SecretServicePasswordStoreTest, LockedKeyringIsAnErrorNotAnEmptyAnswer) {
    store_.store("com.vantorix.test", "acct", "Test item", secret);
    keyringtest::lockDefaultCollection();

    for (const char* account : {"acct", "never-saved"}) {
        try {
            store_.find("com.vantorix.test", account);
            ADD_FAILURE() << account << ": locked keyring answered";
        } catch (const SecretStoreError& e) {
            EXPECT_EQ(e.status(), SecretStoreStatus::collectionLocked) << account << e.what();
        }
    }
    EXPECT_THROW(store_.store("com.vantorix.test", "acct", "Test item", secret), SecretStoreError);
    EXPECT_THROW(store_.remove("com.vantorix.test", "acct"), SecretStoreError);
}

}  // namespace
}  // namespace kx
