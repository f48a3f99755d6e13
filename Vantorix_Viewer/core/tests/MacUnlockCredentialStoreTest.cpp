/*
 * Checks the unlock credential store against an in-memory keyring, with fakes for the login sheet
 * and the password check. A load looks for the item, shows the sheet, checks the typed login
 * password and only then hands out the secret; the number of prompts recorded shows how far a load
 * got. Saving, listing and deleting go to the keyring without a prompt. Reloading brings the
 * published host ids in line with the keyring, but only as far as the keyring and the host list
 * can be relied on.
 */
#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"

#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/tests/UnlockFakes.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "platform/InMemoryPasswordStore.hpp"

namespace kx {
namespace {

using Load = MacUnlockCredentialLoadResult;
using test::hostRecord;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A keyring whose writes can fail while everything else still works (a full disk).
class FailingWrites final : public GenericPasswordStore {
  public:
    // Wraps the fixture's keyring rather than owning a new one, so a test can look at the items
    // behind it after a failed write.
    explicit FailingWrites(std::shared_ptr<GenericPasswordStore> inner)
        : inner_(std::move(inner)) {}
    std::optional<std::vector<std::uint8_t>> find(std::string_view s, std::string_view a) override {
        return inner_->find(s, a);
    }
    void store(std::string_view s, std::string_view a, std::string_view l,
               std::span<const std::uint8_t> secret) override {
        // Throws before the inner store is reached, so the old item stays untouched.
        if (failing) throw SecretStoreError(secretstore::OperationFailed{"disk full"});
        inner_->store(s, a, l, secret);
    }
    void remove(std::string_view s, std::string_view a) override { inner_->remove(s, a); }
    std::vector<std::string> accounts(std::string_view s) override { return inner_->accounts(s); }
    bool failing = false;

