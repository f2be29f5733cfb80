#include "awsapi/organizations_client.h"

#include "awsapi/json_protocol.h"

namespace qf::awsapi {

namespace {

const QString kTargetPrefix = QStringLiteral("AWSOrganizationsV20161128");

void setOptional(QJsonObject& object, const char* name, const std::optional<QString>& value) {
    if (value) {
        object.insert(QLatin1String(name), *value);
    }
}

std::optional<Organization> readOrganization(const JsonFields& answer) {
    auto organization = answer.structure("Organization");
    if (!organization) {
        return std::nullopt;
    }
    return Organization{organization->text("Id"),
                        organization->text("Arn"),
                        organization->text("FeatureSet"),
                        organization->text("MasterAccountArn"),
                        organization->text("MasterAccountId"),
                        organization->text("MasterAccountEmail")};
}

std::optional<CreateAccountStatus> readCreateAccountStatus(const JsonFields& answer) {
    auto status = answer.structure("CreateAccountStatus");
    if (!status) {
        return std::nullopt;
    }
    return CreateAccountStatus{status->text("Id"),
                               status->text("AccountName"),
                               status->text("State"),
                               status->epochSeconds("RequestedTimestamp"),
                               status->epochSeconds("CompletedTimestamp"),
                               status->text("AccountId"),
                               status->text("FailureReason")};
}

} // namespace

OrganizationsClient::OrganizationsClient(const QString& region,
                                         std::shared_ptr<const CredentialResolver> credentials,
                                         ClientOptions options)
    : client_(AWSService::organizations, region, std::move(credentials), std::move(options)) {}

DescribeOrganizationResult OrganizationsClient::describeOrganization(std::stop_token stop) const {
    const JsonFields answer =
        callJson11(client_, kTargetPrefix, QStringLiteral("DescribeOrganization"), {}, stop);
    return {readOrganization(answer)};
}

CreateOrganizationResult
OrganizationsClient::createOrganization(const CreateOrganizationRequest& request,
                                        std::stop_token stop) const {
    QJsonObject members;
    setOptional(members, "FeatureSet", request.featureSet);
    const JsonFields answer =
        callJson11(client_, kTargetPrefix, QStringLiteral("CreateOrganization"), members, stop);
    return {readOrganization(answer)};
}

ListAccountsResult OrganizationsClient::listAccounts(const ListAccountsRequest& request,
                                                     std::stop_token stop) const {
    QJsonObject members;
    setOptional(members, "NextToken", request.nextToken);
    if (request.maxResults) {
        members.insert(QLatin1String("MaxResults"), *request.maxResults);
    }
    const JsonFields answer =
        callJson11(client_, kTargetPrefix, QStringLiteral("ListAccounts"), members, stop);
    ListAccountsResult result;
    for (const JsonFields& account : answer.structures("Accounts")) {
        result.accounts.push_back(
            Account{account.text("Id"), account.text("Arn"), account.text("Email"),
                    account.text("Name"), account.text("Status"), account.text("State"),
                    account.text("JoinedMethod"), account.epochSeconds("JoinedTimestamp")});
    }
    result.nextToken = answer.text("NextToken");
    return result;
}

CreateAccountResult OrganizationsClient::createAccount(const CreateAccountRequest& request,
                                                       std::stop_token stop) const {
    QJsonObject members;
    members.insert(QLatin1String("Email"), request.email);
    members.insert(QLatin1String("AccountName"), request.accountName);
    setOptional(members, "RoleName", request.roleName);
    setOptional(members, "IamUserAccessToBilling", request.iamUserAccessToBilling);
    const JsonFields answer =
        callJson11(client_, kTargetPrefix, QStringLiteral("CreateAccount"), members, stop);
    return {readCreateAccountStatus(answer)};
}

DescribeCreateAccountStatusResult
OrganizationsClient::describeCreateAccountStatus(const DescribeCreateAccountStatusRequest& request,
                                                 std::stop_token stop) const {
    QJsonObject members;
    members.insert(QLatin1String("CreateAccountRequestId"), request.createAccountRequestId);
    const JsonFields answer = callJson11(
        client_, kTargetPrefix, QStringLiteral("DescribeCreateAccountStatus"), members, stop);
    return {readCreateAccountStatus(answer)};
}

} // namespace qf::awsapi
