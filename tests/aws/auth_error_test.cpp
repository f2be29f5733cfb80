#include "aws/auth_error.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(AuthErrorTest, MessagesKindsAndPayloads) {
    struct Case {
        AuthError error;
        AuthError::Kind kind;
        QString text;
        QString message;
    };
    const Case cases[] = {
        {AuthError::invalidCredentials(),
         AuthError::Kind::invalidCredentials,
         {},
         "These AWS credentials are invalid or unauthorized."},
        {AuthError::notManagementAccount("123456789012"), AuthError::Kind::notManagementAccount,
         "123456789012",
         "Account 123456789012 is not an AWS Organization management account. Sign in with "
         "management-account credentials."},
        {AuthError::network("Non-HTTP response"), AuthError::Kind::network, "Non-HTTP response",
         "Network error: Non-HTTP response"},
        {AuthError::ssoTimedOut(),
         AuthError::Kind::ssoTimedOut,
         {},
         "SSO authorization timed out. Please try again."},
        {AuthError::githubDenied(),
         AuthError::Kind::githubDenied,
         {},
         "GitHub authorization was denied."},
        {AuthError::githubTimedOut(),
         AuthError::Kind::githubTimedOut,
         {},
         "GitHub authorization timed out. Please try again."},
        {AuthError::githubNotConfigured(),
         AuthError::Kind::githubNotConfigured,
         {},
         "GitHub sign-in isn't configured yet (missing OAuth client ID)."},
        {AuthError::rootUser("123456789012"), AuthError::Kind::rootUser, "123456789012",
         "These are the root user's credentials for account 123456789012, which AWS doesn't "
         "allow to set up member accounts. In the AWS console, create an IAM user with "
         "administrator access, create an access key for that user, and sign in with that key."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.message);
    }
}

TEST(AuthErrorTest, EqualityIsCaseAndText) {
    EXPECT_EQ(AuthError::network("a"), AuthError::network("a"));
    EXPECT_FALSE(AuthError::network("a") == AuthError::network("b"));
    EXPECT_FALSE(AuthError::githubDenied() == AuthError::githubTimedOut());
}

} // namespace
} // namespace qf
