#include "awsapi/service_client.h"

#include "awsapi/sigv4.h"

#include <stdexcept>

namespace qf::awsapi {

ServiceClient::ServiceClient(AWSService service, const QString& region,
                             std::shared_ptr<const CredentialResolver> credentials,
                             ClientOptions options)
    : service_(service)
    , credentials_(std::move(credentials))
    , options_(std::move(options)) {
    if (!options_.http) {
        throw std::invalid_argument("an AWS client needs an HTTP transport");
    }
    if (!options_.environment) {
        options_.environment = processEnvironment();
    }
    if (!options_.clock) {
        options_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    }
    if (!options_.clockSkew) {
        options_.clockSkew = ClockSkew::process();
    }
    endpoint_ = resolveEndpoint(service, region, options_.environment);
}

QString ServiceClient::url(const QString& pathAndQuery) const {
    return endpoint_.baseURL + pathAndQuery;
}

HTTPAnswer ServiceClient::send(const QString& operation, const HTTPRequest& request,
                               std::stop_token stop, CallKind kind) const {
    const QString service = serviceId(service_);
    std::optional<Credentials> credentials;
    if (credentials_) {
        credentials = credentials_->resolve(stop);
    }
    HTTPRequest prepared = request;
    // Signed headers and secrets must reach no other host than the one addressed.
    prepared.followRedirects = false;
    prepared.freshConnection = kind == CallKind::creating;
    const ClockSkew& skew = *options_.clockSkew;
    return withRetries(options_.retry, kind, stop, [&] {
        for (bool skewCorrected = false;; skewCorrected = true) {
            HTTPRequest attempt = prepared;
            if (credentials) {
                signRequest(attempt, *credentials, endpoint_.signingRegion, endpoint_.signingName,
                            skew.correct(options_.clock()));
            }
            HTTPAnswer answer = options_.http->send(attempt, stop);
            if (!answer.response.isHTTP()) {
                failDecoding(operation, QStringLiteral("it is not an HTTP response"));
            }
            if (answer.body.size() > kMaxAnswerBytes) {
                failDecoding(operation,
                             QStringLiteral("it is larger than %1 bytes").arg(kMaxAnswerBytes));
            }
            const int status = *answer.response.statusCode;
            if (status >= 200 && status <= 299) {
                return answer;
            }
            AWSServiceError error = parseServiceError(service, operation, answer);
            // AWS refused the signing time without acting: even a creating call may go again.
            if (credentials && !skewCorrected && isClockSkewError(error) &&
                options_.clockSkew->learn(answer.response, options_.clock())) {
                continue;
            }
            throw error;
        }
    });
}

void ServiceClient::failDecoding(const QString& operation, const QString& reason) const {
    throw AWSDecodingError(serviceId(service_), operation, reason);
}

} // namespace qf::awsapi
