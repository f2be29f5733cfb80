#pragma once

#include "awsapi/clock_skew.h"
#include "awsapi/credentials.h"
#include "awsapi/endpoints.h"
#include "awsapi/retry.h"
#include "http/http_client.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace qf::awsapi {

// What every service client is built with besides its region and credentials.
struct ClientOptions {
    std::shared_ptr<const HTTPClient> http{}; // required; see defaultClientOptions()
    std::function<QDateTime()> clock{};       // "now" for signing; empty: the system clock
    // Corrects `clock` by what AWS's answers tell of its own time; empty: the process's.
    std::shared_ptr<ClockSkew> clockSkew{};
    RetryPolicy retry{};
    EnvironmentLookup environment{}; // endpoint overrides; empty: the process environment
};

// Answers larger than this are refused unread: no operation here answers with more than a
// few kilobytes.
inline constexpr qsizetype kMaxAnswerBytes = 4 * 1024 * 1024;

// The part every service client shares: endpoint, signing, retries and error answers.
class ServiceClient {
public:
    // `credentials` null: the service is called unsigned. Throws AWSConfigurationError for an
    // unusable region or endpoint override, std::invalid_argument without a transport.
    ServiceClient(AWSService service, const QString& region,
                  std::shared_ptr<const CredentialResolver> credentials, ClientOptions options);

    AWSService service() const { return service_; }
    const ServiceEndpoint& endpoint() const { return endpoint_; }
    // The endpoint's base address followed by `pathAndQuery` (which begins with "/").
    QString url(const QString& pathAndQuery) const;

    // Sends one operation's request: credentials are resolved once, each attempt is signed
    // anew, retryable failures are retried (see CallKind). A request AWS refuses for the time
    // it was signed at is sent once more, signed at AWS's time as its answer gives it. No
    // redirect is followed. Gives a 2xx answer within kMaxAnswerBytes; throws AWSServiceError
    // for an error answer, AWSDecodingError for an unreadable one, the transport's errors, or
    // CancellationError.
    HTTPAnswer send(const QString& operation, const HTTPRequest& request, std::stop_token stop,
                    CallKind kind = CallKind::repeatable) const;

    // Fails an operation's answer decoding.
    [[noreturn]] void failDecoding(const QString& operation, const QString& reason) const;

private:
    AWSService service_;
    ServiceEndpoint endpoint_;
    std::shared_ptr<const CredentialResolver> credentials_;
    ClientOptions options_;
};

} // namespace qf::awsapi
