#include "awsapi/retry.h"

#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace qf::awsapi {

bool isRetryable(const AWSServiceError& error) {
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
    return throttling.contains(error.code()) || transient.contains(error.code()) ||
           error.httpStatus() == 429 || error.httpStatus() >= 500;
}

bool isRetryableTransportFailure(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error) != nullptr ||
        dynamic_cast<const AWSDecodingError*>(&error) != nullptr ||
        dynamic_cast<const AWSConfigurationError*>(&error) != nullptr) {
        return false;
    }
    return true;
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
