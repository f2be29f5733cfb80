#pragma once

#include "secrets/in_memory_secret_store.h"
#include "secrets/keychain_secret_store.h"

#include <optional>

namespace qf {

// The in-memory store, whose calls can be made to fail as a locked keychain's do.
class FailingStore final : public SecretStore {
public:
    InMemorySecretStore table;
    bool failRemove = false;
    bool failGet = false;
    std::optional<QString> failSetOf; // the key whose set fails

    void set(const QString& value, const QString& key) const override {
        if (failSetOf == key) {
            throw KeychainError(-25293);
        }
        table.set(value, key);
    }
    std::optional<QString> get(const QString& key) const override {
        if (failGet) {
            throw KeychainError(-25293);
        }
        return table.get(key);
    }
    void remove(const QString& key) const override {
        if (failRemove) {
            throw KeychainError(-25293);
        }
        table.remove(key);
    }
};

} // namespace qf
