#pragma once

#include "awsapi/aws_error.h"
#include "model/errors.h"
#include "model/sleep.h"

#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>

namespace qf::awsapi {

// The AWS SDKs' standard retry mode: at most three attempts, full-jitter exponential backoff
// (a random share of 1 s, 2 s, ... capped at 20 s), only for throttling, HTTP 5xx and
// transient transport failures.
struct RetryPolicy {
    int maxAttempts = 3;
    std::chrono::milliseconds baseDelay{1000};
    std::chrono::milliseconds maxBackoff{20'000};
    SleepFunction sleep{};            // empty: qf::defaultSleep
    std::function<double()> random{}; // uniform in [0, 1); empty: the system's random source
};

// What a second attempt of a call may do. A call that creates something carries no idempotency
// token: when its first request reached AWS, whatever became of the answer, a second one creates
// again or fails with "already exists".
enum class CallKind {
    repeatable, // reads and updates
    creating,   // retried only when the request surely did not reach AWS or AWS throttled it
};

// Throttling codes (Throttling, TooManyRequestsException, ...) and HTTP 429; for a repeatable
// call also transient codes (RequestTimeout, ...) and every HTTP 5xx.
bool isRetryable(const AWSServiceError& error, CallKind kind = CallKind::repeatable);

// Whether a failure of the transport itself (a TransportError) may pass on a second attempt: for
// a repeatable call no connection, a time-out or a reset; for a creating call only failures
// before the request was sent (no name, no connection, no TLS handshake). Anything else,
// cancellation included, never does.
bool isRetryableTransportFailure(const std::exception& error, CallKind kind = CallKind::repeatable);

// The wait before the attempt after `failedAttempts` failed ones (1 for the first retry).
std::chrono::nanoseconds backoffDelay(const RetryPolicy& policy, int failedAttempts);

// Runs `attempt` until it succeeds, fails for good, or the attempts are used up; the last
// failure is rethrown. A stop request before an attempt or during a wait ends the call with
// CancellationError.
template <typename Attempt>
auto withRetries(const RetryPolicy& policy, CallKind kind, std::stop_token stop, Attempt&& attempt)
    -> decltype(attempt()) {
    for (int failed = 0;; ++failed) {
        if (stop.stop_requested()) {
            throw CancellationError();
        }
        if (failed > 0) {
            const auto delay = backoffDelay(policy, failed);
            if (policy.sleep) {
                policy.sleep(delay, stop);
            } else {
                defaultSleep(delay, stop);
            }
            if (stop.stop_requested()) {
                throw CancellationError();
            }
        }
        const bool last = failed + 1 >= policy.maxAttempts;
        try {
            return attempt();
        } catch (const CancellationError&) {
            throw;
        } catch (const AWSServiceError& error) {
            if (last || !isRetryable(error, kind)) {
                throw;
            }
        } catch (const std::exception& error) {
            if (last || !isRetryableTransportFailure(error, kind)) {
                throw;
            }
        }
    }
}

} // namespace qf::awsapi
