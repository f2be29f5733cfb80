#include "awsapi/organizations_client.h"

#include "awsapi/aws_error.h"
#include "awsapi/json_protocol.h"

#include <QJsonArray>
#include <QSet>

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

CreateAccountStatus readCreateAccountStatus(const JsonFields& status) {
    return CreateAccountStatus{status.text("Id"),
                               status.text("AccountName"),
                               status.text("State"),
                               status.epochSeconds("RequestedTimestamp"),
                               status.epochSeconds("CompletedTimestamp"),
                               status.text("AccountId"),
                               status.text("FailureReason")};
}

std::optional<CreateAccountStatus> readCreateAccountStatusMember(const JsonFields& answer) {
    auto status = answer.structure("CreateAccountStatus");
    if (!status) {
        return std::nullopt;
    }
    return readCreateAccountStatus(*status);
}

// Fetches the first page, then the page of each NextToken in turn, handing each item to `visit`.
template <typename Page, typename Request, typename Item>
void pageThrough(const QString& operation, Request request,
                 const std::function<Page(const Request&)>& fetch, std::vector<Item> Page::*items,
                 const std::function<bool(const Item&)>& visit) {
    QSet<QString> tokensSeen;
    for (;;) {
        const Page page = fetch(request);
        for (const Item& item : page.*items) {
            if (!visit(item)) {
                return;
            }
        }
        if (!page.nextToken) {
            return;
        }
        if (tokensSeen.contains(*page.nextToken)) {
            throw AWSDecodingError(serviceId(AWSService::organizations), operation,
                                   QStringLiteral("it repeats the NextToken of an earlier page"));
        }
        tokensSeen.insert(*page.nextToken);
        request.nextToken = page.nextToken;
    }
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
        callJson11(client_, kTargetPrefix, QStringLiteral("CreateOrganization"), members, stop,
                   CallKind::creating);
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
    const JsonFields answer = callJson11(client_, kTargetPrefix, QStringLiteral("CreateAccount"),
                                         members, stop, CallKind::creating);
    return {readCreateAccountStatusMember(answer)};
}

DescribeCreateAccountStatusResult
OrganizationsClient::describeCreateAccountStatus(const DescribeCreateAccountStatusRequest& request,
                                                 std::stop_token stop) const {
    QJsonObject members;
    members.insert(QLatin1String("CreateAccountRequestId"), request.createAccountRequestId);
    const JsonFields answer = callJson11(
        client_, kTargetPrefix, QStringLiteral("DescribeCreateAccountStatus"), members, stop);
    return {readCreateAccountStatusMember(answer)};
}

ListCreateAccountStatusResult
OrganizationsClient::listCreateAccountStatus(const ListCreateAccountStatusRequest& request,
                                             std::stop_token stop) const {
    QJsonObject members;
    if (!request.states.empty()) {
        members.insert(QLatin1String("States"), QJsonArray::fromStringList(QStringList(
                                                    request.states.begin(), request.states.end())));
    }
    setOptional(members, "NextToken", request.nextToken);
    if (request.maxResults) {
        members.insert(QLatin1String("MaxResults"), *request.maxResults);
    }
    const JsonFields answer = callJson11(client_, kTargetPrefix,
                                         QStringLiteral("ListCreateAccountStatus"), members, stop);
    ListCreateAccountStatusResult result;
    for (const JsonFields& status : answer.structures("CreateAccountStatuses")) {
        result.createAccountStatuses.push_back(readCreateAccountStatus(status));
    }
    result.nextToken = answer.text("NextToken");
    return result;
}

void forEachAccount(const OrganizationsClient& client,
                    const std::function<bool(const Account&)>& visit, std::stop_token stop) {
    pageThrough<ListAccountsResult, ListAccountsRequest, Account>(
        QStringLiteral("ListAccounts"), {},
        [&](const ListAccountsRequest& request) { return client.listAccounts(request, stop); },
        &ListAccountsResult::accounts, visit);
}

void forEachCreateAccountStatus(const OrganizationsClient& client,
                                const std::vector<QString>& states,
                                const std::function<bool(const CreateAccountStatus&)>& visit,
                                std::stop_token stop) {
    ListCreateAccountStatusRequest first;
    first.states = states;
    pageThrough<ListCreateAccountStatusResult, ListCreateAccountStatusRequest, CreateAccountStatus>(
        QStringLiteral("ListCreateAccountStatus"), first,
        [&](const ListCreateAccountStatusRequest& request) {
            return client.listCreateAccountStatus(request, stop);
        },
        &ListCreateAccountStatusResult::createAccountStatuses, visit);
}

} // namespace qf::awsapi
