#pragma once

#include "aws/aws_auth_service.h"
#include "aws/aws_method.h"
#include "awsapi/credentials.h"
#include "awsapi/service_client.h"
#include "model/sleep.h"
#include "provisioning/provisioning_engine.h"

#include <functional>
#include <memory>

namespace qf {

// The AWS operations of a run over the AWS API layer. Organization operations run with the
// signed-in credentials; member-account operations assume the account's
// OrganizationAccountAccessRole. Credentials are resolved anew for every operation and nothing
// outlives it.
class SDKProvisioningFacade final : public AWSProvisioningFacade {
public:
    // Gives a fresh resolver for the signed-in user's credentials; may block and may throw.
    using CredentialResolution =
        std::function<std::shared_ptr<const awsapi::CredentialResolver>(std::stop_token)>;

    // The wait between two status requests for a new account; true when the whole time
    // passed, false when a stop request cut it short.
    using PollSleep = std::function<bool(std::chrono::nanoseconds, std::stop_token)>;

    SDKProvisioningFacade(CredentialResolution resolveCredentials, QString region,
                          awsapi::ClientOptions clientOptions, PollSleep pollSleep = sleepFor);
    // A run's facade: the signed-in user's credentials come from the sign-in service's source
    // for `method`, resolved anew for every operation.
    SDKProvisioningFacade(AWSAuthService awsAuth, AWSMethod method, QString region,
                          awsapi::ClientOptions clientOptions);

    std::optional<QString> findAccountId(const QString& name, std::stop_token stop) const override;
    QString createAccount(const QString& name, const QString& email,
                          std::stop_token stop) const override;
    QString waitForAccount(const QString& requestId, std::stop_token stop) const override;
    void ensureGitHubOIDCProvider(const QString& accountId, std::stop_token stop) const override;
    void ensureDeployRole(const QString& accountId, const QString& roleName,
                          const QString& trustPolicy, std::stop_token stop) const override;
    void ensureAccountAlias(const QString& accountId, const QString& alias,
                            std::stop_token stop) const override;

    // The pause between two status requests while a new account is being created.
    static constexpr std::chrono::seconds kAccountPollInterval{5};

private:
    CredentialResolution resolveCredentials_;
    QString region_;
    awsapi::ClientOptions clientOptions_;
    PollSleep pollSleep_;
};

} // namespace qf
