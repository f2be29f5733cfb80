#pragma once

#include "aws/aws_account_readiness.h"
#include "awsapi/credentials.h"
#include "awsapi/service_client.h"

#include <QString>

#include <memory>
#include <stop_token>

namespace qf {

// Whom the credentials belong to, and whether that is an Organization's management account.
class AWSValidating {
public:
    virtual ~AWSValidating() = default;
    virtual ValidatedAWSIdentity
    validate(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
             const QString& region, std::stop_token stop) const = 0;
};

// The path of a user with a freshly created AWS account.
class AWSBootstrapping {
public:
    virtual ~AWSBootstrapping() = default;
    virtual AWSAccountReadiness
    checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                 const QString& region, std::stop_token stop) const = 0;
    // Switches on AWS Organizations with all features, with this account as management account.
    virtual void
    createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                       const QString& region, std::stop_token stop) const = 0;
};

// The checks over the AWS API layer. Each call builds its own clients for the region. They
// fail only with AuthError: an AuthError passes unchanged and every other failure becomes
// invalidCredentials, except a stop request, which ends the call with CancellationError.
// An account's root user is refused by both checks: AWS does not let it assume the roles a
// run needs in the member accounts.
class SDKAWSValidator final : public AWSValidating {
public:
    explicit SDKAWSValidator(awsapi::ClientOptions clientOptions);

    ValidatedAWSIdentity validate(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                                  const QString& region, std::stop_token stop) const override;

private:
    awsapi::ClientOptions clientOptions_;
};

class SDKAWSBootstrapper final : public AWSBootstrapping {
public:
    explicit SDKAWSBootstrapper(awsapi::ClientOptions clientOptions);

    AWSAccountReadiness
    checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                 const QString& region, std::stop_token stop) const override;
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                            const QString& region, std::stop_token stop) const override;

private:
    awsapi::ClientOptions clientOptions_;
};

} // namespace qf
