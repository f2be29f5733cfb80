// glib's headers name a struct member "signals", which Qt defines as a macro: include them first.
#include <libsecret/secret.h>

#include "secrets/keychain_secret_store.h"

#include "qf/config.h"

#include <QByteArray>
#include <QStringDecoder>

#include <memory>

namespace qf {

KeychainError::KeychainError(int code)
    : code_(code)
    , description_("Keychain error " + std::to_string(code)) {}

namespace {

struct ServiceUnref {
    void operator()(SecretService* service) const { g_object_unref(service); }
};
struct AttributesUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Service = std::unique_ptr<SecretService, ServiceUnref>;
using Attributes = std::unique_ptr<GHashTable, AttributesUnref>;
using Items = std::unique_ptr<GList, ItemsFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// Items are matched by "service" and "account" alone, whatever schema name their writer used.
// New items carry the generic schema name, as the desktop's own tools write them.
const SecretSchema& itemSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

// Throws the error a libsecret call reported, if any.
void check(GError* error) {
    if (error != nullptr) {
        const int code = error->code;
        g_error_free(error);
        throw KeychainError(code);
    }
}

Service connectService() {
    GError* error = nullptr;
    Service service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    check(error);
    return service;
}

Attributes itemAttributes(const QString& service, const QString& key) {
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray keyUtf8 = key.toUtf8();
    return Attributes(secret_attributes_build(&itemSchema(), "service", serviceUtf8.constData(),
                                              "account", keyUtf8.constData(), nullptr));
}

// The items under the store's service and the key, unlocking them where the service asks the
// user; locked ones are still listed.
Items findItems(SecretService* service, GHashTable* attributes, int flags) {
    GError* error = nullptr;
    Items items(secret_service_search_sync(service, &itemSchema(), attributes,
                                           static_cast<SecretSearchFlags>(flags), nullptr, &error));
    check(error);
    return items;
}

void requireUnlocked(SecretItem* item) {
    if (secret_item_get_locked(item)) {
        throw KeychainError(SECRET_ERROR_IS_LOCKED);
    }
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : service_(std::move(service)) {}

void KeychainSecretStore::set(const QString& value, const QString& key) const {
    const Service service = connectService();
    const Attributes attributes = itemAttributes(service_, key);
    const QByteArray bytes = value.toUtf8();
    const Value secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    GError* error = nullptr;

    const Items items =
        findItems(service.get(), attributes.get(), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    if (!items) {
        const QByteArray label =
            (QString::fromUtf8(config::kApplicationName) + QStringLiteral(": ") + key).toUtf8();
        secret_service_store_sync(service.get(), &itemSchema(), attributes.get(),
                                  SECRET_COLLECTION_DEFAULT, label.constData(), secret.get(),
                                  nullptr, &error);
        check(error);
        return;
    }
    // Replace the secret in place: the item keeps its label, attributes and collection.
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        requireUnlocked(item);
        secret_item_set_secret_sync(item, secret.get(), nullptr, &error);
        check(error);
    }
}

std::optional<QString> KeychainSecretStore::get(const QString& key) const {
    const Service service = connectService();
    const Attributes attributes = itemAttributes(service_, key);
    const Items items = findItems(service.get(), attributes.get(),
                                  SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    if (!items) {
        return std::nullopt;
    }
    SecretItem* item = SECRET_ITEM(items->data);
    requireUnlocked(item);
    const Value secret(secret_item_get_secret(item));
    if (!secret) {
        // Found but its secret did not arrive.
        throw KeychainError(0);
    }
    gsize length = 0;
    const gchar* data = secret_value_get(secret.get(), &length);
    // Strict decoding: another program may have stored bytes that are not UTF-8, which read as
    // nothing; a leading byte-order mark is kept as part of the value.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data, static_cast<qsizetype>(length)));
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

void KeychainSecretStore::remove(const QString& key) const {
    const Service service = connectService();
    const Attributes attributes = itemAttributes(service_, key);
    // Item by item: a locked item must fail the removal rather than silently stay behind.
    const Items items =
        findItems(service.get(), attributes.get(), SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        SecretItem* item = SECRET_ITEM(node->data);
        requireUnlocked(item);
        GError* error = nullptr;
        secret_item_delete_sync(item, nullptr, &error);
        check(error);
    }
}

} // namespace qf
