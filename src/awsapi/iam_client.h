#pragma once

#include "awsapi/service_client.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace qf::awsapi {

struct OpenIDConnectProviderListEntry {
    std::optional<QString> arn{};
};

struct ListOpenIDConnectProvidersResult {
    std::vector<OpenIDConnectProviderListEntry> openIDConnectProviderList{}; // absent: empty
};

struct CreateOpenIDConnectProviderRequest {
    QString url{};
    std::vector<QString> clientIDList{};
    std::vector<QString> thumbprintList{};
};

struct CreateOpenIDConnectProviderResult {
    std::optional<QString> openIDConnectProviderArn{};
};

struct Role {
    std::optional<QString> path{};
    std::optional<QString> roleName{};
    std::optional<QString> roleId{};
    std::optional<QString> arn{};
    std::optional<QDateTime> createDate{};
    // The policy JSON as text (AWS sends it percent-encoded; this is the decoded form).
    std::optional<QString> assumeRolePolicyDocument{};
    std::optional<QString> description{};
    std::optional<qint64> maxSessionDuration{};
};

struct GetRoleRequest {
    QString roleName{};
};

struct GetRoleResult {
    std::optional<Role> role{};
};

struct CreateRoleRequest {
    QString roleName{};
    QString assumeRolePolicyDocument{}; // plain JSON text
    std::optional<QString> path{};
    std::optional<QString> description{};
    std::optional<int> maxSessionDuration{};
    std::optional<QString> permissionsBoundary{};
};

struct CreateRoleResult {
    std::optional<Role> role{};
};

struct UpdateAssumeRolePolicyRequest {
    QString roleName{};
    QString policyDocument{}; // plain JSON text
};

struct AttachRolePolicyRequest {
    QString roleName{};
    QString policyArn{};
};

struct ListAccountAliasesRequest {
    std::optional<QString> marker{};
    std::optional<int> maxItems{};
};

struct ListAccountAliasesResult {
    std::vector<QString> accountAliases{}; // absent: empty
    std::optional<bool> isTruncated{};
    std::optional<QString> marker{}; // set while more pages follow
};

struct CreateAccountAliasRequest {
    QString accountAlias{};
};

// AWS IAM (query protocol, iam.amazonaws.com, signed for us-east-1 whatever the client's
// region).
class IAMClient {
public:
    IAMClient(const QString& region, std::shared_ptr<const CredentialResolver> credentials,
              ClientOptions options);

    ListOpenIDConnectProvidersResult listOpenIDConnectProviders(std::stop_token stop = {}) const;
    CreateOpenIDConnectProviderResult
    createOpenIDConnectProvider(const CreateOpenIDConnectProviderRequest& request,
                                std::stop_token stop = {}) const;
    GetRoleResult getRole(const GetRoleRequest& request, std::stop_token stop = {}) const;
    CreateRoleResult createRole(const CreateRoleRequest& request, std::stop_token stop = {}) const;
    void updateAssumeRolePolicy(const UpdateAssumeRolePolicyRequest& request,
                                std::stop_token stop = {}) const;
    void attachRolePolicy(const AttachRolePolicyRequest& request, std::stop_token stop = {}) const;
    ListAccountAliasesResult listAccountAliases(const ListAccountAliasesRequest& request,
                                                std::stop_token stop = {}) const;
    void createAccountAlias(const CreateAccountAliasRequest& request,
                            std::stop_token stop = {}) const;

private:
    ServiceClient client_;
};

} // namespace qf::awsapi
