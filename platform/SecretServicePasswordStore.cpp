#include "platform/SecretServicePasswordStore.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace kx {
namespace {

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

std::string takeMessage(GError* error) {
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

[[noreturn]] void throwFailed(GError* error) {
    throw SecretStoreError(secretstore::OperationFailed{takeMessage(error)});
}

// The attribute table of one item; the strings must outlive the table.
class Attributes {
  public:
    Attributes(std::string_view service, std::string_view account)
        : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
    }
    GHashTable* get() const { return table_.get(); }

  private:
    std::string service_;
    std::string account_;
    std::unique_ptr<GHashTable, HashTableUnref> table_;
};

GObjectPtr<SecretService> connectService() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) throw SecretStoreError(secretstore::ServiceUnavailable{takeMessage(error)});
    return GObjectPtr<SecretService>(service);
}

// Throws collectionLocked when the default collection exists and is locked.
void requireDefaultCollectionUnlocked(SecretService* service) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) throwFailed(error);
    if (!collection) return;
    GObjectPtr<SecretCollection> owned(collection);
    if (secret_collection_get_locked(collection))
        throw SecretStoreError(secretstore::CollectionLocked{});
}

// Every item of (service, account), locked ones included; throws collectionLocked when any
// matching item, or the default collection, is locked.
ItemList unlockedItems(SecretService* service, const Attributes& attributes) {
    GError* error = nullptr;
    ItemList items(secret_service_search_sync(service, passwordSchema(), attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, &error));
    if (error) throwFailed(error);
    for (GList* node = items.get(); node; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data)))
            throw SecretStoreError(secretstore::CollectionLocked{});
    }
    requireDefaultCollectionUnlocked(service);
    return items;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SecretServicePasswordStore::find(
    std::string_view service, std::string_view account) {
    auto connection = connectService();
    Attributes attributes(service, account);
    ItemList items = unlockedItems(connection.get(), attributes);
    if (!items) return std::nullopt;

    auto* item = SECRET_ITEM(items->data);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) throwFailed(error);
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    if (!value) throw SecretStoreError(secretstore::OperationFailed{"item has no secret"});
    gsize length = 0;
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

void SecretServicePasswordStore::store(std::string_view service, std::string_view account,
                                       std::string_view label,
                                       std::span<const std::uint8_t> secret) {
    auto connection = connectService();
    requireDefaultCollectionUnlocked(connection.get());
    Attributes attributes(service, account);
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream"));
    const std::string labelText(label);
    GError* error = nullptr;
    // Replaces an item with the same attributes in the default collection.
    if (!secret_service_store_sync(connection.get(), passwordSchema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, labelText.c_str(), value.get(),
                                   nullptr, &error))
        throwFailed(error);
}

void SecretServicePasswordStore::remove(std::string_view service, std::string_view account) {
    auto connection = connectService();
    Attributes attributes(service, account);
    ItemList items = unlockedItems(connection.get(), attributes);
    for (GList* node = items.get(); node; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) throwFailed(error);
    }
}

}  // namespace kx
