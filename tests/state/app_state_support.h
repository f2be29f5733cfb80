/*
 * Test fakes for AppState's AWS validator, AWS bootstrapper, GitHub HTTP client and keychain, plus
 * two observers: Reply captures one operation's completion and ChangeLog records AppState's change
 * signals by name. The AWS and HTTP fakes can be called from a thread other than the test's, so
 * each guards its state with a mutex. Their hold/release pairs park one call on a condition
 * variable until the test releases it or the call's stop token fires. Tests first set up behaviour
 * (failNext, holdNext, route, setReadiness), then start the AppState operation, then read calls,
 * requests or stored values.
 */
#pragma once

// Fakes of the outside world behind AppState's services, and helpers to wait for its operations
// on the event loop.

#include "aws/auth_error.h"
#include "aws/aws_account_checks.h"
#include "http/http_client.h"
#include "secrets/in_memory_secret_store.h"
#include "state/app_state.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qf::test {

// Builds the identity every fake reports, in whatever region it was asked about; with the default
// id the ARN reads arn:aws:iam::111122223333:user/fern.
inline ValidatedAWSIdentity identityIn(const QString& region,
                                       const QString& accountId = QStringLiteral("111122223333")) {
    return {accountId, QStringLiteral("arn:aws:iam::%1:user/fern").arg(accountId), region};
}

// Accepts every credential as the management account, unless told to fail the next checks or
// to hold the next check until released.
class FakeValidator : public AWSValidating {
public:
    // Failures are queued, and each later validate() call rethrows the oldest one, so two
    // failNext() calls fail the next two checks in order.
    void failNext(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        failures_.push_back(std::move(error));
    }
    // Only the next validate() call waits; resetting released_ keeps an earlier release() from
    // letting the new hold pass at once.
    void holdNext() {
        std::lock_guard lock(mutex_);
        hold_ = true;
        released_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }
    // Counts calls as they start, before any hold, so a test can see that a held check has begun.
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The lock is held except while waiting, so release() can take it. A stop request also ends
    // the wait, and the call then goes on to any queued failure or the identity as usual; the
    // unique_lock unlocks as the rethrown exception unwinds.
    ValidatedAWSIdentity validate(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                  const QString& region, std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        ++calls_;
        // std::exchange consumes the hold, so a second call does not wait.
        if (std::exchange(hold_, false)) {
            wake_.wait(lock, stop, [this] { return released_; });
        }
        if (!failures_.empty()) {
            const auto error = failures_.front();
            failures_.pop_front();
            std::rethrow_exception(error);
        }
        return identityIn(region);
    }

private:
    // Mutable because validate() is const in the interface yet counts calls, consumes holds and
    // pops failures.
    mutable std::mutex mutex_;
    mutable std::condition_variable_any wake_;
    mutable std::deque<std::exception_ptr> failures_;
    mutable int calls_ = 0;
    mutable bool hold_ = false;
    bool released_ = false;
};

// A new account with the readiness a test sets; switching on Organizations makes it ready.
class FakeBootstrapper : public AWSBootstrapping {
public:
    // Takes effect only until createOrganization() runs; after that every check reports ready.
    void setReadiness(AWSAccountReadiness readiness) {
        std::lock_guard lock(mutex_);
        readiness_ = std::move(readiness);
    }
    bool organizationCreated() const {
        std::lock_guard lock(mutex_);
        return organized_;
    }

    // Once an organization exists the identity follows the asked region; otherwise the set
    // readiness is returned unchanged, so the default reports us-east-1 whatever region is asked.
    AWSAccountReadiness checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>&,
                                     const QString& region, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        if (organized_) {
            return AWSAccountReadiness::ready(identityIn(region));
        }
        return readiness_;
    }
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>&,
                            const QString&, std::stop_token) const override {
        std::lock_guard lock(mutex_);
        organized_ = true;
    }

private:
    mutable std::mutex mutex_;
    AWSAccountReadiness readiness_ = AWSAccountReadiness::ready(identityIn("us-east-1"));
    mutable bool organized_ = false;
};

// GitHub's device-flow token endpoint and REST API, answering by method and address.
class FakeGitHubHTTP : public HTTPClient {
public:
    // The default routes make a full sign-in succeed as login octo with orgs acme and fern-labs; a
    // test overrides one by calling route() again with the same method and URL.
    FakeGitHubHTTP() {
        route("POST", "https://github.com/login/oauth/access_token", 200,
              R"({"access_token":"gho_fresh","token_type":"bearer","scope":"repo,workflow"})");
        route("GET", "https://api.github.com/user", 200, R"({"login":"octo"})");
        route("GET", "https://api.github.com/user/orgs", 200,
              R"([{"login":"acme"},{"login":"fern-labs"}])");
    }

