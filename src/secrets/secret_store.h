#pragma once

#include <QString>

#include <optional>

namespace qf {

// The few texts that must survive a restart: the AWS sign-in method, an AWS access key pair and
// the GitHub token. All operations are synchronous and may throw the implementation's error.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores the value under the key, replacing any earlier value.
    virtual void set(const QString& value, const QString& key) const = 0;
    // The value stored under the key; nothing when there is none.
    virtual std::optional<QString> get(const QString& key) const = 0;
    // Removes the value; removing a key that holds nothing succeeds.
    virtual void remove(const QString& key) const = 0;
};

} // namespace qf
