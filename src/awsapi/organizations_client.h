#pragma once

#include "awsapi/service_client.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qf::awsapi {

struct Organization {
    std::optional<QString> id{};
    std::optional<QString> arn{};
    std::optional<QString> featureSet{};
    std::optional<QString> masterAccountArn{};
    std::optional<QString> masterAccountId{};
    std::optional<QString> masterAccountEmail{};
};

struct DescribeOrganizationResult {
    std::optional<Organization> organization{};
};

struct CreateOrganizationRequest {
    std::optional<QString> featureSet{}; // "ALL" or "CONSOLIDATED_BILLING"; AWS's default is ALL
};

struct CreateOrganizationResult {
    std::optional<Organization> organization{};
};

struct ListAccountsRequest {
    std::optional<QString> nextToken{};
    std::optional<int> maxResults{};
};

struct Account {
    std::optional<QString> id{};
    std::optional<QString> arn{};
    std::optional<QString> email{};
    std::optional<QString> name{};
    std::optional<QString> status{}; // ACTIVE, SUSPENDED, PENDING_CLOSURE
    std::optional<QString> state{};  // PENDING_ACTIVATION, ACTIVE, SUSPENDED, ...
    std::optional<QString> joinedMethod{};
    std::optional<QDateTime> joinedTimestamp{};
};

struct ListAccountsResult {
    std::vector<Account> accounts{}; // absent reads as empty
    // Set while more pages follow; a page may be empty and still carry one.
    std::optional<QString> nextToken{};
};

struct CreateAccountRequest {
    QString email{};
    QString accountName{};
    std::optional<QString> roleName{};
    std::optional<QString> iamUserAccessToBilling{}; // "ALLOW" or "DENY"
};

struct CreateAccountStatus {
    std::optional<QString> id{}; // the create-account request id, "car-..."
    std::optional<QString> accountName{};
    std::optional<QString> state{}; // IN_PROGRESS, SUCCEEDED, FAILED
    std::optional<QDateTime> requestedTimestamp{};
    std::optional<QDateTime> completedTimestamp{};
    std::optional<QString> accountId{};
    std::optional<QString> failureReason{};
};

struct CreateAccountResult {
    std::optional<CreateAccountStatus> createAccountStatus{};
};

struct DescribeCreateAccountStatusRequest {
    QString createAccountRequestId{};
};

struct DescribeCreateAccountStatusResult {
    std::optional<CreateAccountStatus> createAccountStatus{};
};

struct ListCreateAccountStatusRequest {
    std::vector<QString> states{}; // IN_PROGRESS, SUCCEEDED, FAILED; empty: requests in any state
    std::optional<QString> nextToken{};
    std::optional<int> maxResults{};
};

struct ListCreateAccountStatusResult {
    std::vector<CreateAccountStatus> createAccountStatuses{}; // absent reads as empty
    std::optional<QString> nextToken{};                       // as for ListAccountsResult
};

// AWS Organizations (JSON 1.1, organizations.us-east-1.amazonaws.com, signed for us-east-1
// whatever the client's region).
class OrganizationsClient {
public:
    OrganizationsClient(const QString& region,
                        std::shared_ptr<const CredentialResolver> credentials,
                        ClientOptions options);

    DescribeOrganizationResult describeOrganization(std::stop_token stop = {}) const;
    CreateOrganizationResult createOrganization(const CreateOrganizationRequest& request,
                                                std::stop_token stop = {}) const;
    ListAccountsResult listAccounts(const ListAccountsRequest& request,
                                    std::stop_token stop = {}) const;
    CreateAccountResult createAccount(const CreateAccountRequest& request,
                                      std::stop_token stop = {}) const;
    DescribeCreateAccountStatusResult
    describeCreateAccountStatus(const DescribeCreateAccountStatusRequest& request,
                                std::stop_token stop = {}) const;
    ListCreateAccountStatusResult
    listCreateAccountStatus(const ListCreateAccountStatusRequest& request,
                            std::stop_token stop = {}) const;

private:
    ServiceClient client_;
};

// Visit every item of a listing in AWS's order, page by page, until `visit` gives false or the
// last page is read. A page that hands back a NextToken of an earlier page would start an
// endless loop: the paging ends there with an AWSDecodingError naming the operation.
void forEachAccount(const OrganizationsClient& client,
                    const std::function<bool(const Account&)>& visit, std::stop_token stop = {});
// Create-account requests in one of `states` (empty: in any state).
void forEachCreateAccountStatus(const OrganizationsClient& client,
                                const std::vector<QString>& states,
                                const std::function<bool(const CreateAccountStatus&)>& visit,
                                std::stop_token stop = {});

} // namespace qf::awsapi
