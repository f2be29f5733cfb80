#pragma once

#include <QByteArray>
#include <QString>

#include <map>

namespace qf::test {

// Every item in the desktop's keychain under `service`, whatever its schema: its "account"
// attribute and its secret. Empty when the keychain cannot be reached.
std::multimap<QString, QByteArray> keychainItems(const QString& service);

} // namespace qf::test
