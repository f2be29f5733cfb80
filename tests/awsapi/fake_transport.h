#pragma once

#include "awsapi/credentials.h"
#include "awsapi/service_client.h"
#include "http/http_client.h"

#include <QDateTime>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qf::awsapi::testing {

// Records every request and answers from a queue; an entry may also throw, standing for a
// failing transport. A request with nothing queued fails the test loudly.
class FakeTransport : public HTTPClient {
public:
    using Reply = std::function<HTTPAnswer(const HTTPRequest&, std::stop_token)>;

    void reply(Reply next) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(next));
    }
    void reply(int status, QByteArray body,
               std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
        reply([=](const HTTPRequest&, std::stop_token) {
            HTTPAnswer answer;
            answer.body = body;
            answer.response.statusCode = status;
            answer.response.headers = headers;
            return answer;
        });
    }

    HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const override {
        Reply next;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (replies_.empty()) {
                throw std::logic_error("FakeTransport: unexpected request to " +
                                       request.url.toStdString());
            }
            next = std::move(replies_.front());
            replies_.pop_front();
        }
        return next(request, stop);
    }

    std::vector<HTTPRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<Reply> replies_;
    mutable std::vector<HTTPRequest> requests_;
};

// Fixed credentials; counts how often a client asked for them.
class CountingResolver : public CredentialResolver {
public:
    explicit CountingResolver(Credentials credentials)
        : credentials_(std::move(credentials)) {}
    Credentials resolve(std::stop_token) const override {
        ++calls;
        return credentials_;
    }
    mutable int calls = 0;

private:
    Credentials credentials_;
};

inline Credentials testCredentials() {
    return {QStringLiteral("AKIDEXAMPLE"),
            QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
            QStringLiteral("session-token-example"), std::nullopt};
}

// Options for a client over `transport`: a fixed clock, an empty environment (the developer's
// own AWS_ENDPOINT_URL must not leak in), and retries that never sleep.
inline ClientOptions testOptions(std::shared_ptr<const HTTPClient> transport,
                                 std::map<QString, QString> environment = {}) {
    ClientOptions options;
    options.http = std::move(transport);
    options.clock = [] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC); };
    options.environment = [environment](const QString& name) -> std::optional<QString> {
        if (auto found = environment.find(name); found != environment.end()) {
            return found->second;
        }
        return std::nullopt;
    };
    options.retry.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
    options.retry.random = [] { return 0.5; };
    return options;
}

} // namespace qf::awsapi::testing
