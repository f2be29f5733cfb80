#include "secrets/in_memory_secret_store.h"

namespace qf {

InMemorySecretStore::InMemorySecretStore()
    : storage_(std::make_shared<QHash<QString, QString>>()) {}

void InMemorySecretStore::set(const QString& value, const QString& key) const {
    storage_->insert(key, value);
}

std::optional<QString> InMemorySecretStore::get(const QString& key) const {
    const auto it = storage_->constFind(key);
    if (it == storage_->constEnd()) {
        return std::nullopt;
    }
    return *it;
}

void InMemorySecretStore::remove(const QString& key) const {
    storage_->remove(key);
}

} // namespace qf
