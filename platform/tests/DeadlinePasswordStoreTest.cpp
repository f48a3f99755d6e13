#include "platform/DeadlinePasswordStore.hpp"

#include <gtest/gtest.h>

#include "platform/tests/SilentPasswordStore.hpp"

namespace kx {
namespace {

std::int64_t noAnswerAfter(const std::function<void()>& call) {
    try {
        call();
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.status(), SecretStoreStatus::noAnswer) << error.what();
        if (const auto* silent = error.as<secretstore::NoAnswer>()) return silent->timeoutMs;
        return -1;
    }
    ADD_FAILURE() << "answered";
    return -1;
}

TEST(DeadlinePasswordStore, ASilentKeyringIsNoAnswerAfterTheDeadline) {
    BlockingWorkers workers;
    auto silent = std::make_shared<test::SilentPasswordStore>(true, true);
    const test::OpenOnExit openAtEnd{*silent};
    DeadlinePasswordStore store(silent, 30, workers);
    const std::vector<std::uint8_t> secret{1, 2, 3};
    EXPECT_EQ(noAnswerAfter([&] { store.find("svc", "acct"); }), 30);
    EXPECT_EQ(noAnswerAfter([&] { store.store("svc", "acct", "label", secret); }), 30);
    // What it was asked to keep still lands once the keyring answers.
    silent->open();
    workers.drain();
    EXPECT_EQ(silent->itemCount(), 1u);
    EXPECT_EQ(store.find("svc", "acct"), secret);
}

TEST(DeadlinePasswordStore, AnswersAndErrorsInTimePassThrough) {
    BlockingWorkers workers;
    auto memory = std::make_shared<InMemoryPasswordStore>();
    DeadlinePasswordStore store(memory, 5000, workers);
    const std::vector<std::uint8_t> secret{9, 8};
    EXPECT_EQ(store.find("svc", "acct"), std::nullopt);
    store.store("svc", "acct", "label", secret);
    EXPECT_EQ(store.find("svc", "acct"), secret);
    store.remove("svc", "acct");
    EXPECT_EQ(memory->itemCount(), 0u);
    memory->failWith(SecretStoreError(secretstore::CollectionLocked{}));
    try {
        store.find("svc", "acct");
        FAIL() << "answered from a locked keyring";
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.status(), SecretStoreStatus::collectionLocked);
    }
}

}  // namespace
}  // namespace kx
