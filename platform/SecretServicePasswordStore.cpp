/*
 * Keeps passwords as Secret Service items found by service and account, using libsecret's blocking
 * calls. Each store method follows the same path: it starts a CallDeadline, connects, checks for
 * locks and then works on the items, passing the deadline's cancellable to every call that waits
 * for the service. Errors go back through the deadline, which decides whether a failure was a
 * timeout or a real refusal. Nothing is cached between calls, and smart pointers release the
 * library's objects when a step throws.
 */
#include "platform/SecretServicePasswordStore.hpp"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace kx {
namespace {

// Built once and kept for the life of the process, so the pointer stays valid. The zeroed rest of
// attributes ends the list, and SECRET_SCHEMA_NONE makes searches match the schema's name as well
// as the attributes.
const SecretSchema* passwordSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = SecretServicePasswordStore::schemaName.data();
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Frees the list and drops the reference held on each item. An empty GList is a null pointer, so a
// null ItemList means that nothing matched.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Takes over the error: the text is copied before the error is freed, and a null error gives
// "unknown error".
std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

// The deadline of one store call: its cancellable is cancelled once timeoutMs have passed,
// which ends a wait for the service (a stalled bus, a prompt nobody answers) with an error.
class CallDeadline {
  public:
    // One deadline spans all the steps of a store call: with 10000 ms, a connection that takes
    // 7000 leaves 3000 for the search and whatever follows.
    explicit CallDeadline(std::int64_t timeoutMs)
        : timeoutMs_(timeoutMs), cancellable_(g_cancellable_new()), watcher_([this] { watch(); }) {}
    ~CallDeadline() {
        {
            // Setting the flag under the lock keeps the watcher from missing it between testing
            // the flag and going to sleep; it would then sleep out the whole timeout and hold up
            // the join.
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    // A failure after the deadline is the service's silence, whatever its message says.
    void throwIfPassed(GError*& error) const {
        if (!g_cancellable_is_cancelled(cancellable_.get())) return;
        // error refers to the caller's pointer, which is cleared as it is freed so that it cannot
        // be freed twice.
        if (error) g_error_free(std::exchange(error, nullptr));
        throw SecretStoreError(secretstore::NoAnswer{timeoutMs_});
    }
    [[noreturn]] void throwFailed(GError* error) const {
        throwIfPassed(error);
        throw SecretStoreError(secretstore::OperationFailed{takeMessage(error)});
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        // False only when the time ran out with finished_ still unset; a spurious wake-up just
        // resumes the wait.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs_),
                               [&] { return finished_; }))
            g_cancellable_cancel(cancellable_.get());
    }

    const std::int64_t timeoutMs_;
    GObjectPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::thread watcher_;  // last: started once the rest is set up
};

// The attribute table of one item, or of every item of a service; the strings must outlive
// the table.
class Attributes {
  public:
    // The views are copied because the C interface needs terminated strings. The table stores bare
    // pointers into these copies, so an Attributes must stay where it was built: moving it could
    // leave the table pointing into the old object.
    Attributes(std::string_view service, std::optional<std::string_view> account)
        : service_(service),
          account_(account.value_or("")),
          table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        // Without an account the key is left out, and the search matches all accounts of the
        // service; an empty account would still be a condition.
        if (account)
            g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }
    GHashTable* get() const { return table_.get(); }

  private:
    std::string service_;
    std::string account_;
    std::unique_ptr<GHashTable, HashTableUnref> table_;
};

GObjectPtr<SecretService> connectService(const CallDeadline& deadline) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
    if (!service) {
        // The deadline is asked first, so a service that stalls is reported as NoAnswer and one
        // that fails outright as ServiceUnavailable.
        deadline.throwIfPassed(error);
        throw SecretStoreError(secretstore::ServiceUnavailable{takeMessage(error)});
    }
    return GObjectPtr<SecretService>(service);
}

// Throws collectionLocked when the default collection exists and is locked.
void requireDefaultCollectionUnlocked(SecretService* service, const CallDeadline& deadline) {
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    // Null without an error means that no collection has the default alias, which is let through.
    if (error) deadline.throwFailed(error);
    if (!collection) return;
    GObjectPtr<SecretCollection> owned(collection);
    if (secret_collection_get_locked(collection))
        throw SecretStoreError(secretstore::CollectionLocked{});
}

