#pragma once

#include "model/errors.h"

namespace qf {

// How the AWS and GitHub sign-ins fail; what() is the text a screen shows.
class AuthError : public MessageError {
public:
    enum class Kind {
        invalidCredentials,
        notManagementAccount,
        network,
        ssoTimedOut,
        githubDenied,
        githubTimedOut,
        githubNotConfigured,
        rootUser,
    };

    static AuthError invalidCredentials();
    static AuthError notManagementAccount(const QString& accountId);
    static AuthError network(const QString& detail);
    static AuthError ssoTimedOut();
    static AuthError githubDenied();
    static AuthError githubTimedOut();
    static AuthError githubNotConfigured();
    // Credentials of an account's root user: AWS lets it assume no role, so a run could not
    // enter the member accounts it creates.
    static AuthError rootUser(const QString& accountId);

    Kind kind() const { return kind_; }
    // notManagementAccount and rootUser: the account id; network: the detail; empty otherwise.
    const QString& text() const { return text_; }

    friend bool operator==(const AuthError& a, const AuthError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    AuthError(Kind kind, QString text, QString message);
    Kind kind_;
    QString text_;
};

} // namespace qf
