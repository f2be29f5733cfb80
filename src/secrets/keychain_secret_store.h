#pragma once

#include "secrets/secret_store.h"

#include <exception>
#include <string>

namespace qf {

// A failure of the system keychain; its description carries the error code in decimal.
class KeychainError : public std::exception {
public:
    explicit KeychainError(int code);

    int code() const { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int code_;
    std::string description_;
};

// Keeps each value as one item of the Secret Service (the desktop's keychain), found by the
// attributes "service" and "account" (the key) alone, so items written by other tools under the
// same attributes are the same item. New items go into the default collection. Values are
// stored as their exact UTF-8 bytes. Safe to call from any thread; calls block until the
// service answers (at most the D-Bus time-out when it does not).
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);

    const QString& service() const { return service_; }

    void set(const QString& value, const QString& key) const override;
    std::optional<QString> get(const QString& key) const override;
    void remove(const QString& key) const override;

private:
    QString service_;
};

} // namespace qf
