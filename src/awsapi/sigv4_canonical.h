#pragma once

#include "http/http_client.h"

#include <QByteArray>

// The steps of Signature Version 4, apart so that each can be checked against AWS's published
// vectors. signRequest (sigv4.h) is what the clients use.
namespace qf::awsapi::sigv4 {

struct CanonicalRequest {
    QByteArray text;          // the canonical request, lines joined with '\n'
    QByteArray signedHeaders; // lower-case header names joined with ';'
};

// The canonical request of `request` as it stands: its method; the URL's path with "." and
// ".." segments resolved and empty segments dropped, each byte but the unreserved ones and '/'
// percent-encoded (so an escape already in the URL is encoded again, as AWS services other
// than S3 expect); the query parameters decoded, re-encoded and sorted; every header (names
// lower-cased, values trimmed with inner white space collapsed, repeats joined by ','), plus
// host from the URL when the request has no Host header; and the hex SHA-256 of the body.
CanonicalRequest canonicalRequest(const HTTPRequest& request);

// "AWS4-HMAC-SHA256", the time stamp (yyyyMMddTHHmmssZ), the credential scope and the hex
// SHA-256 of the canonical request, one per line.
QByteArray stringToSign(const QByteArray& canonicalRequest, const QByteArray& amzDate,
                        const QByteArray& scope);

// The hex HMAC-SHA256 of `stringToSign` with the key derived from the secret for one day
// (yyyyMMdd), region and service.
QByteArray signature(const QByteArray& secretAccessKey, const QByteArray& day,
                     const QByteArray& region, const QByteArray& service,
                     const QByteArray& stringToSign);

} // namespace qf::awsapi::sigv4
