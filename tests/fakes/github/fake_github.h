#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace qf::fakes {

// One request as the fake received it.
struct GitHubRecordedRequest {
    std::string host; // from the Host header, without a port
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

// A scripted misbehaviour for requests matching host, method and path (empty matches all).
struct GitHubFault {
    std::string host{};
    std::string method{};
    std::string path{};
    std::chrono::milliseconds delay{0}; // before anything else
    bool dropConnection = false;        // end the connection without a complete answer
    int status = 0;                     // answer with this status and `body` (0: answer normally)
    std::string body{};
    std::string contentType = "application/json; charset=utf-8";
    int times = 1; // negative: every matching request
    // Carry the request out first, then delay, drop or answer so: the caller cannot tell whether
    // it happened. A dropped connection then closes before any byte of the answer.
    bool carryOut = false;
};

struct FakeRepository {
    std::string owner;
    std::string name;
    bool isPrivate = true;
    std::string htmlURL;
    std::string gitDirectory; // the bare repository behind git smart HTTP
};

// GitHub's web host (OAuth device flow, git smart HTTP) and REST API host, routed by the Host
// header, with the state a test sets up and inspects. Serves on any httplib server; see
// FakeGitHubServer for HTTPS. All members are safe to call while requests are being served.
class FakeGitHub {
public:
    static constexpr const char* kWebHost = "github.com";
    static constexpr const char* kAPIHost = "api.github.com";

    FakeGitHub();
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    // Routes every GET and POST of `server` to this fake.
    void install(httplib::Server& server);
    // Ends pending fault delays at once (before the server stops).
    void wakeAll();

    // Accounts. Logins compare case-insensitively, as on GitHub.
    void addUser(const std::string& login);
    // The numeric id the user lookup gives for an existing user.
    std::int64_t userID(const std::string& login) const;
    // A new token for an existing user, with these OAuth scopes.
    std::string addToken(const std::string& login,
                         std::vector<std::string> scopes = {"repo", "workflow"});
    void addToken(const std::string& token, const std::string& login,
                  std::vector<std::string> scopes);
    void addOrganization(const std::string& login, const std::vector<std::string>& members);
    // A repository that exists before the test (with an empty bare repository).
    void addRepository(const std::string& owner, const std::string& name, bool isPrivate = true);
    std::optional<FakeRepository> repository(const std::string& owner,
                                             const std::string& name) const;

    // Device flow. Without a client id set, any non-empty client id is accepted.
    void setClientID(const std::string& clientID);
    void setDeviceTiming(std::int64_t interval, std::int64_t expiresIn);
    // Whether a slow_down answer names the new interval (GitHub's does).
    void setSlowDownNamesInterval(bool names);
    // Every device code issued from now on is approved for this login at once (empty: off).
    void setAutoApprove(const std::string& login);
    std::string lastUserCode() const;
    std::string lastDeviceCode() const;
    // The user enters the code and approves (a token with the requested scopes is issued at
    // the next poll) or denies.
    void approve(const std::string& userCode, const std::string& login);
    void deny(const std::string& userCode);
    // The fake's clock, which times poll intervals and code lifetimes; tests move it forward
    // from the poller's sleep instead of sleeping.
    void advanceClock(std::chrono::nanoseconds duration);

    void injectFault(GitHubFault fault);
    std::vector<GitHubRecordedRequest> requests() const;
    void clearRequests();

private:
    struct User {
        std::string login;
        std::int64_t id = 0;
    };
    struct Token {
        std::string login;
        std::vector<std::string> scopes;
    };
    struct Organization {
        std::string login;
        std::int64_t id = 0;
        std::vector<std::string> members; // lower-cased logins
    };
    enum class DeviceState { pending, approved, denied, consumed };
    struct DeviceCode {
        std::string userCode;
        std::string clientID;
        std::vector<std::string> scopes;
        DeviceState state = DeviceState::pending;
        std::string approvedLogin;
        std::int64_t interval = 5;
        std::chrono::steady_clock::time_point issued;
        std::chrono::steady_clock::time_point expires;
        std::chrono::steady_clock::time_point lastPoll;
    };
    struct Answer;

    void handle(const httplib::Request& request, httplib::Response& response,
                const std::string& body);
    std::optional<GitHubFault> takeFault(const GitHubRecordedRequest& request);
    bool applyFault(const GitHubFault& fault, const httplib::Request& request,
                    httplib::Response& response);
    Answer routeWeb(const GitHubRecordedRequest& request);
    Answer routeAPI(const GitHubRecordedRequest& request);
    Answer deviceCode(const GitHubRecordedRequest& request);
    Answer accessToken(const GitHubRecordedRequest& request);
    Answer createRepository(const GitHubRecordedRequest& request, const Token& token,
                            const std::string& owner);
    Answer gitSmartHTTP(const GitHubRecordedRequest& request, const std::string& owner,
                        const std::string& name, const std::string& service);
    std::optional<Token> bearerToken(const GitHubRecordedRequest& request) const;
    bool canSee(const std::string& login, const std::string& owner) const;
    FakeRepository& createRepositoryLocked(const std::string& owner, const std::string& name,
                                           bool isPrivate);
    std::string repositoryJSON(const FakeRepository& repository) const;
    std::chrono::steady_clock::time_point now() const;
    std::string newToken();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::string root_;                            // temporary folder holding the bare repositories
    std::map<std::string, User> users_;           // by lower-cased login
    std::map<std::string, Token> tokens_;         // by token
    std::vector<Organization> organizations_;     // in creation order
    std::map<std::string, FakeRepository> repos_; // by lower-cased "owner/name"
    std::map<std::string, DeviceCode> deviceCodes_; // by device code
    std::string clientID_;
    std::int64_t interval_ = 5;
    std::int64_t expiresIn_ = 900;
    bool slowDownNamesInterval_ = true;
    std::string autoApprove_;
    std::string lastUserCode_;
    std::string lastDeviceCode_;
    std::chrono::nanoseconds clockOffset_{0};
    std::int64_t nextID_ = 1000;
    std::uint64_t counter_ = 0;
    std::vector<GitHubFault> faults_;
    std::vector<GitHubRecordedRequest> requests_;
};

} // namespace qf::fakes