    // Replaces any earlier answer for the same method and URL; the answer's headers are left
    // empty.
    void route(const QString& method, const QString& url, int status, QByteArray body) {
        std::lock_guard lock(mutex_);
        routes_[{method, url}] = HTTPAnswer{std::move(body), HTTPResponse{status, {}}};
    }
    // The next request to an address waits until release() (or its stop), then gets `body`
    // with status 200 instead of the route's answer.
    void holdNext(const QString& method, const QString& url, QByteArray body) {
        std::lock_guard lock(mutex_);
        // Only one request can be held at a time; a second holdNext() replaces the first if it has
        // not been hit yet.
        held_ = Held{{method, url}, HTTPAnswer{std::move(body), HTTPResponse{200, {}}}};
    }
    // A held request is waiting.
    bool holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }
    // Every request is recorded, including held and unrouted ones; this returns a copy taken under
    // the lock.
    std::vector<HTTPRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The bearer tokens sent to an address, in order.
    QStringList tokensSentTo(const QString& url) const {
        // Takes the text after the first space of each Authorization header, e.g. "Bearer
        // gho_fresh" gives "gho_fresh"; a header without a space yields an empty string.
        QStringList tokens;
        for (const HTTPRequest& request : requests()) {
            for (const auto& [name, value] : request.headers) {
                if (request.url == url && name == "Authorization") {
                    tokens.append(QString::fromUtf8(value).section(QLatin1Char(' '), 1));
                }
            }
        }
        return tokens;
    }

    HTTPAnswer send(const HTTPRequest& request, std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        // The held address is checked before the routes, so its answer wins over any route, and
        // reset() makes the hold apply to one request only.
        if (held_ && held_->address == std::pair(request.method, request.url)) {
            const HTTPAnswer answer = held_->answer;
            held_.reset();
            holding_ = true;
            // wait() with a stop token returns the predicate's value, false when the stop came
            // first; holding_ is true only while the lock is given up here.
            const bool released = wake_.wait(lock, stop, [this] { return released_; });
            holding_ = false;
            if (!released) {
                throw std::runtime_error("stopped");
            }
            return answer;
        }
        const auto it = routes_.find({request.method, request.url});
        if (it == routes_.end()) {
            // An unrouted request fails the test at once and throws into the code under test.
            ADD_FAILURE() << "unexpected request " << request.method.toStdString() << " "
                          << request.url.toStdString();
            throw std::runtime_error("no route");
        }
        return it->second;
    }

private:
    struct Held {
        std::pair<QString, QString> address;
        HTTPAnswer answer;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable_any wake_;
    std::map<std::pair<QString, QString>, HTTPAnswer> routes_;
    mutable std::vector<HTTPRequest> requests_;
    mutable std::optional<Held> held_;
    mutable bool holding_ = false;
    bool released_ = false;
};

// A keychain that refuses to store anything and may refuse to read.
class RefusingSecretStore : public SecretStore {
public:
    // Reads go to the given store unless refuseReads is set; every set() throws, so the code under
    // test sees a storage failure on each write.
    explicit RefusingSecretStore(InMemorySecretStore backing, bool refuseReads = false)
        : backing_(std::move(backing))
        , refuseReads_(refuseReads) {}

    void set(const QString&, const QString&) const override {
        throw std::runtime_error("Keychain error -25308");
    }
    std::optional<QString> get(const QString& key) const override {
        if (refuseReads_) {
            throw std::runtime_error("Keychain error -25308");
        }
        return backing_.get(key);
    }
    // Removal still reaches the backing store.
    void remove(const QString& key) const override { backing_.remove(key); }

private:
    InMemorySecretStore backing_;
    bool refuseReads_;
};

// Takes an operation's completion and waits for it on the event loop.
template <typename T = void>
class Reply {
public:
    // The closure keeps `this`, so the Reply must outlive the operation. Each run replaces the
    // outcome and adds to calls(), so calls() above 1 shows a duplicate completion.
    AppState::Completion<T> callback() {
        return [this](const Outcome<T>& outcome) {
            outcome_.emplace(outcome);
            ++calls_;
        };
    }
    // True once the completion has run, within the time-out.
    [[nodiscard]] bool wait(int milliseconds = 10000) {
        // qWaitFor spins the event loop, which lets completions queued to this thread run.
        return QTest::qWaitFor([this] { return outcome_.has_value(); }, milliseconds);
    }
    // Valid only once arrived() is true.
    const Outcome<T>& outcome() const { return *outcome_; }
    bool arrived() const { return outcome_.has_value(); }
    int calls() const { return calls_; }

private:
    std::optional<Outcome<T>> outcome_;
    int calls_ = 0;
};

// Every change signal of an AppState, in the order emitted.
class ChangeLog {
public:
    // context_ is the context object of every connection, so destroying the ChangeLog disconnects
    // it, and a log made after an action sees only later signals.
    explicit ChangeLog(AppState& state) {
        const std::pair<void (AppState::*)(), const char*> changes[] = {
            {&AppState::screenChanged, "screen"},
            {&AppState::configChanged, "config"},
            {&AppState::isAWSSignedInChanged, "isAWSSignedIn"},
            {&AppState::isGitHubSignedInChanged, "isGitHubSignedIn"},
            {&AppState::eventsChanged, "events"},
            {&AppState::awsIdentityChanged, "awsIdentity"},
            {&AppState::githubLoginChanged, "githubLogin"},
            {&AppState::awsPathChanged, "awsPath"},
            {&AppState::githubPathChanged, "githubPath"},
            {&AppState::selectedOwnerChanged, "selectedOwner"},
            {&AppState::availableOwnersChanged, "availableOwners"},
            {&AppState::provisionResultChanged, "provisionResult"},
            {&AppState::destinationURLChanged, "destinationURL"},
        };
        for (const auto& [signal, name] : changes) {
            QObject::connect(&state, signal, &context_,
                             [this, name = QString::fromLatin1(name)] { names_.append(name); });
        }
    }
    const QStringList& names() const { return names_; }
    void clear() { names_.clear(); }

private:
    QObject context_;
    QStringList names_;
};

} // namespace qf::test
