#pragma once

// Checks AWS Signature Version 4 on requests that reach the fake. Written apart from the
// client's signer on purpose: a shared canonicalisation would agree with its own mistakes.

#include "fakes/aws/fake_aws_http.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qf::fakes::sigv4 {

// The parts of "AWS4-HMAC-SHA256 Credential=AKID/20240501/us-east-1/sts/aws4_request,
// SignedHeaders=host;x-amz-date, Signature=hex".
struct Authorization {
    QString accessKeyId;
    QString date; // yyyyMMdd of the credential scope
    QString region;
    QString service;
    QStringList signedHeaders;
    QString signature;
};

// nullopt when the header is not a well-formed SigV4 authorization.
std::optional<Authorization> parseAuthorization(const QByteArray& header);

QByteArray canonicalRequest(const FakeHTTPRequest& request, const QStringList& signedHeaders);

// The hex signature the request should carry, given the secret of its access key and the value
// of its X-Amz-Date header.
QString expectedSignature(const FakeHTTPRequest& request, const Authorization& authorization,
                          const QString& amzDate, const QString& secretAccessKey);

} // namespace qf::fakes::sigv4
