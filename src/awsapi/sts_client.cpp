#include "awsapi/sts_client.h"

#include "awsapi/query_protocol.h"

namespace qf::awsapi {

namespace {

const QString kVersion = QStringLiteral("2011-06-15");

} // namespace

STSClient::STSClient(const QString& region, std::shared_ptr<const CredentialResolver> credentials,
                     ClientOptions options)
    : client_(AWSService::sts, region, std::move(credentials), std::move(options)) {}

GetCallerIdentityResult STSClient::getCallerIdentity(std::stop_token stop) const {
    const QueryAnswer answer =
        callQuery(client_, QueryParameters(QStringLiteral("GetCallerIdentity"), kVersion), stop);
    const XmlFields result = answer.result();
    return {result.text("UserId"), result.text("Account"), result.text("Arn")};
}

STSAssumeRoleResult STSClient::assumeRole(const STSAssumeRoleRequest& request,
                                          std::stop_token stop) const {
    QueryParameters parameters(QStringLiteral("AssumeRole"), kVersion);
    parameters.add(QStringLiteral("RoleArn"), request.roleArn);
    parameters.add(QStringLiteral("RoleSessionName"), request.roleSessionName);
    parameters.add(QStringLiteral("DurationSeconds"), request.durationSeconds);
    parameters.add(QStringLiteral("ExternalId"), request.externalId);
    const QueryAnswer answer = callQuery(client_, parameters, stop);
    const XmlFields result = answer.result();

    STSAssumeRoleResult decoded;
    if (auto credentials = result.structure("Credentials")) {
        decoded.credentials =
            STSCredentials{credentials->text("AccessKeyId"), credentials->text("SecretAccessKey"),
                           credentials->text("SessionToken"), credentials->timestamp("Expiration")};
    }
    if (auto user = result.structure("AssumedRoleUser")) {
        decoded.assumedRoleUser = AssumedRoleUser{user->text("AssumedRoleId"), user->text("Arn")};
    }
    return decoded;
}

} // namespace qf::awsapi
