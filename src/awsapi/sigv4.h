#pragma once

#include "awsapi/credentials.h"
#include "http/http_client.h"

#include <QDateTime>
#include <QString>

namespace qf::awsapi {

// Signs a request with AWS Signature Version 4 in the Authorization header.
// Adds X-Amz-Date (from `now`, UTC), X-Amz-Security-Token when the credentials carry a session
// token, and Authorization. The payload hash covers the body (empty when absent); the host
// signed is the one of the request's URL (with ":port" when not the scheme's default) unless
// the request already carries a Host header. All headers on the request are signed.
void signRequest(HTTPRequest& request, const Credentials& credentials, const QString& region,
                 const QString& service, const QDateTime& now);

} // namespace qf::awsapi