// Every item of (service, account), locked ones included; throws collectionLocked when any
// matching item, or the default collection, is locked.
ItemList unlockedItems(SecretService* service, const Attributes& attributes,
                       const CallDeadline& deadline) {
    GError* error = nullptr;
    // SECRET_SEARCH_ALL asks for all matches instead of one. Unlocking and loading secrets are not
    // requested, so the search does not ask to unlock anything and find must load the secret
    // itself.
    ItemList items(secret_service_search_sync(service, passwordSchema(), attributes.get(),
                                              SECRET_SEARCH_ALL, deadline.cancellable(), &error));
    if (error) deadline.throwFailed(error);
    for (GList* node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data)))
            throw SecretStoreError(secretstore::CollectionLocked{});
    }
    // This comes after the search: an earlier check would miss a keyring that locks between the
    // two and returns an empty list.
    requireDefaultCollectionUnlocked(service, deadline);
    return items;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SecretServicePasswordStore::find(
    std::string_view service, std::string_view account) {
    const CallDeadline deadline(callTimeoutMs_);
    auto connection = connectService(deadline);
    Attributes attributes(service, account);
    ItemList items = unlockedItems(connection.get(), attributes, deadline);
    if (!items) return std::nullopt;

    // With several matches the first one in the list is used.
    auto* item = SECRET_ITEM(items->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
        deadline.throwFailed(error);
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    if (!value) throw SecretStoreError(secretstore::OperationFailed{"item has no secret"});
    // The bytes belong to value, so they are copied out before it is released. The explicit length
    // keeps embedded zeros, and an empty secret gives an empty vector, not nullopt.
    gsize length = 0;
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

void SecretServicePasswordStore::store(std::string_view service, std::string_view account,
                                       std::string_view label,
                                       std::span<const std::uint8_t> secret) {
    const CallDeadline deadline(callTimeoutMs_);
    auto connection = connectService(deadline);
    // Checked first, so that a locked keyring ends in CollectionLocked instead of being left to
    // the store call.
    requireDefaultCollectionUnlocked(connection.get(), deadline);
    Attributes attributes(service, account);
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream"));
    const std::string labelText(label);
    GError* error = nullptr;
    // Replaces an item with the same attributes in the default collection.
    if (!secret_service_store_sync(connection.get(), passwordSchema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, labelText.c_str(), value.get(),
                                   deadline.cancellable(), &error))
        deadline.throwFailed(error);
}

void SecretServicePasswordStore::remove(std::string_view service, std::string_view account) {
    const CallDeadline deadline(callTimeoutMs_);
    auto connection = connectService(deadline);
    Attributes attributes(service, account);
    // The lock checks are over before the first deletion, so a locked match means nothing was
    // removed. No match is no failure; if a deletion fails, those before it stand.
    ItemList items = unlockedItems(connection.get(), attributes, deadline);
    for (GList* node = items.get(); node; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), deadline.cancellable(), &error))
            deadline.throwFailed(error);
    }
}

std::vector<std::string> SecretServicePasswordStore::accounts(std::string_view service) {
    const CallDeadline deadline(callTimeoutMs_);
    auto connection = connectService(deadline);
    Attributes attributes(service, std::nullopt);
    // The search loads no secrets: only the items' attributes are read.
    ItemList items = unlockedItems(connection.get(), attributes, deadline);
    // The set sorts and removes duplicates: items for bob, alice and bob give alice, bob. Items
    // without an account attribute are passed over.
    std::set<std::string> found;
    for (GList* node = items.get(); node; node = node->next) {
        std::unique_ptr<GHashTable, HashTableUnref> itemAttributes(
            secret_item_get_attributes(SECRET_ITEM(node->data)));
        if (!itemAttributes) continue;
        const auto* account =
            static_cast<const char*>(g_hash_table_lookup(itemAttributes.get(), "account"));
        if (account) found.insert(account);
    }
    return {found.begin(), found.end()};
}

}  // namespace kx
