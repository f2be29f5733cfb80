#include "aws/aws_account_checks.h"

#include "aws/auth_error.h"
#include "awsapi/aws_error.h"
#include "awsapi/organizations_client.h"
#include "awsapi/sts_client.h"
#include "model/errors.h"

#include <exception>

namespace qf {

namespace {

using Resolver = std::shared_ptr<const awsapi::CredentialResolver>;

// arn:PARTITION:iam::ACCOUNT:root names an account's root user.
bool isRootUser(const QString& arn) {
    const QStringList parts = arn.split(u':');
    return parts.size() == 6 && parts[0] == u"arn" && parts[2] == u"iam" && parts[3].isEmpty() &&
           parts[5] == u"root";
}

// The caller's account and ARN. Root user credentials are refused here: a run enters the
// member accounts through a role, and AWS refuses every role to a root user.
ValidatedAWSIdentity callerIdentity(const Resolver& resolver, const QString& region,
                                    const awsapi::ClientOptions& options, std::stop_token stop) {
    const awsapi::STSClient sts(region, resolver, options);
    const awsapi::GetCallerIdentityResult caller = sts.getCallerIdentity(std::move(stop));
    if (!caller.account || !caller.arn) {
        throw AuthError::invalidCredentials();
    }
    if (isRootUser(*caller.arn)) {
        throw AuthError::rootUser(*caller.account);
    }
    return {*caller.account, *caller.arn, region};
}

// An AuthError passes unchanged, a stop request ends the call as cancelled, and every other
// failure means the credentials cannot do what a sign-in needs.
template <typename Check>
auto checked(std::stop_token stop, Check&& check) -> decltype(check()) {
    try {
        return check();
    } catch (const AuthError&) {
        throw;
    } catch (const std::exception&) {
        if (stop.stop_requested()) {
            throw CancellationError();
        }
        throw AuthError::invalidCredentials();
    }
}

} // namespace

SDKAWSValidator::SDKAWSValidator(awsapi::ClientOptions clientOptions)
    : clientOptions_(std::move(clientOptions)) {}

ValidatedAWSIdentity SDKAWSValidator::validate(const Resolver& resolver, const QString& region,
                                               std::stop_token stop) const {
    return checked(stop, [&] {
        ValidatedAWSIdentity identity = callerIdentity(resolver, region, clientOptions_, stop);
        const awsapi::OrganizationsClient organizations(region, resolver, clientOptions_);
        const awsapi::DescribeOrganizationResult answer = organizations.describeOrganization(stop);
        const std::optional<QString> management =
            answer.organization ? answer.organization->masterAccountId : std::nullopt;
        if (management != identity.accountId) {
            throw AuthError::notManagementAccount(identity.accountId);
        }
        return identity;
    });
}

SDKAWSBootstrapper::SDKAWSBootstrapper(awsapi::ClientOptions clientOptions)
    : clientOptions_(std::move(clientOptions)) {}

AWSAccountReadiness SDKAWSBootstrapper::checkAccount(const Resolver& resolver,
                                                     const QString& region,
                                                     std::stop_token stop) const {
    return checked(stop, [&] {
        ValidatedAWSIdentity identity = callerIdentity(resolver, region, clientOptions_, stop);
        const awsapi::OrganizationsClient organizations(region, resolver, clientOptions_);
        awsapi::DescribeOrganizationResult answer;
        try {
            answer = organizations.describeOrganization(stop);
        } catch (const awsapi::AWSServiceError& error) {
            if (error.code() == u"AWSOrganizationsNotInUseException") {
                return AWSAccountReadiness::needsOrganization(std::move(identity));
            }
            throw;
        }
        const std::optional<QString> management =
            answer.organization ? answer.organization->masterAccountId : std::nullopt;
        if (!management) {
            return AWSAccountReadiness::needsOrganization(std::move(identity));
        }
        if (*management == identity.accountId) {
            return AWSAccountReadiness::ready(std::move(identity));
        }
        return AWSAccountReadiness::otherOrganization(identity.accountId, *management);
    });
}

void SDKAWSBootstrapper::createOrganization(const Resolver& resolver, const QString& region,
                                            std::stop_token stop) const {
    checked(stop, [&] {
        const awsapi::OrganizationsClient organizations(region, resolver, clientOptions_);
        awsapi::CreateOrganizationRequest request;
        request.featureSet = QStringLiteral("ALL");
        organizations.createOrganization(request, stop);
    });
}

} // namespace qf
