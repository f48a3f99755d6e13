// The unlock credential store on a real keyring daemon started by with-keyring.sh; skips
// without one.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>

#include "Vantorix_Viewer/core/MacUnlockCredentialStore.hpp"
#include "Vantorix_Viewer/core/tests/UnlockFakes.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"
#include "platform/SecretServicePasswordStore.hpp"
#include "platform/tests/KeyringTestSupport.hpp"

namespace kx {
namespace {

using Load = MacUnlockCredentialLoadResult;
using test::hostRecord;

// The Secret Service store, counting the reads of secrets.
class CountingKeyring final : public GenericPasswordStore {
  public:
    std::optional<std::vector<std::uint8_t>> find(std::string_view s, std::string_view a) override {
        // Counted before the call, so a read that throws is counted as well.
        ++finds;
        return inner_.find(s, a);
    }
    void store(std::string_view s, std::string_view a, std::string_view l,
               std::span<const std::uint8_t> secret) override {
        inner_.store(s, a, l, secret);
    }
    void remove(std::string_view s, std::string_view a) override { inner_.remove(s, a); }
    std::vector<std::string> accounts(std::string_view s) override { return inner_.accounts(s); }
    std::atomic<int> finds = 0;

  private:
    SecretServicePasswordStore inner_{2000};
};

// The labels of the items of the unlock service, read past the store.
std::vector<std::string> itemLabels() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return {};
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table was made without destroy functions, so it neither copies nor frees these strings.
    // data() passes no length, so the service name has to be null-terminated.
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(MacUnlockCredentialStore::primaryService.data()));
    // SECRET_SEARCH_ALL is needed to see duplicates; without it the search stops at the first
    // match.
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    std::vector<std::string> labels;
    for (GList* node = items; node; node = node->next) {
        gchar* label = secret_item_get_label(SECRET_ITEM(node->data));
        labels.push_back(label ? label : "");
        g_free(label);
    }
    // The list owns a reference to each item, so nodes and items are released together.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    g_clear_error(&error);
    return labels;
}

class MacUnlockCredentialKeyringTest : public ::testing::Test,
                                       public test::CredentialStoreBase<CountingKeyring> {
  protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test touches a keyring
        // that is not there.
        if (!keyringtest::daemonRunning()) GTEST_SKIP() << keyringtest::skipReason;
    }
};

TEST_F(MacUnlockCredentialKeyringTest, SavesReplacesListsWithoutSecretsAndDeletes) {
    ASSERT_TRUE(save("first password", "h1"));
    ASSERT_TRUE(save("second password", "h1"));
    ASSERT_TRUE(save("other", "h2"));
    // Three saves but two labels: the second save for h1 replaced its item instead of adding
    // another.
    EXPECT_EQ(itemLabels(), (std::vector<std::string>(2, "Vantorix quick unlock")));
    EXPECT_EQ(runToEnd(unlock->savedHostIds()), (std::set<std::string>{"h1", "h2"}));
    // Saving and listing must manage without reading a secret; the first read belongs to the load
    // below.
    EXPECT_EQ(keyring->finds, 0);

    EXPECT_EQ(load("h1"), Load::loaded(Wiped<std::string>(std::string("second password"))));
    EXPECT_EQ(keyring->finds, 1);

    EXPECT_TRUE(runToEnd(unlock->deletePassword("h1")));
    EXPECT_EQ(runToEnd(unlock->savedHostIds()), std::set<std::string>{"h2"});
    EXPECT_EQ(load("h1"), Load::of(Load::Case::notFound));
    EXPECT_EQ(prompt->reasons.size(), 1u);  // the missing item asked nobody
}

TEST_F(MacUnlockCredentialKeyringTest, LockedKeyringFailsAndKeepsMembership) {
    run(store->upsertHost(hostRecord("h1", "Desk", 1)));
    ASSERT_TRUE(save("saved", "h1"));
    reload();
    ASSERT_EQ(state.savedUnlockHostIds(), std::set<std::string>{"h1"});

    // From here the keyring refuses, which must stay distinguishable from holding nothing:
    // savedHostIds() gives nullopt, not an empty set, and the state keeps h1.
    keyringtest::lockDefaultCollection();
    reload();
    EXPECT_EQ(state.savedUnlockHostIds(), std::set<std::string>{"h1"});
    EXPECT_EQ(runToEnd(unlock->savedHostIds()), std::nullopt);
    EXPECT_EQ(load("h1"), Load::of(Load::Case::failed));
    EXPECT_FALSE(save("new", "h1"));
    // The load fails before the sheet is shown, so the user is not asked for a password that could
    // not help.
    EXPECT_TRUE(prompt->reasons.empty());
    // The lock is noticed without even trying to read the secret.
    EXPECT_EQ(keyring->finds, 0);
}

}  // namespace
}  // namespace kx
