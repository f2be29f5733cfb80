#pragma once

#include "aws/aws_account_checks.h"
#include "aws/aws_account_readiness.h"
#include "aws/aws_credential_source.h"
#include "aws/aws_method.h"
#include "aws/sso_device_flow.h"
#include "aws/sso_session_cache.h"
#include "awsapi/service_client.h"
#include "secrets/secret_store.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stop_token>

namespace qf {

// A sign-in found in the secret store and checked again.
struct RestoredAWSSignIn {
    AWSMethod method;
    ValidatedAWSIdentity identity;

    friend bool operator==(const RestoredAWSSignIn&, const RestoredAWSSignIn&) = default;
};

// The AWS side of signing in: turns a method into credentials, checks them, and keeps what
// must survive a restart in the secret store ("aws-method", for access keys the pair
// "ID:SECRET" under "aws-access-key-secret", and the IAM Identity Center access token under
// "aws-sso-token"). A value type: copies reach the same store and share one SSOSessionCache,
// made with the service, so an IAM Identity Center sign-in serves every copy (each run's
// facade, the availability checker) for its lifetime. Every operation resolves credentials
// afresh through that cache. All operations but credentialSource and saveMethod block; run
// them off the GUI thread.
class AWSAuthService {
public:
    static inline const QString kMethodKey = QStringLiteral("aws-method");
    static inline const QString kAccessKeyPairKey = QStringLiteral("aws-access-key-secret");

    // `clientOptions` reach every AWS client the service's credential sources and its account
    // listing build, and their clock judges the expiry of kept IAM Identity Center sign-ins;
    // `openURL` shows IAM Identity Center verification pages.
    AWSAuthService(std::shared_ptr<const AWSValidating> validator,
                   std::shared_ptr<const AWSBootstrapping> bootstrapper,
                   std::shared_ptr<const SecretStore> store, awsapi::ClientOptions clientOptions,
                   OpenURLAction openURL);

    // The source for a method. For accessKeys it reads the stored pair now and throws
    // AuthError::invalidCredentials when it is missing, unreadable or malformed.
    std::shared_ptr<const AWSCredentialSource> credentialSource(const AWSMethod& method) const;

    // Resolves, validates, then stores the method; a failed sign-in stores nothing.
    ValidatedAWSIdentity signIn(const AWSMethod& method, const QString& region,
                                std::stop_token stop = {}) const;
    void saveMethod(const AWSMethod& method) const;
    // Stores the pair as typed, then signs in with accessKeys; on failure the pair is deleted.
    ValidatedAWSIdentity signIn(const QString& accessKeyId, const QString& secretAccessKey,
                                const QString& region, std::stop_token stop = {}) const;
    // ready stores accessKeys; needsOrganization keeps the pair for enableOrganization;
    // otherOrganization and failures delete the pair.
    AWSAccountReadiness signInNewAccount(const QString& accessKeyId, const QString& secretAccessKey,
                                         const QString& region, std::stop_token stop = {}) const;
    // With the pair kept by signInNewAccount: switches on AWS Organizations, checks the account
    // again and stores accessKeys. Deletes nothing.
    ValidatedAWSIdentity enableOrganization(const QString& region, std::stop_token stop = {}) const;
    // The stored method, checked again; nothing (and no AWS call) when none is stored. Writes
    // and deletes nothing.
    std::optional<RestoredAWSSignIn> restore(const QString& region,
                                             std::stop_token stop = {}) const;
    // The names of the Organization's accounts, every page, in AWS's order; failures of the
    // AWS calls pass unchanged.
    QStringList organizationAccountNames(const AWSMethod& method, const QString& region,
                                         std::stop_token stop = {}) const;

private:
    std::shared_ptr<const AWSValidating> validator_;
    std::shared_ptr<const AWSBootstrapping> bootstrapper_;
    std::shared_ptr<const SecretStore> store_;
    awsapi::ClientOptions clientOptions_;
    OpenURLAction openURL_;
    std::shared_ptr<SSOSessionCache> ssoSessions_;
};

} // namespace qf
