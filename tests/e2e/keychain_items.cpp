// glib's headers name a struct member "signals", which Qt defines as a macro: include them first.
#include <libsecret/secret.h>

#include "keychain_items.h"

namespace qf::test {

// The schema matches on the "service" attribute alone, and SECRET_SCHEMA_DONT_MATCH_NAME lets
// items stored under any schema name match, so the name set here does not narrow the search.
std::multimap<QString, QByteArray> keychainItems(const QString& service) {
    SecretSchema schema{};
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};

    std::multimap<QString, QByteArray> found;
    GError* error = nullptr;
    // When the Secret Service cannot be reached, the error is dropped and the empty map returned,
    // so callers cannot tell an unreachable keychain from one holding no items.
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (secrets == nullptr) {
        g_clear_error(&error);
        return found;
    }
    const QByteArray serviceUtf8 = service.toUtf8();
    GHashTable* attributes =
        secret_attributes_build(&schema, "service", serviceUtf8.constData(), nullptr);
    // SEARCH_ALL returns every match rather than only the first, SEARCH_UNLOCK asks to unlock
    // locked collections, and SEARCH_LOAD_SECRETS fetches values so secret_item_get_secret below
    // has one to give; a failed search leaves items null and the loop does nothing.
    GList* items = secret_service_search_sync(
        secrets, &schema, attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    g_clear_error(&error);
    for (GList* node = items; node != nullptr; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        // secret_item_get_attributes returns a new table reference, released at the end of each
        // pass.
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        const auto* account =
            static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account"));
        QByteArray bytes;
        // An item whose secret did not load yields null here and is still kept, with an empty
        // value.
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            bytes = QByteArray(data, static_cast<qsizetype>(length));
            secret_value_unref(value);
        }
        // Items without an "account" attribute are filed under the empty string; the multimap
        // keeps several items that share one account.
        found.emplace(QString::fromUtf8(account != nullptr ? account : ""), bytes);
        g_hash_table_unref(itemAttributes);
    }
    // Releases every item and the list itself, then the query attributes and the service
    // connection.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(secrets);
    return found;
}

} // namespace qf::test
