#pragma once

#include "http/http_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <variant>

namespace qf::test {

// A transport that records every request and answers from a script, including the non-HTTP
// responses the real transport never gives. Running out of script fails the test.
class ScriptedHTTPClient : public HTTPClient {
public:
    ScriptedHTTPClient& answer(int status, QByteArray body = {}) {
        return push(HTTPAnswer{std::move(body), HTTPResponse{status, {}}});
    }
    ScriptedHTTPClient& answerNonHTTP(QByteArray body = {}) {
        return push(HTTPAnswer{std::move(body), HTTPResponse{std::nullopt, {}}});
    }
    template <class Error>
    ScriptedHTTPClient& fail(Error error) {
        std::lock_guard lock(mutex_);
        script_.emplace_back(std::make_exception_ptr(std::move(error)));
        return *this;
    }

    HTTPAnswer send(const HTTPRequest& request, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (script_.empty()) {
            ADD_FAILURE() << "unexpected request " << request.method.toStdString() << " "
                          << request.url.toStdString();
            throw std::runtime_error("no scripted answer");
        }
        auto step = std::move(script_.front());
        script_.pop_front();
        if (auto* failure = std::get_if<std::exception_ptr>(&step)) {
            std::rethrow_exception(*failure);
        }
        return std::get<HTTPAnswer>(step);
    }

    std::vector<HTTPRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t remaining() const {
        std::lock_guard lock(mutex_);
        return script_.size();
    }

private:
    ScriptedHTTPClient& push(HTTPAnswer answer) {
        std::lock_guard lock(mutex_);
        script_.emplace_back(std::move(answer));
        return *this;
    }

    mutable std::mutex mutex_;
    mutable std::deque<std::variant<HTTPAnswer, std::exception_ptr>> script_;
    mutable std::vector<HTTPRequest> requests_;
};

} // namespace qf::test
