#pragma once

// A stateful fake of the five AWS services this system calls (STS, Organizations, IAM, IAM
// Identity Center OIDC and portal), as request -> answer logic without sockets. FakeAWSServer
// puts it behind HTTPS; tests seed, steer and inspect it through this class. Thread-safe.
//
// Requests are routed by Host (sts.REGION.amazonaws.com, iam.amazonaws.com,
// organizations.us-east-1.amazonaws.com, oidc.REGION.amazonaws.com,
// portal.sso.REGION.amazonaws.com). A request to an address without a service name (an
// endpoint override such as https://127.0.0.1:PORT) is routed by what it carries: the
// X-Amz-Target, the API version, the path. Signed requests must carry a valid SigV4 signature
// made with a key the fake knows; refusals use AWS's own codes and texts.

#include "fakes/aws/fake_aws_http.h"
#include "fakes/aws/fake_aws_state.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qf::fakes {

// One request as the fake understood it, with the answer it gave.
struct RecordedRequest {
    QString host;
    QString service;   // sts, iam, organizations, sso-oidc, sso
    QString operation; // AWS's operation name; empty when it could not be told
    QString accessKeyId;
    FakeHTTPRequest request;
    // The operation's parameters as decoded from the wire: query protocol: every form field
    // ("Action", "Version", "RoleName", "ClientIDList.member.1", ...); JSON 1.1: the body's
    // members plus "X-Amz-Target"; REST-JSON: the body's members, the query parameters and the
    // headers that carry members (x-amz-sso_bearer_token), each under its wire name.
    QJsonObject parameters;
    int status = 0;
    QString errorCode; // empty on success
    QDateTime time;
};

// A failure injected into the next calls of one operation.
struct FakeFault {
    enum class Kind { error, throttling, serverError, dropConnection, dropAnswer, delay, rewrite };
    Kind kind = Kind::error;
    QString code;
    QString message;
    std::optional<int> status;
    std::chrono::milliseconds wait{0};
    std::function<void(FakeHTTPResponse&)> rewriteAnswer;

    // The service's own error shape for this code; message and status default to AWS's.
    static FakeFault error(QString code, QString message = {}, std::optional<int> status = {});
    // The service's throttling error (Throttling, TooManyRequestsException, ...).
    static FakeFault throttling();
    static FakeFault serverError(int status = 500);
    static FakeFault dropConnection();
    // Carry the request out, then close the connection without answering: the caller cannot
    // tell whether it happened.
    static FakeFault dropAnswer();
    // Answer normally, after a pause.
    static FakeFault delay(std::chrono::milliseconds wait);
    // Answer normally, then let the function edit the answer (for answers AWS might give but
    // this fake never would, such as a member left out).
    static FakeFault rewrite(std::function<void(FakeHTTPResponse&)> edit);
};

struct FakeKeys {
    QString accessKeyId;
    QString secretAccessKey;
    std::optional<QString> sessionToken;
};

class FakeAWS {
public:
    FakeAWS();
    explicit FakeAWS(FakeAWSState seed);

    FakeHTTPResponse handle(const FakeHTTPRequest& request);

    // --- seeding and inspection
    // A new account outside any organization; the id is random unless given.
    QString addAccount(const QString& name, const QString& email,
                       std::optional<QString> id = std::nullopt);
    // An organization (all features) managed by this account; gives its id.
    QString createOrganization(const QString& managementAccountId);
    // Puts an account into an organization, as an invited member.
    void joinOrganization(const QString& accountId, const QString& organizationId);
    FakeKeys addRootKey(const QString& accountId);
    FakeKeys addUserKey(const QString& accountId, const QString& userName);
    void addSSOInstance(FakeSSOInstance instance);
    void setCreateAccountPlan(CreateAccountPlan plan); // for every account name without its own
    void setCreateAccountPlan(const QString& accountName, CreateAccountPlan plan);
    // Any other change of the state, under the lock.
    void modify(const std::function<void(FakeAWSState&)>& change);
    FakeAWSState state() const;

    // --- IAM Identity Center device authorizations, by user code (or device code)
    std::vector<FakeDeviceAuthorization> deviceAuthorizations() const;
    // The following throw std::invalid_argument for an unknown code.
    void approveDeviceAuthorization(const QString& userCode,
                                    const QString& userName = QStringLiteral("fern-user"));
    void denyDeviceAuthorization(const QString& userCode);
    void expireDeviceAuthorization(const QString& userCode);
    // The next `times` token requests for it are answered with slow_down.
    void slowDownDeviceAuthorization(const QString& userCode, int times = 1);

    // --- failure injection, per operation name (GetCallerIdentity, CreateAccount, ...)
    // The next `times` calls of the operation fail so; a negative count: every call. With
    // `skip`, that many calls are answered normally first (to fail the second call of a run).
    void inject(const QString& operation, FakeFault fault, int times = 1, int skip = 0);
    void clearFaults();

    // --- recorded requests, oldest first
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const QString& operation) const;
    void clearRequests();

    // The fake's clock (signature dates, expiry, timestamps, the Date of every answer); the
    // system clock by default.
    void setClock(std::function<QDateTime()> now);

    // The answer to a control request (paths under /_fake/), for the fake's program.
    FakeHTTPResponse control(const FakeHTTPRequest& request);

    // Host names this fake answers for: what its certificate must name.
    static QStringList certificateHostNames();

private:
    struct PendingFault {
        FakeFault fault;
        int remaining;
        int skip;
    };

    FakeHTTPResponse handleLocked(const FakeHTTPRequest& request, RecordedRequest& record);
    QDateTime now() const;

    mutable std::mutex mutex_;
    FakeAWSState state_;
    std::map<QString, std::deque<PendingFault>> faults_;
    std::vector<RecordedRequest> requests_;
    std::function<QDateTime()> clock_;
};

} // namespace qf::fakes
