/*
 * Pins down the in-memory store's behaviour: one secret per pair of service and account, quiet
 * removal of absent items, and a switchable failure mode that leaves stored items alone. It also
 * checks that an error's status and text follow from the case it was built with.
 */
#include "platform/InMemoryPasswordStore.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

const std::vector<std::uint8_t> secretA{1, 2, 3};
const std::vector<std::uint8_t> secretB{9};

TEST(InMemoryPasswordStore, KeepsOneItemPerServiceAndAccount) {
    InMemoryPasswordStore store;
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    store.store("svc", "acct", "label", secretA);
    // This item differs from the first only in account and the next only in service, so a key that
    // ignored either half would overwrite secretA.
    store.store("svc", "other", "label", secretB);
    store.store("other-svc", "acct", "label", secretB);
    EXPECT_EQ(store.find("svc", "acct"), secretA);

    // The same pair again replaces the secret, so the count stays at 3 instead of reaching 4.
    store.store("svc", "acct", "label", secretB);
    EXPECT_EQ(store.find("svc", "acct"), secretB);
    EXPECT_EQ(store.itemCount(), 3u);

    store.remove("svc", "acct");
    store.remove("svc", "never-stored");
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    EXPECT_EQ(store.find("svc", "other"), secretB);
    EXPECT_EQ(store.accounts("svc"), std::vector<std::string>{"other"});
    EXPECT_EQ(store.accounts("unknown"), std::vector<std::string>{});
}

TEST(InMemoryPasswordStore, FailureModeThrowsFromEveryOperationUntilCleared) {
    InMemoryPasswordStore store;
    store.store("svc", "acct", "label", secretA);
    store.failWith(SecretStoreError(secretstore::CollectionLocked{}));
    try {
        store.find("svc", "acct");
        FAIL() << "find answered while failing";
    } catch (const SecretStoreError& e) {
        EXPECT_EQ(e.status(), SecretStoreStatus::collectionLocked);
    }
    EXPECT_THROW(store.store("svc", "acct", "label", secretB), SecretStoreError);
    EXPECT_THROW(store.remove("svc", "acct"), SecretStoreError);
    EXPECT_THROW(store.accounts("svc"), SecretStoreError);

    // An empty optional ends the failure mode. Finding secretA again also shows that the store and
    // remove that threw changed nothing.
    store.failWith(std::nullopt);
    EXPECT_EQ(store.find("svc", "acct"), secretA);
}

TEST(SecretStoreError, StatusFollowsTheCase) {
    EXPECT_EQ(SecretStoreError(secretstore::ServiceUnavailable{"x"}).status(),
              SecretStoreStatus::serviceUnavailable);
    EXPECT_EQ(SecretStoreError(secretstore::OperationFailed{"x"}).status(),
              SecretStoreStatus::operationFailed);
    EXPECT_STREQ(SecretStoreError(secretstore::CollectionLocked{}).what(),
                 "SecretStoreError.collectionLocked");
}

}  // namespace
}  // namespace kx
