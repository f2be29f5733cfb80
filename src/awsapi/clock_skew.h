#pragma once

#include "awsapi/aws_error.h"
#include "http/http_client.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <memory>

namespace qf::awsapi {

// How far AWS's clock is ahead of this computer's, as AWS's own answers tell. AWS refuses a
// request signed more than a few minutes off its own time, so a computer whose clock is wrong
// signs with its clock corrected by this offset. Thread-safe.
class ClockSkew {
public:
    // The one every client of the process shares unless its options name another.
    static std::shared_ptr<ClockSkew> process();

    std::chrono::milliseconds offset() const {
        return std::chrono::milliseconds(offset_.load(std::memory_order_relaxed));
    }
    // `localNow` corrected by the offset.
    QDateTime correct(const QDateTime& localNow) const {
        return localNow.addMSecs(offset().count());
    }
    // Learns the offset from the Date header of an answer received at `localNow`; false when
    // the answer has no readable date.
    bool learn(const HTTPResponse& response, const QDateTime& localNow);

private:
    std::atomic<qint64> offset_{0};
};

// Whether AWS refused a request because of the time it was signed at: too far in the past or
// the future of AWS's clock.
bool isClockSkewError(const AWSServiceError& error);

} // namespace qf::awsapi
