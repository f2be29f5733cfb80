#include "aws/auth_error.h"

namespace qf {

AuthError::AuthError(Kind kind, QString text, QString message)
    : MessageError(std::move(message))
    , kind_(kind)
    , text_(std::move(text)) {}

AuthError AuthError::invalidCredentials() {
    return {Kind::invalidCredentials,
            {},
            QStringLiteral("These AWS credentials are invalid or unauthorized.")};
}

AuthError AuthError::notManagementAccount(const QString& accountId) {
    return {Kind::notManagementAccount, accountId,
            QStringLiteral("Account ") + accountId +
                QStringLiteral(" is not an AWS Organization management account. Sign in with "
                               "management-account credentials.")};
}

AuthError AuthError::network(const QString& detail) {
    return {Kind::network, detail, QStringLiteral("Network error: ") + detail};
}

AuthError AuthError::ssoTimedOut() {
    return {
        Kind::ssoTimedOut, {}, QStringLiteral("SSO authorization timed out. Please try again.")};
}

AuthError AuthError::githubDenied() {
    return {Kind::githubDenied, {}, QStringLiteral("GitHub authorization was denied.")};
}

AuthError AuthError::githubTimedOut() {
    return {Kind::githubTimedOut,
            {},
            QStringLiteral("GitHub authorization timed out. Please try again.")};
}

AuthError AuthError::githubNotConfigured() {
    return {Kind::githubNotConfigured,
            {},
            QStringLiteral("GitHub sign-in isn't configured yet (missing OAuth client ID).")};
}

AuthError AuthError::rootUser(const QString& accountId) {
    return {Kind::rootUser, accountId,
            QStringLiteral("These are the root user's credentials for account ") + accountId +
                QStringLiteral(", which AWS doesn't allow to set up member accounts. In the AWS "
                               "console, create an IAM user with administrator access, create an "
                               "access key for that user, and sign in with that key.")};
}

} // namespace qf
