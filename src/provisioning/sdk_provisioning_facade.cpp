#include "provisioning/sdk_provisioning_facade.h"

#include "awsapi/iam_client.h"
#include "awsapi/organizations_client.h"
#include "awsapi/static_credential_resolver.h"
#include "awsapi/sts_client.h"
#include "model/errors.h"
#include "model/sleep.h"
#include "qf/config.h"

namespace qf {

namespace {

const QString kOrganizationRole = QStringLiteral("OrganizationAccountAccessRole");
const QString kAdministratorAccess = QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess");

// The GitHub Actions issuer's certificate thumbprints, registered with a new provider.
const std::vector<QString> kIssuerThumbprints = {
    QStringLiteral("6938fd4d98bab03faadb97b34396831e3780aea1"),
    QStringLiteral("1c58a3a8518e8759bf075b76b750d4f2df264fcd"),
};

} // namespace

SDKProvisioningFacade::SDKProvisioningFacade(CredentialResolution resolveCredentials,
                                             QString region, awsapi::ClientOptions clientOptions,
                                             PollSleep pollSleep)
    : resolveCredentials_(std::move(resolveCredentials))
    , region_(std::move(region))
    , clientOptions_(std::move(clientOptions))
    , pollSleep_(std::move(pollSleep)) {}

SDKProvisioningFacade::SDKProvisioningFacade(AWSAuthService awsAuth, AWSMethod method,
                                             QString region, awsapi::ClientOptions clientOptions)
    : SDKProvisioningFacade(
          [awsAuth = std::move(awsAuth), method = std::move(method)](std::stop_token stop) {
              return awsAuth.credentialSource(method)->resolve(stop);
          },
          std::move(region), std::move(clientOptions)) {}

namespace {

awsapi::OrganizationsClient
organizationsClient(const SDKProvisioningFacade::CredentialResolution& resolve,
                    const QString& region, const awsapi::ClientOptions& options,
                    std::stop_token stop) {
    return awsapi::OrganizationsClient(region, resolve(stop), options);
}

// Enters the member account through its organization role; the IAM client works inside it.
awsapi::IAMClient memberClient(const SDKProvisioningFacade::CredentialResolution& resolve,
                               const QString& region, const awsapi::ClientOptions& options,
                               const QString& accountId, std::stop_token stop) {
    const awsapi::STSClient sts(region, resolve(stop), options);
    awsapi::STSAssumeRoleRequest request;
    request.roleArn =
        QStringLiteral("arn:aws:iam::") + accountId + QStringLiteral(":role/") + kOrganizationRole;
    request.roleSessionName = QStringLiteral("quillfern-provision");
    const awsapi::STSAssumeRoleResult result = sts.assumeRole(request, stop);
    const auto& credentials = result.credentials;
    if (!credentials || !credentials->accessKeyId || !credentials->secretAccessKey ||
        !credentials->sessionToken) {
        throw ProvisioningError::aws(QStringLiteral("assume-role into ") + accountId +
                                     QStringLiteral(" returned no credentials"));
    }
    return awsapi::IAMClient(
        region,
        std::make_shared<awsapi::StaticCredentialResolver>(
            *credentials->accessKeyId, *credentials->secretAccessKey, *credentials->sessionToken),
        options);
}

} // namespace

std::optional<QString> SDKProvisioningFacade::findAccountId(const QString& name,
                                                            std::stop_token stop) const {
    const auto client = organizationsClient(resolveCredentials_, region_, clientOptions_, stop);
    std::optional<QString> found;
    awsapi::forEachAccount(
        client,
        [&](const awsapi::Account& account) {
            if (account.name == name && account.status == u"ACTIVE") {
                found = account.id;
                return false;
            }
            return true;
        },
        stop);
    return found;
}

QString SDKProvisioningFacade::createAccount(const QString& name, const QString& email,
                                             std::stop_token stop) const {
    const auto client = organizationsClient(resolveCredentials_, region_, clientOptions_, stop);
    // An earlier run may have asked for this account and lost AWS's answer; a second request
    // would fail with EMAIL_ALREADY_EXISTS once the first one completes. Wait for that one.
    std::optional<QString> pending;
    awsapi::forEachCreateAccountStatus(
        client, {QStringLiteral("IN_PROGRESS")},
        [&](const awsapi::CreateAccountStatus& status) {
            if (status.accountName == name && status.id) {
                pending = status.id;
                return false;
            }
            return true;
        },
        stop);
    if (pending) {
        return *pending;
    }
    awsapi::CreateAccountRequest request;
    request.accountName = name;
    request.email = email;
    request.roleName = kOrganizationRole;
    const awsapi::CreateAccountResult result = client.createAccount(request, stop);
    if (!result.createAccountStatus || !result.createAccountStatus->id) {
        throw ProvisioningError::accountCreationFailed(name, QStringLiteral("no request id"));
    }
    return *result.createAccountStatus->id;
}

QString SDKProvisioningFacade::waitForAccount(const QString& requestId,
                                              std::stop_token stop) const {
    const auto client = organizationsClient(resolveCredentials_, region_, clientOptions_, stop);
    const awsapi::DescribeCreateAccountStatusRequest request{requestId};
    for (;;) {
        const auto result = client.describeCreateAccountStatus(request, stop);
        if (const auto& status = result.createAccountStatus) {
            if (status->state == u"SUCCEEDED") {
                if (!status->accountId) {
                    throw ProvisioningError::accountCreationFailed(
                        requestId, QStringLiteral("succeeded without id"));
                }
                return *status->accountId;
            }
            if (status->state == u"FAILED") {
                throw ProvisioningError::accountCreationFailed(
                    requestId, status->failureReason.value_or(QStringLiteral("unknown")));
            }
        }
        if (!pollSleep_(kAccountPollInterval, stop)) {
            throw CancellationError();
        }
    }
}

void SDKProvisioningFacade::ensureGitHubOIDCProvider(const QString& accountId,
                                                     std::stop_token stop) const {
    const auto iam = memberClient(resolveCredentials_, region_, clientOptions_, accountId, stop);
    const QString issuerHost = QString::fromLatin1(config::kGitHubOIDCIssuerHost);
    for (const auto& provider : iam.listOpenIDConnectProviders(stop).openIDConnectProviderList) {
        if (provider.arn.value_or(QString()).contains(issuerHost)) {
            return;
        }
    }
    awsapi::CreateOpenIDConnectProviderRequest request;
    request.url = QString::fromLatin1(config::kGitHubOIDCIssuerURL);
    request.clientIDList = {QString::fromLatin1(config::kSTSAudience)};
    request.thumbprintList = kIssuerThumbprints;
    iam.createOpenIDConnectProvider(request, stop);
}

void SDKProvisioningFacade::ensureDeployRole(const QString& accountId, const QString& roleName,
                                             const QString& trustPolicy,
                                             std::stop_token stop) const {
    const auto iam = memberClient(resolveCredentials_, region_, clientOptions_, accountId, stop);
    bool exists = false;
    try {
        iam.getRole({roleName}, stop);
        exists = true;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Whatever the reason, the role is taken to be missing; CreateRole will tell.
    }
    if (exists) {
        iam.updateAssumeRolePolicy({roleName, trustPolicy}, stop);
    } else {
        awsapi::CreateRoleRequest request;
        request.roleName = roleName;
        request.assumeRolePolicyDocument = trustPolicy;
        iam.createRole(request, stop);
    }
    iam.attachRolePolicy({roleName, kAdministratorAccess}, stop);
}

void SDKProvisioningFacade::ensureAccountAlias(const QString& accountId, const QString& alias,
                                               std::stop_token stop) const {
    const auto iam = memberClient(resolveCredentials_, region_, clientOptions_, accountId, stop);
    // An alias is a convenience: a refused one (taken by another account) is not a failure.
    try {
        const auto aliases = iam.listAccountAliases({}, stop).accountAliases;
        if (!aliases.empty() && aliases.front() == alias) {
            return;
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
    try {
        iam.createAccountAlias({alias}, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
    }
}

} // namespace qf
