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
    endpoint_ = resolveEndpoint(service, region, options_.environment);
}

QString ServiceClient::url(const QString& pathAndQuery) const {
    return endpoint_.baseURL + pathAndQuery;
}

HTTPAnswer ServiceClient::send(const QString& operation, const HTTPRequest& request,
                               std::stop_token stop) const {
    const QString service = serviceId(service_);
    std::optional<Credentials> credentials;
    if (credentials_) {
        credentials = credentials_->resolve(stop);
    }
    return withRetries(options_.retry, stop, [&] {
        HTTPRequest attempt = request;
        if (credentials) {
            signRequest(attempt, *credentials, endpoint_.signingRegion, endpoint_.signingName,
                        options_.clock());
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
        if (status < 200 || status > 299) {
            throw parseServiceError(service, operation, answer);
        }
        return answer;
    });
}

void ServiceClient::failDecoding(const QString& operation, const QString& reason) const {
    throw AWSDecodingError(serviceId(service_), operation, reason);
}

} // namespace qf::awsapi
