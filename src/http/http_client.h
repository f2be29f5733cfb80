#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace qf {

struct HTTPRequest {
    QString method = QStringLiteral("GET");
    QString url; // absolute
    // Sent in this order; the transport adds only what HTTP itself needs and its User-Agent.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Redirects of a GET are followed unless this is false: signed requests and secrets in
    // headers must not travel on to another host.
    bool followRedirects = true;
    // A connection of its own, closed afterwards. Over a reused connection that turns out dead,
    // the transport would send the request a second time by itself; a request that creates
    // something must reach the server at most once.
    bool freshConnection = false;

    void setHeader(QByteArray name, QByteArray value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
};

// The response half of an answer: an HTTP response with its status, or (status absent) some
// other kind of response that HTTP callers reject.
struct HTTPResponse {
    std::optional<int> statusCode;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // as received, in order

    bool isHTTP() const { return statusCode.has_value(); }
    // The first header of this name, compared case-insensitively.
    std::optional<QByteArray> header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }
};

struct HTTPAnswer {
    QByteArray body;
    HTTPResponse response;
};

// One request, one answer. Transport failures (no connection, time-out, TLS, a stop request)
// are thrown as the transport's own errors; the client never looks at status codes.
class HTTPClient {
public:
    virtual ~HTTPClient() = default;
    virtual HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const = 0;
};

} // namespace qf
