// Runs against a real keyring daemon started by with-keyring.sh; skips without one.
#include "platform/SecretServicePasswordStore.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "platform/tests/KeyringTestSupport.hpp"

namespace kx {
namespace {

// Holds zero bytes at both ends and 0xff, so code that handled it as a C string or as text would
// lose or alter part of it.
const std::vector<std::uint8_t> secret{0x00, 0xff, 0x10, 'k', 'e', 'y', 0x00};

// The store is a member, so it is constructed before SetUp decides to skip, even when no daemon
// runs.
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
    // A second account under the same service shows that replacing and removing the first leaves
    // its neighbour alone.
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

TEST_F(SecretServicePasswordStoreTest, ListsTheAccountsOfOneServiceOnce) {
    // The tests share one keyring, so this expects a service name that no other test here stores
    // under.
    EXPECT_EQ(store_.accounts("com.vantorix.listing"), std::vector<std::string>{});
    store_.store("com.vantorix.listing", "b", "Test item", secret);
    store_.store("com.vantorix.listing", "a", "Test item", secret);
    // Storing "a" twice must replace the item, so the list has it once. The next service name
    // merely begins with the listed one, so matching by prefix would wrongly bring in "c".
    store_.store("com.vantorix.listing", "a", "Test item", std::vector<std::uint8_t>{3});
    store_.store("com.vantorix.listing-other", "c", "Test item", secret);
    auto listed = store_.accounts("com.vantorix.listing");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "b"}));
    store_.remove("com.vantorix.listing", "b");
    EXPECT_EQ(store_.accounts("com.vantorix.listing"), std::vector<std::string>{"a"});
}

// The service's process stopped (it keeps its name on the bus and never answers): every call
// ends at the store's deadline with noAnswer, never as a missing service, which callers would
// take as "cannot hold anything".
TEST_F(SecretServicePasswordStoreTest, AStalledServiceIsNoAnswerAtTheDeadline) {
    store_.store("com.vantorix.test", "acct", "Test item", secret);
    const pid_t daemon = keyringtest::servicePid();
    // This check guards the kill below: a pid of 0 would address the caller's own process group
    // and stop the test itself.
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    // Resumes the daemon even if an exception leaves the test early, since later tests would
    // otherwise face a stopped service. A further SIGCONT to a process already running does not
    // disturb it.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon};
    SecretServicePasswordStore stalled(200);
    const std::vector<std::function<void()>> calls = {
        [&] { stalled.find("com.vantorix.test", "acct"); },
        [&] { stalled.store("com.vantorix.test", "acct-3", "Test item", secret); },
        [&] { stalled.remove("com.vantorix.test", "acct"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a stopped service answered";
        } catch (const SecretStoreError& e) {
            EXPECT_EQ(e.status(), SecretStoreStatus::noAnswer) << e.what();
        }
    }
    ::kill(daemon, SIGCONT);
    // Also shows that the remove that ended in noAnswer did not take the item away.
    EXPECT_EQ(store_.find("com.vantorix.test", "acct"), secret);
}

TEST_F(SecretServicePasswordStoreTest, LockedKeyringIsAnErrorNotAnEmptyAnswer) {
    store_.store("com.vantorix.test", "acct", "Test item", secret);
    // The keyring stays locked after this test, so a test that needs it open cannot follow in the
    // same session.
    keyringtest::lockDefaultCollection();

    // Both the saved and the unsaved account must report the lock. Answering nullopt for the
    // unsaved one would claim knowledge that a locked keyring does not give.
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
    try {
        // An empty list here would look like a service without accounts.
        store_.accounts("com.vantorix.test");
        ADD_FAILURE() << "locked keyring listed its accounts";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.status(), SecretStoreStatus::collectionLocked) << e.what();
    }
}

}  // namespace
}  // namespace kx
