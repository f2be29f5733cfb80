#pragma once

#include "secrets/secret_store.h"

#include <QHash>

#include <memory>

namespace qf {

// A secret store in memory. Copies share one table (reference semantics), so a test can hand a
// copy to a service and inspect what it stored. Takes no lock: use it from one thread at a time.
class InMemorySecretStore final : public SecretStore {
public:
    InMemorySecretStore();

    void set(const QString& value, const QString& key) const override;
    std::optional<QString> get(const QString& key) const override;
    void remove(const QString& key) const override;

private:
    std::shared_ptr<QHash<QString, QString>> storage_;
};

} // namespace qf
