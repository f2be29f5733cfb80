#include "awsapi/iam_client.h"

#include "awsapi/query_protocol.h"

#include <QUrl>

namespace qf::awsapi {

namespace {

const QString kVersion = QStringLiteral("2010-05-08");

std::optional<Role> readRole(const XmlFields& result) {
    auto role = result.structure("Role");
    if (!role) {
        return std::nullopt;
    }
    std::optional<QString> policy = role->text("AssumeRolePolicyDocument");
    if (policy) {
        policy = QUrl::fromPercentEncoding(policy->toUtf8());
    }
    return Role{role->text("Path"),
                role->text("RoleName"),
                role->text("RoleId"),
                role->text("Arn"),
                role->timestamp("CreateDate"),
                policy,
                role->text("Description"),
                role->integer("MaxSessionDuration")};
}

} // namespace

IAMClient::IAMClient(const QString& region, std::shared_ptr<const CredentialResolver> credentials,
                     ClientOptions options)
    : client_(AWSService::iam, region, std::move(credentials), std::move(options)) {}

ListOpenIDConnectProvidersResult IAMClient::listOpenIDConnectProviders(std::stop_token stop) const {
    const QueryAnswer answer = callQuery(
        client_, QueryParameters(QStringLiteral("ListOpenIDConnectProviders"), kVersion), stop);
    ListOpenIDConnectProvidersResult result;
    for (const XmlFields& entry : answer.result().structures("OpenIDConnectProviderList")) {
        result.openIDConnectProviderList.push_back({entry.text("Arn")});
    }
    return result;
}

CreateOpenIDConnectProviderResult
IAMClient::createOpenIDConnectProvider(const CreateOpenIDConnectProviderRequest& request,
                                       std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("CreateOpenIDConnectProvider"), kVersion);
    parameters.add(QStringLiteral("Url"), request.url);
    parameters.addList(QStringLiteral("ClientIDList"), request.clientIDList);
    parameters.addList(QStringLiteral("ThumbprintList"), request.thumbprintList);
    const QueryAnswer answer = callQuery(client_, parameters, stop, CallKind::creating);
    return {answer.result().text("OpenIDConnectProviderArn")};
}

GetRoleResult IAMClient::getRole(const GetRoleRequest& request, std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("GetRole"), kVersion);
    parameters.add(QStringLiteral("RoleName"), request.roleName);
    const QueryAnswer answer = callQuery(client_, parameters, stop);
    return {readRole(answer.result())};
}

CreateRoleResult IAMClient::createRole(const CreateRoleRequest& request,
                                       std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("CreateRole"), kVersion);
    parameters.add(QStringLiteral("Path"), request.path);
    parameters.add(QStringLiteral("RoleName"), request.roleName);
    parameters.add(QStringLiteral("AssumeRolePolicyDocument"), request.assumeRolePolicyDocument);
    parameters.add(QStringLiteral("Description"), request.description);
    parameters.add(QStringLiteral("MaxSessionDuration"), request.maxSessionDuration);
    parameters.add(QStringLiteral("PermissionsBoundary"), request.permissionsBoundary);
    const QueryAnswer answer = callQuery(client_, parameters, stop, CallKind::creating);
    return {readRole(answer.result())};
}

void IAMClient::updateAssumeRolePolicy(const UpdateAssumeRolePolicyRequest& request,
                                       std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("UpdateAssumeRolePolicy"), kVersion);
    parameters.add(QStringLiteral("RoleName"), request.roleName);
    parameters.add(QStringLiteral("PolicyDocument"), request.policyDocument);
    callQuery(client_, parameters, stop);
}

void IAMClient::attachRolePolicy(const AttachRolePolicyRequest& request,
                                 std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("AttachRolePolicy"), kVersion);
    parameters.add(QStringLiteral("RoleName"), request.roleName);
    parameters.add(QStringLiteral("PolicyArn"), request.policyArn);
    callQuery(client_, parameters, stop);
}

ListAccountAliasesResult IAMClient::listAccountAliases(const ListAccountAliasesRequest& request,
                                                       std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("ListAccountAliases"), kVersion);
    parameters.add(QStringLiteral("Marker"), request.marker);
    parameters.add(QStringLiteral("MaxItems"), request.maxItems);
    const QueryAnswer answer = callQuery(client_, parameters, stop);
    const XmlFields result = answer.result();
    return {result.texts("AccountAliases"), result.boolean("IsTruncated"), result.text("Marker")};
}

void IAMClient::createAccountAlias(const CreateAccountAliasRequest& request,
                                   std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("CreateAccountAlias"), kVersion);
    parameters.add(QStringLiteral("AccountAlias"), request.accountAlias);
    callQuery(client_, parameters, stop);
}

} // namespace qf::awsapi