  private:
    std::shared_ptr<GenericPasswordStore> inner_;
};

class MacUnlockCredentialStoreTest : public ::testing::Test,
                                     public test::CredentialStoreBase<InMemoryPasswordStore> {
  public:
    // Reads the raw bytes straight from the keyring, past the sheet and the login check.
    std::optional<std::vector<std::uint8_t>> item(const std::string& hostId) {
        return keyring->find(MacUnlockCredentialStore::primaryService, hostId);
    }
};

TEST_F(MacUnlockCredentialStoreTest, SavedPasswordLoadsBehindOneLocalCheck) {
    ASSERT_TRUE(save("remote pässword", "h"));
    EXPECT_EQ(item("h"), bytes("remote pässword"));
    EXPECT_EQ(load("h"), Load::loaded(Wiped<std::string>(std::string("remote pässword"))));
    EXPECT_EQ(prompt->reasons, std::vector<std::string>{"验证身份以解锁「Desk」"});
    // What gets checked is the login password typed into the sheet, not the remote password that
    // is being loaded.
    EXPECT_EQ(authenticator->checked, std::vector<std::string>{"local-login"});
}

TEST_F(MacUnlockCredentialStoreTest, EveryOtherOutcomeIsNotFoundCancelledOrFailed) {
    // prompts separates failures before the sheet (0: no item, locked or silent keyring) from
    // those once it is up (1). A dismissed sheet is cancelled, while an empty login password is a
    // failure.
    const struct {
        const char* what;
        std::function<void(MacUnlockCredentialStoreTest&)> setUp;
        Load::Case expected;
        std::size_t prompts;
    } cases[] = {
        {"no item", [](auto&) {}, Load::Case::notFound, 0},
        {"sheet dismissed", [](auto& t) { t.prompt->typed.reset(); }, Load::Case::cancelled, 1},
        {"wrong login password", [](auto& t) { t.prompt->typed = "guess"; }, Load::Case::failed, 1},
        {"empty login password", [](auto& t) { t.prompt->typed = ""; }, Load::Case::failed, 1},
        {"no local check possible", [](auto& t) { t.authenticator->unavailable = true; },
         Load::Case::failed, 1},
        {"empty secret",
         [](auto& t) {
             t.keyring->store(MacUnlockCredentialStore::primaryService, "h", "", bytes(""));
         },
         Load::Case::failed, 1},
        {"secret not UTF-8",
         [](auto& t) {
             // 0xc3 announces a two-byte character, but 0x28 is not a continuation byte, so the
             // secret cannot be returned as text.
             t.keyring->store(MacUnlockCredentialStore::primaryService, "h", "",
                              std::vector<std::uint8_t>{'p', 0xc3, 0x28});
         },
         Load::Case::failed, 1},
        {"keyring locked",
         [](auto& t) { t.keyring->failWith(SecretStoreError(secretstore::CollectionLocked{})); },
         Load::Case::failed, 0},
        {"keyring silent",
         [](auto& t) { t.keyring->failWith(SecretStoreError(secretstore::NoAnswer{10000})); },
         Load::Case::failed, 0},
    };
    for (const auto& c : cases) {
        // Everything is rebuilt for each case, so a keyring told to fail or a prompt already
        // counted does not leak into the next one. The store has to be rebuilt too, since it was
        // given the earlier objects.
        keyring = std::make_shared<InMemoryPasswordStore>();
        prompt = std::make_shared<test::FakePrompt>();
        authenticator = std::make_shared<test::FakeAuthenticator>();
        unlock =
            std::make_shared<MacUnlockCredentialStore>(keyring, authenticator, prompt, workers);
        if (std::string(c.what) != "no item")
            keyring->store(MacUnlockCredentialStore::primaryService, "h", "", bytes("saved"));
        // Runs after the item is stored: the secret cases overwrite "saved", and the failing
        // keyring must not already refuse that first store.
        c.setUp(*this);
        EXPECT_EQ(load("h"), Load::of(c.expected)) << c.what;
        EXPECT_EQ(prompt->reasons.size(), c.prompts) << c.what;
    }
}

TEST_F(MacUnlockCredentialStoreTest, WithoutASheetOrACheckNothingIsRead) {
    keyring->store(MacUnlockCredentialStore::primaryService, "h", "", bytes("saved"));
    // Without a sheet or without a check the login cannot be confirmed, so the load fails although
    // the item exists. In the second store the sheet is available, yet it is not shown, as its
    // answer could not be checked.
    MacUnlockCredentialStore noSheet(keyring, authenticator, nullptr, workers);
    EXPECT_EQ(runToEnd(noSheet.loadPrimaryWithSinglePrompt("h", "r")),
              Load::of(Load::Case::failed));
    MacUnlockCredentialStore noCheck(keyring, nullptr, prompt, workers);
    EXPECT_EQ(runToEnd(noCheck.loadPrimaryWithSinglePrompt("h", "r")),
              Load::of(Load::Case::failed));
    EXPECT_TRUE(prompt->reasons.empty());
}

TEST_F(MacUnlockCredentialStoreTest, SavingReplacesInOneStepAndAFailedSaveKeepsTheOld) {
    ASSERT_TRUE(save("first", "h"));
    ASSERT_TRUE(save("second", "h"));
    // One item after two saves: the host id is the key, so saving again replaces.
    EXPECT_EQ(keyring->itemCount(), 1u);
    EXPECT_EQ(item("h"), bytes("second"));

    auto writes = std::make_shared<FailingWrites>(keyring);
    unlock = std::make_shared<MacUnlockCredentialStore>(writes, authenticator, prompt, workers);
    // Set only after two good saves, so there is an old password that the failed one could have
    // destroyed.
    writes->failing = true;
    EXPECT_FALSE(save("third", "h"));
    EXPECT_EQ(item("h"), bytes("second"));
    writes->failing = false;

    EXPECT_FALSE(save("", "h"));
    // The bytes 0xff and 0xfe never occur in UTF-8. Like the empty password, this is refused at
    // saving, which leaves "second" in place.
    EXPECT_FALSE(save(std::string("\xff\xfe", 2), "h"));
    EXPECT_EQ(item("h"), bytes("second"));
}

TEST_F(MacUnlockCredentialStoreTest, ListingAndDeleteAnswerOnlyWhatTheKeyringSays) {
    ASSERT_TRUE(save("a-pw", "a"));
    ASSERT_TRUE(save("b-pw", "b"));
    // An item of another service in the same keyring; it must not turn up among the host ids.
    keyring->store("another.service", "c", "", bytes("x"));
    EXPECT_EQ(runToEnd(unlock->savedHostIds()), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(runToEnd(unlock->deletePassword("a")));
    EXPECT_EQ(runToEnd(unlock->savedHostIds()), std::set<std::string>{"b"});

    keyring->failWith(SecretStoreError(secretstore::CollectionLocked{}));
    // nullopt means that the keyring gave no answer; an empty set would claim that nothing is
    // saved.
    EXPECT_EQ(runToEnd(unlock->savedHostIds()), std::nullopt);
    EXPECT_FALSE(runToEnd(unlock->deletePassword("b")));
    EXPECT_TRUE(prompt->reasons.empty());
}

TEST_F(MacUnlockCredentialStoreTest, ReloadFollowsTheKeyringKeepsMembershipWithoutAnAnswer) {
    run(store->upsertHost(hostRecord("a", "Alpha", 1)));
    run(store->upsertHost(hostRecord("b", "Beta", 2)));
    ASSERT_TRUE(save("a-pw", "a"));
    ASSERT_TRUE(save("gone-pw", "gone"));  // a host removed while the keyring was locked
    // Compares the keyring with the host list: a is in both and gets published, gone has no host
    // and its item is deleted, b has a host but no password and stays out.
    reload();
    EXPECT_EQ(state.savedUnlockHostIds(), std::set<std::string>{"a"});
    EXPECT_EQ(item("gone"), std::nullopt);
    EXPECT_EQ(item("a"), bytes("a-pw"));

    keyring->failWith(SecretStoreError(secretstore::CollectionLocked{}));
    reload();
    // Without an answer the last known membership stays, so a locked keyring does not make a saved
    // password look deleted.
    EXPECT_EQ(state.savedUnlockHostIds(), std::set<std::string>{"a"});
    EXPECT_EQ(load("a"), Load::of(Load::Case::failed));
    EXPECT_TRUE(prompt->reasons.empty());
}

TEST_F(MacUnlockCredentialStoreTest, ReloadDeletesNothingWhileTheHostListIsNotTheSavedOne) {
    ASSERT_TRUE(save("a-pw", "a"));
    // Host a is not in the list, which in the test above would cost it its item. With a store
    // error set, a missing host proves nothing, so the password has to survive the reload.
    state.setStoreError("the paired-device file could not be read");
    reload();
    EXPECT_EQ(item("a"), bytes("a-pw"));
}

TEST(MacUnlockCredentialTexts, TheComputerOffersItsLoginPasswordOnly) {
    EXPECT_EQ(MacUnlockCredentialStore::biometryKind(), MacUnlockBiometryKind::devicePasscode);
    const auto kind = MacUnlockCredentialStore::biometryKind();
    EXPECT_EQ(MacUnlockCredentialStore::biometryDisplayName(kind), "设备密码");
    EXPECT_EQ(MacUnlockCredentialStore::quickUnlockTitle(kind), "快捷解锁 Mac");
    // The titles and symbols for the other kinds are still defined, although biometryKind()
    // reports only the device passcode here.
    EXPECT_EQ(MacUnlockCredentialStore::quickUnlockTitle(MacUnlockBiometryKind::touchID),
              "触控 ID 解锁 Mac");
    EXPECT_EQ(MacUnlockCredentialStore::quickUnlockSymbol(MacUnlockBiometryKind::faceID), "faceid");
    EXPECT_EQ(MacUnlockCredentialStore::quickUnlockSymbol(MacUnlockBiometryKind::touchID),
              "touchid");
    EXPECT_EQ(MacUnlockCredentialStore::quickUnlockSymbol(kind), "lock.open.fill");
    EXPECT_TRUE(isValidUTF8("pässwörd 密码"));
    // Four ways to be invalid: an overlong form of "/", the surrogate U+D800, U+110000 just above
    // the last code point, and a three-byte character cut after two bytes.
    for (std::string bad : {std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                            std::string("\xf4\x90\x80\x80"), std::string("\xe4\xb8")})
        EXPECT_FALSE(isValidUTF8(bad)) << bad.size();
}

}  // namespace
}  // namespace kx
