#include "aws/aws_credential_source.h"

#include "aws/auth_error.h"
#include "awsapi/client_factory.h"
#include "awsapi/static_credential_resolver.h"

namespace qf {

ProfileCredentialSource::ProfileCredentialSource(QString profileName,
                                                 awsapi::ClientOptions clientOptions)
    : profileName_(std::move(profileName))
    , clientOptions_(std::move(clientOptions)) {}

std::shared_ptr<const awsapi::CredentialResolver>
ProfileCredentialSource::resolve(std::stop_token) const {
    return awsapi::makeProfileResolver(profileName_, clientOptions_);
}

AccessKeyCredentialSource::AccessKeyCredentialSource(QString accessKeyId, QString secretAccessKey)
    : accessKeyId_(std::move(accessKeyId))
    , secretAccessKey_(std::move(secretAccessKey)) {}

std::shared_ptr<const awsapi::CredentialResolver>
AccessKeyCredentialSource::resolve(std::stop_token) const {
    return std::make_shared<awsapi::StaticCredentialResolver>(accessKeyId_, secretAccessKey_);
}

AccessKeyCredentialSource accessKeySource(const QString& stored) {
    qsizetype start = 0;
    while (start < stored.size() && stored[start] == u':') {
        ++start;
    }
    const qsizetype colon = stored.indexOf(u':', start);
    if (colon < 0) {
        throw AuthError::invalidCredentials();
    }
    QString secret = stored.mid(colon + 1);
    if (secret.isEmpty()) {
        throw AuthError::invalidCredentials();
    }
    return AccessKeyCredentialSource(stored.mid(start, colon - start), std::move(secret));
}

} // namespace qf
