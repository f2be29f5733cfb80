#include "awsapi/retry.h"

#include "http/transport_error.h"

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>

#include <curl/curl.h>

namespace qf::awsapi {

bool isRetryable(const AWSServiceError& error, CallKind kind) {
    static const QSet<QString> throttling = {
        QStringLiteral("Throttling"),
        QStringLiteral("ThrottlingException"),
        QStringLiteral("ThrottledException"),
        QStringLiteral("RequestThrottledException"),
        QStringLiteral("TooManyRequestsException"),
        QStringLiteral("ProvisionedThroughputExceededException"),
        QStringLiteral("TransactionInProgressException"),
        QStringLiteral("RequestLimitExceeded"),
        QStringLiteral("BandwidthLimitExceeded"),
        QStringLiteral("LimitExceededException"),
        QStringLiteral("RequestThrottled"),
        QStringLiteral("SlowDown"),
        QStringLiteral("PriorRequestNotComplete"),
        QStringLiteral("EC2ThrottledException"),
    };
    static const QSet<QString> transient = {
        QStringLiteral("RequestTimeout"),
        QStringLiteral("RequestTimeoutException"),
    };
    if (throttling.contains(error.code()) || error.httpStatus() == 429) {
        return true; // AWS refused before acting
    }
    // A 5xx or a time-out answer may come after AWS acted.
    return kind == CallKind::repeatable &&
           (transient.contains(error.code()) || error.httpStatus() >= 500);
}

bool isRetryableTransportFailure(const std::exception& error, CallKind kind) {
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    if (transport == nullptr) {
        return false;
    }
    // Failures on the way that a second attempt may not meet. A certificate AWS_CA_BUNDLE does not
    // trust, a malformed address or an oversized answer stay as they are.
    switch (transport->curlCode()) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
        return true; // nothing was sent
    default:
        break;
    }
    if (kind == CallKind::creating) {
        return false; // the request may have reached AWS
    }
    switch (transport->curlCode()) {
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

std::chrono::nanoseconds backoffDelay(const RetryPolicy& policy, int failedAttempts) {
    double share = policy.random ? policy.random() : QRandomGenerator::global()->generateDouble();
    if (!(share >= 0.0)) { // also catches NaN
        share = 0.0;
    }
    share = std::min(share, 1.0);
    const int exponent = std::clamp(failedAttempts - 1, 0, 30);
    const double ceiling =
        std::min(std::ldexp(static_cast<double>(policy.baseDelay.count()), exponent),
                 static_cast<double>(policy.maxBackoff.count()));
    return std::chrono::nanoseconds(static_cast<long long>(std::llround(share * ceiling * 1e6)));
}

} // namespace qf::awsapi
