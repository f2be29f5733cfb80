/*
 * Checks the retry layer through real clients over a fake transport: which failures are retried,
 * how many attempts a call makes, and which backoff waits it asks for. Calls that create something
 * must be resent only when the failure shows the request never acted. Answers are queued on the
 * transport in order, and each test reads back the requests the transport recorded. Several tests
 * replace the retry sleep so the waits are recorded instead of waited out. The last test checks
 * the growth and cap of backoffDelay directly.
 */
#include "awsapi/iam_client.h"
#include "awsapi/organizations_client.h"
#include "awsapi/retry.h"
#include "awsapi/sso_oidc_client.h"
#include "fake_transport.h"
#include "http/transport_error.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <thread>

namespace qf::awsapi {
namespace {

using namespace std::chrono_literals;
using testing::CountingResolver;
using testing::FakeTransport;
using testing::testCredentials;
using testing::testOptions;

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// One failing answer of the transport, queued before a success.
struct Failure {
    int status = 0; // 0: the transport itself fails with curlCode
    Headers headers;
    QByteArray body;
    // Read only when status is 0; an HTTP answer ignores it.
    int curlCode = 0;
};

// One parameter row. The label names the test instance, and retried says whether the client must
// send the request again after this failure.
struct RetryCase {
    const char* label;
    Failure failure;
    bool retried;
};
// Lets GoogleTest print a row by its label instead of dumping the struct's bytes.
void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.label;
}

// Queues one answer. A status of 0 queues a callback that throws TransportError with the curl
// code; any other status queues a plain HTTP answer with its headers and body.
void queue(FakeTransport& transport, const Failure& failure) {
    if (failure.status == 0) {
        transport.reply(
            [code = failure.curlCode](const HTTPRequest&, std::stop_token) -> HTTPAnswer {
                throw TransportError(code, QStringLiteral("transport failure"));
            });
    } else {
        transport.reply(failure.status, failure.body, failure.headers);
    }
}

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

// Three identical failures are queued. A retried case uses all three (attempts 1 to 3) and still
// fails, while a case that is not retried stops after the first.
TEST_P(RetryTest, RetriesOnlyTransientFailuresAtMostThreeTimes) {
    const RetryCase& c = GetParam();
    auto transport = std::make_shared<FakeTransport>();
    for (int i = 0; i < 3; ++i) {
        queue(*transport, c.failure);
    }
    // The replaced sleep records each backoff wait without waiting, so the test finishes at once
    // and can compare the waits afterwards.
    std::vector<std::chrono::nanoseconds> waits;
    ClientOptions options = testOptions(transport);
    options.retry.sleep = [&](std::chrono::nanoseconds wait, std::stop_token) {
        waits.push_back(wait);
    };
    auto resolver = std::make_shared<CountingResolver>(testCredentials());
    const OrganizationsClient client(QStringLiteral("us-east-1"), resolver, options);

    // Every case ends in an error: either the first failure is thrown, or the failure of the third
    // and last attempt is.
    EXPECT_ANY_THROW(client.describeOrganization());
    const std::size_t attempts = c.retried ? 3 : 1;
    EXPECT_EQ(transport->requests().size(), attempts);
    // Full jitter: a random share (0.5 here) of 1 s, then of 2 s.
    const std::vector<std::chrono::nanoseconds> expectedWaits =
        c.retried ? std::vector<std::chrono::nanoseconds>{500ms, 1000ms}
                  : std::vector<std::chrono::nanoseconds>{};
    // Three attempts need only two waits, since no wait follows the last attempt; a case that is
    // not retried asks for none.
    EXPECT_EQ(waits, expectedWaits);
    // The resolver is asked once for the whole call, not once per attempt, even when three
    // requests are signed.
    EXPECT_EQ(resolver->calls, 1) << "credentials are resolved once per call";
}

// Content type of a JSON 1.1 answer, sent with the rows that carry their error code in a JSON
// __type field.
const Headers kJson = {{"Content-Type", "application/x-amz-json-1.1"}};

// One instance per row, named by its label. Transport errors, 5xx statuses and throttling (as a
// JSON code, as a query-XML code, or as status 429) are expected to be retried. Certificate
// failures, oversized answers, client errors, a quota error and an unparsable 200 are not.
INSTANTIATE_TEST_SUITE_P(
    Failures, RetryTest,
    ::testing::Values(
        RetryCase{"ConnectionRefused", {0, {}, {}, CURLE_COULDNT_CONNECT}, true},
        RetryCase{"ConnectionReset", {0, {}, {}, CURLE_RECV_ERROR}, true},
        RetryCase{"TimedOut", {0, {}, {}, CURLE_OPERATION_TIMEDOUT}, true},
        RetryCase{"UntrustedCertificate", {0, {}, {}, CURLE_PEER_FAILED_VERIFICATION}, false},
        RetryCase{"AnswerTooLarge", {0, {}, {}, CURLE_FILESIZE_EXCEEDED}, false},
        RetryCase{"InternalError", {500, {}, R"({"__type":"ServiceException"})"}, true},
        RetryCase{"BadGatewayHtml", {502, {}, "<html>Bad Gateway</html>"}, true},
        RetryCase{"Unavailable", {503, {}, {}}, true},
        RetryCase{"Throttled", {400, kJson, R"({"__type":"TooManyRequestsException"})"}, true},
        RetryCase{"QueryThrottling",
                  {400,
                   {},
                   "<ErrorResponse><Error><Code>Throttling</Code>"
                   "</Error></ErrorResponse>"},
                  true},
        RetryCase{"TooManyRequestsStatus", {429, {}, {}}, true},
        RetryCase{"AccessDenied", {403, kJson, R"({"__type":"AccessDeniedException"})"}, false},
        RetryCase{
            "NotInUse", {400, kJson, R"({"__type":"AWSOrganizationsNotInUseException"})"}, false},
        RetryCase{"NotFound", {404, {}, {}}, false},
        RetryCase{"IAMQuota",
                  {409,
                   {},
                   "<ErrorResponse><Error><Code>LimitExceeded</Code>"
                   "</Error></ErrorResponse>"},
                  false},
        RetryCase{"MalformedSuccess", {200, {}, "{"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Calls that create something: AWS may have acted on a request whose answer was lost.

struct CreatingCall {
    const char* label;
    const char* success; // the answer after a retry
    // Builds a fresh client from the given options and makes the call; a failure comes out as an
    // exception.
    std::function<void(const ClientOptions&)> call;
};

// Builds a client in us-east-1 with a resolver of its own, so every call starts with unused test
// credentials.
template <typename Client>
Client make(const ClientOptions& options) {
    return Client(QStringLiteral("us-east-1"),
                  std::make_shared<CountingResolver>(testCredentials()), options);
}

// One row per creating operation. Each success body is the smallest answer its protocol parses:
// JSON for Organizations, query XML for IAM.
const CreatingCall kCreatingCalls[] = {
    {"CreateAccount", "{}",
     [](const ClientOptions& o) {
         make<OrganizationsClient>(o).createAccount({"a@example.com", "shop-dev"});
     }},
    {"CreateOrganization", "{}",
     [](const ClientOptions& o) { make<OrganizationsClient>(o).createOrganization({"ALL"}); }},
    {"CreateRole", "<CreateRoleResponse><CreateRoleResult/></CreateRoleResponse>",
     [](const ClientOptions& o) {
         make<IAMClient>(o).createRole({"AppDeployRoleDev", "{}"});
     }},
    {"CreateOpenIDConnectProvider",
     "<CreateOpenIDConnectProviderResponse><CreateOpenIDConnectProviderResult/>"
     "</CreateOpenIDConnectProviderResponse>",
     [](const ClientOptions& o) {
         make<IAMClient>(o).createOpenIDConnectProvider(
             {"https://token.actions.githubusercontent.com", {"sts.amazonaws.com"}, {"ab"}});
     }},
};

const RetryCase kCreatingFailures[] = {
    // The request never left: safe to send.
    {"NameNotResolved", {0, {}, {}, CURLE_COULDNT_RESOLVE_HOST}, true},
    {"ConnectionRefused", {0, {}, {}, CURLE_COULDNT_CONNECT}, true},
    {"TlsHandshakeFailed", {0, {}, {}, CURLE_SSL_CONNECT_ERROR}, true},
    {"Throttled", {400, {{"x-amzn-ErrorType", "ThrottlingException"}}, "{}"}, true},
    // The request may have reached AWS.
    {"TimedOut", {0, {}, {}, CURLE_OPERATION_TIMEDOUT}, false},
    {"ConnectionLostAfterSending", {0, {}, {}, CURLE_RECV_ERROR}, false},
    {"NothingAnswered", {0, {}, {}, CURLE_GOT_NOTHING}, false},
    {"SendFailed", {0, {}, {}, CURLE_SEND_ERROR}, false},
    {"InternalError", {500, {}, {}}, false},
    {"Unavailable", {503, {}, {}}, false},
    {"TimeoutAnswer", {400, {{"x-amzn-ErrorType", "RequestTimeoutException"}}, "{}"}, false},
};

// Lets GoogleTest print a creating call by its label.
void PrintTo(const CreatingCall& call, std::ostream* os) {
    *os << call.label;
}

class CreatingCallRetryTest : public ::testing::TestWithParam<std::tuple<CreatingCall, RetryCase>> {
};

// Each call gets one failure and then a success. A retried case must succeed on the second
// request; a case that is not retried must throw and leave the success unused.
TEST_P(CreatingCallRetryTest, RetriedOnlyWhenAWSSurelyDidNotAct) {
    const auto& [call, failure] = GetParam();
    auto transport = std::make_shared<FakeTransport>();
    queue(*transport, failure.failure);
    // Queued second, so only a retry can reach it.
    transport->reply(200, call.success);

    if (failure.retried) {
        EXPECT_NO_THROW(call.call(testOptions(transport)));
    } else {
        EXPECT_ANY_THROW(call.call(testOptions(transport)));
    }
    const auto requests = transport->requests();
    // Exactly one resend for a retried case, and none otherwise.
    EXPECT_EQ(requests.size(), failure.retried ? 2u : 1u);
    // Every attempt of a creating call must ask for a fresh connection and must not follow
    // redirects.
    for (const HTTPRequest& request : requests) {
        EXPECT_TRUE(request.freshConnection) << "a reused connection may be resent by curl";
        EXPECT_FALSE(request.followRedirects);
    }
}

// Crosses every creating call with every failure, so each test is named Call_Failure, for example
// CreateRole_TimedOut.
INSTANTIATE_TEST_SUITE_P(Creating, CreatingCallRetryTest,
                         ::testing::Combine(::testing::ValuesIn(kCreatingCalls),
                                            ::testing::ValuesIn(kCreatingFailures)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// Two server errors and then a success: the call must return the third answer's data after three
// requests.
TEST(RetrySuccessTest, SucceedsAfterTransientFailuresAndSignsEachAttemptAnew) {
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(503, {});
    transport->reply(500, {});
    transport->reply(200, R"({"Organization":{"MasterAccountId":"111111111111"}})");
    ClientOptions options = testOptions(transport);
    int tick = 0;
    // Each read of the clock returns one second later than the read before, so attempts signed at
    // different reads carry different X-Amz-Date values.
    options.clock = [&] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0, tick++), Qt::UTC); };
    const OrganizationsClient client(QStringLiteral("us-east-1"),
                                     std::make_shared<CountingResolver>(testCredentials()),
                                     options);

    EXPECT_EQ(client.describeOrganization().organization->masterAccountId,
              QStringLiteral("111111111111"));
    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 3u);
    // Reads X-Amz-Date back through HTTPResponse's header lookup by wrapping the request's headers
    // in a 200 response.
    const auto date = [](const HTTPRequest& request) {
        return HTTPResponse{200, request.headers}.header("X-Amz-Date");
    };
    // The first and third attempts must carry different dates, which shows each attempt was signed
    // again from a new clock reading.
    EXPECT_NE(date(requests[0]), date(requests[2]));
    for (const HTTPRequest& request : requests) {
        EXPECT_EQ(std::count_if(request.headers.begin(), request.headers.end(),
                                [](const auto& h) { return h.first == "Authorization"; }),
                  1)
            << "a retried request is signed from the original, not signed twice";
        EXPECT_FALSE(request.followRedirects) << "signed headers must reach no other host";
        // A call that creates nothing keeps reused connections, unlike the creating calls above.
        EXPECT_FALSE(request.freshConnection);
    }
}

// The device flow handles these answers itself; a hidden retry would swallow its signal.
TEST(RetrySuccessTest, DeviceFlowSignalsAreNotRetried) {
    // Both codes come back as HTTP 400 with the code in x-amzn-ErrorType. Each must reach the
    // caller as the code of an AWSServiceError after exactly one request.
    for (const char* code : {"AuthorizationPendingException", "SlowDownException"}) {
        auto transport = std::make_shared<FakeTransport>();
        transport->reply(400, R"({"error":"x"})", {{"x-amzn-ErrorType", code}});
        try {
            SSOOIDCClient(QStringLiteral("us-east-1"), testOptions(transport))
                .createToken({"c", "s", "urn:ietf:params:oauth:grant-type:device_code", "d"});
            FAIL() << "no error";
        } catch (const AWSServiceError& error) {
            EXPECT_EQ(error.code(), QLatin1String(code));
        }
        EXPECT_EQ(transport->requests().size(), 1u) << code;
    }
}

// The sleep hook raises the stop itself, so the stop arrives exactly during the first backoff. The
// call must then throw CancellationError without sending the queued success.
TEST(RetryStopTest, StopDuringBackoffEndsTheCallAtOnce) {
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(503, {});
    transport->reply(200, "{}");
    std::stop_source stop;
    ClientOptions options = testOptions(transport);
    options.retry.sleep = [&](std::chrono::nanoseconds, std::stop_token token) {
        stop.request_stop();
        EXPECT_TRUE(token.stop_requested()) << "the wait sees the caller's stop token";
    };
    const OrganizationsClient client(QStringLiteral("us-east-1"),
                                     std::make_shared<CountingResolver>(testCredentials()),
                                     options);
    EXPECT_THROW(client.describeOrganization(stop.get_token()), CancellationError);
    EXPECT_EQ(transport->requests().size(), 1u);
}

// A CancellationError thrown by the transport must propagate unchanged, without a second attempt.
TEST(RetryStopTest, CancelledTransferIsNotRetried) {
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(
        [](const HTTPRequest&, std::stop_token) -> HTTPAnswer { throw CancellationError(); });
    const OrganizationsClient client(QStringLiteral("us-east-1"),
                                     std::make_shared<CountingResolver>(testCredentials()),
                                     testOptions(transport));
    EXPECT_THROW(client.describeOrganization(), CancellationError);
    EXPECT_EQ(transport->requests().size(), 1u);
}

TEST(RetryStopTest, RealSleepWakesForStop) {
    // With the default sleep, a stop request ends a long backoff without waiting it out.
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(503, {});
    ClientOptions options = testOptions(transport);
    // nullptr selects the default sleep, the one under test here.
    options.retry.sleep = nullptr;
    // With an hour for both the base and the cap, and random fixed at 1.0, the first backoff is a
    // full hour. The test therefore ends in time only if the stop wakes the sleep.
    options.retry.baseDelay = std::chrono::hours(1);
    options.retry.maxBackoff = std::chrono::hours(1);
    options.retry.random = [] { return 1.0; };
    std::stop_source stop;
    // Waits until the first request has been recorded, then requests a stop while the client is in
    // its backoff or about to enter it; the jthread joins when the test ends.
    std::jthread stopper([&] {
        while (transport->requests().empty()) {
            std::this_thread::yield();
        }
        stop.request_stop();
    });
    const OrganizationsClient client(QStringLiteral("us-east-1"),
                                     std::make_shared<CountingResolver>(testCredentials()),
                                     options);
    EXPECT_THROW(client.describeOrganization(stop.get_token()), CancellationError);
}

// With random at 1.0, the delay doubles from 1 s with each attempt, reaching 16 s at attempt 5.
// From attempt 6 the 20 s cap applies (32 s would exceed it), even at attempt 60. random then
// scales the capped value: 0.0 gives zero, and 0.25 of attempt 3's 4 s gives 1 s.
TEST(BackoffTest, GrowsExponentiallyUpToTheCap) {
    RetryPolicy policy;
    policy.random = [] { return 1.0; };
    EXPECT_EQ(backoffDelay(policy, 1), 1s);
    EXPECT_EQ(backoffDelay(policy, 2), 2s);
    EXPECT_EQ(backoffDelay(policy, 5), 16s);
    EXPECT_EQ(backoffDelay(policy, 6), 20s);
    EXPECT_EQ(backoffDelay(policy, 60), 20s);
    policy.random = [] { return 0.0; };
    EXPECT_EQ(backoffDelay(policy, 3), 0s);
    policy.random = [] { return 0.25; };
    EXPECT_EQ(backoffDelay(policy, 3), 1s);
}

} // namespace
} // namespace qf::awsapi
