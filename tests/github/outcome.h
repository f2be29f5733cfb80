#pragma once

#include "aws/auth_error.h"
#include "github/json_reader.h"
#include "model/errors.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace qf::test {

inline std::string describe(const QString& value) {
    return "ok: " + value.toStdString();
}
inline std::string describe(const QStringList& value) {
    return "ok: " + value.join(QLatin1Char(',')).toStdString();
}
inline std::string describe(const std::optional<bool>& value) {
    return value ? (*value ? "yes" : "no") : "no answer";
}
inline std::string describe(const std::optional<QString>& value) {
    return value ? describe(*value) : "nothing";
}

// What an operation gave, as one comparable text: its value, or the kind and message of its
// failure.
template <class Operation>
std::string outcome(Operation&& operation) {
    try {
        return describe(operation());
    } catch (const AuthError& error) {
        return "AuthError: " + error.message().toStdString();
    } catch (const ProvisioningError& error) {
        return "ProvisioningError: " + error.message().toStdString();
    } catch (const JSONDecodingError&) {
        return "decoding error";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
}

} // namespace qf::test
