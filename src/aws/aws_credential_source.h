#pragma once

#include "awsapi/credentials.h"
#include "awsapi/service_client.h"

#include <QString>

#include <memory>
#include <stop_token>

namespace qf {

// Turns one way of signing in to AWS into a credential resolver of the AWS API layer. Every
// AWS operation asks its source for a fresh resolver; a source keeps nothing between calls
// (an IAM Identity Center source reuses the sign-in its service keeps).
class AWSCredentialSource {
public:
    virtual ~AWSCredentialSource() = default;

    // May block (IAM Identity Center waits for the user) and may throw; what it throws reaches
    // the caller unchanged.
    virtual std::shared_ptr<const awsapi::CredentialResolver>
    resolve(std::stop_token stop) const = 0;
};

// A named profile of the user's AWS CLI files, at their usual locations (AWS_CONFIG_FILE and
// AWS_SHARED_CREDENTIALS_FILE, or ~/.aws). resolve() never fails: the files are read when a
// client first asks for credentials, so an unknown profile fails the first AWS call.
class ProfileCredentialSource final : public AWSCredentialSource {
public:
    // `clientOptions` carry the transport for the calls a profile may need (AssumeRole of a
    // role chain, IAM Identity Center role credentials) and the environment the files are
    // found through (empty: the process environment).
    ProfileCredentialSource(QString profileName, awsapi::ClientOptions clientOptions);

    const QString& profileName() const { return profileName_; }

    std::shared_ptr<const awsapi::CredentialResolver> resolve(std::stop_token stop) const override;

private:
    QString profileName_;
    awsapi::ClientOptions clientOptions_;
};

// An access key pair, used as it is: no session token, no expiry. resolve() never fails.
class AccessKeyCredentialSource final : public AWSCredentialSource {
public:
    AccessKeyCredentialSource(QString accessKeyId, QString secretAccessKey);

    const QString& accessKeyId() const { return accessKeyId_; }
    const QString& secretAccessKey() const { return secretAccessKey_; }

    std::shared_ptr<const awsapi::CredentialResolver> resolve(std::stop_token stop) const override;

private:
    QString accessKeyId_;
    QString secretAccessKey_;
};

// Reads the stored pair "ID:SECRET". Leading colons are skipped, the id ends at the next colon
// and the secret is all the rest, colons included; nothing is trimmed. Throws
// AuthError::invalidCredentials when there is no colon after the id or the secret is empty.
AccessKeyCredentialSource accessKeySource(const QString& stored);

} // namespace qf
