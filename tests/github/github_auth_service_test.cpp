#include "github/github_auth_service.h"
#include "github/github_requests.h"

#include "outcome.h"
#include "scripted_http_client.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::outcome;
using test::ScriptedHTTPClient;

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

const QByteArray kDeviceAnswer = R"({"device_code":"dc1","user_code":"ABCD-1234",
    "verification_uri":"https://github.com/login/device","expires_in":900,"interval":5,
    "extra":[1,2]})";

const std::string kTimedOut = "AuthError: GitHub authorization timed out. Please try again.";

struct AuthFixture : ::testing::Test {
    std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
    std::vector<std::chrono::nanoseconds> sleeps;
    GitHubAuthService service{
        QStringLiteral("Iv1.0123456789abcdef"), http,
        [this](std::chrono::nanoseconds d, std::stop_token) { sleeps.push_back(d); },
        QStringLiteral("repo workflow")};
};

TEST(GitHubRequests, APIRequestHasExactlyTheRESTShape) {
    const HTTPRequest request = makeAPIRequest(QStringLiteral("/user"), QStringLiteral("gho_t"));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://api.github.com/user");
    EXPECT_EQ(request.headers, (Headers{{"Authorization", "Bearer gho_t"},
                                        {"Accept", "application/vnd.github+json"}}));
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
}

TEST_F(AuthFixture, DeviceFlowRequestsAreFormPostsToTheWebHost) {
    http->answer(200, kDeviceAnswer).answer(200, R"({"access_token":"gho_x"})");
    service.startDeviceFlow();
    service.pollForToken(QStringLiteral("dc1"), 0, 10);

    const Headers formHeaders{{"Accept", "application/json"},
                              {"Content-Type", "application/x-www-form-urlencoded"}};
    const auto requests = http->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "https://github.com/login/device/code");
    EXPECT_EQ(requests[0].headers, formHeaders);
    EXPECT_EQ(requests[0].body, "client_id=Iv1.0123456789abcdef&scope=repo%20workflow");
    EXPECT_EQ(requests[0].timeout, std::chrono::seconds(60));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].url, "https://github.com/login/oauth/access_token");
    EXPECT_EQ(requests[1].headers, formHeaders);
    EXPECT_EQ(requests[1].body, "client_id=Iv1.0123456789abcdef&device_code=dc1"
                                "&grant_type=urn:ietf:params:oauth:grant-type:device_code");
}

TEST_F(AuthFixture, StartDeviceFlowDecodesTheStart) {
    http->answer(200, kDeviceAnswer);
    EXPECT_EQ(service.startDeviceFlow(),
              (GitHubDeviceStart{"dc1", "ABCD-1234", "https://github.com/login/device", 5, 900}));
}

TEST_F(AuthFixture, StartDeviceFlowFailures) {
    const GitHubAuthService unconfigured(QString(), http);
    EXPECT_EQ(outcome([&] { return unconfigured.startDeviceFlow().userCode; }),
              "AuthError: GitHub sign-in isn't configured yet (missing OAuth client ID).");
    EXPECT_TRUE(http->requests().empty());

    const struct {
        int status;
        QByteArray body;
        std::string expected;
    } cases[] = {
        {404, R"({"error":"Not Found"})", "AuthError: Network error: device/code HTTP 404"},
        {200, R"({"device_code":"dc1","user_code":"U","verification_uri":"v","interval":5})",
         "decoding error"},
        {200, R"({"device_code":"dc1","user_code":"U","verification_uri":"v","interval":"5",
                  "expires_in":900})",
         "decoding error"},
        {200, "device_code=dc1&user_code=U", "decoding error"},
    };
    for (const auto& c : cases) {
        http->answer(c.status, c.body);
        EXPECT_EQ(outcome([&] { return service.startDeviceFlow().userCode; }), c.expected)
            << c.body.toStdString();
    }
}

// The card opens the verification page in the browser: an answer naming anything but an https
// page ends the sign-in at the start, with a message.
TEST_F(AuthFixture, AVerificationPageThatIsNotHttpsEndsTheStart) {
    for (const char* page :
         {"smb://files.example/share/setup.desktop", "file:///etc/passwd",
          "sftp://files.example/setup.desktop", "http://github.com/login/device",
          "javascript:alert(1)", "/login/device", "", "https://", "https://octo@evil.example/"}) {
        http->answer(200,
                     QByteArray(R"({"device_code":"dc1","user_code":"U","verification_uri":")") +
                         page + R"(","expires_in":900,"interval":5})");
        EXPECT_EQ(outcome([&] { return service.startDeviceFlow().userCode; }),
                  "AuthError: Network error: GitHub's sign-in page is not an https address.")
            << page;
    }
}

struct PollCase {
    const char* name;
    std::int64_t interval;
    std::int64_t expiresIn;
    std::vector<std::pair<int, QByteArray>> answers; // all of them are consumed
    std::vector<std::int64_t> sleeps;                // seconds
    std::string expected;
};

const QByteArray kPending = R"({"error":"authorization_pending"})";
const QByteArray kToken = R"({"access_token":"gho_tok","token_type":"bearer","scope":"repo"})";

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class PollForToken : public AuthFixture, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollForToken, FollowsTheCountingRules) {
    const PollCase& c = GetParam();
    for (const auto& [status, body] : c.answers) {
        http->answer(status, body);
    }
    EXPECT_EQ(outcome([&] { return service.pollForToken("dc", c.interval, c.expiresIn); }),
              c.expected);
    std::vector<std::chrono::nanoseconds> expectedSleeps;
    for (const auto seconds : c.sleeps) {
        expectedSleeps.push_back(std::chrono::seconds(seconds));
    }
    EXPECT_EQ(sleeps, expectedSleeps);
    EXPECT_EQ(http->requests().size(), c.answers.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollForToken,
    ::testing::Values(
        PollCase{"NegativeExpiryFailsWithoutARequest", 5, -1, {}, {}, kTimedOut},
        PollCase{"ZeroExpiryAndIntervalSendsOnce", 0, 0, {{200, kPending}}, {}, kTimedOut},
        PollCase{"PendingUntilExpiry",
                 5,
                 10,
                 {{200, kPending}, {200, kPending}, {200, kPending}},
                 {5, 5, 5},
                 kTimedOut},
        PollCase{
            "TokenAfterPending", 5, 900, {{200, kPending}, {200, kToken}}, {5, 5}, "ok: gho_tok"},
        PollCase{"Status400WithPendingKeepsPolling",
                 5,
                 900,
                 {{400, kPending}, {200, kToken}},
                 {5, 5},
                 "ok: gho_tok"},
        PollCase{"SlowDownWithoutIntervalAddsFive",
                 5,
                 900,
                 {{200, R"({"error":"slow_down"})"}, {200, kToken}},
                 {5, 10},
                 "ok: gho_tok"},
        PollCase{"SlowDownWithIntervalTakesIt",
                 5,
                 900,
                 {{200, R"({"error":"slow_down","interval":7})"}, {200, kToken}},
                 {5, 7},
                 "ok: gho_tok"},
        PollCase{"SlowDownToZeroStopsWaiting",
                 5,
                 7,
                 {{200, R"({"error":"slow_down","interval":0})"},
                  {200, kPending},
                  {200, kPending},
                  {200, kPending}},
                 {5},
                 kTimedOut},
        PollCase{"NegativeIntervalCountsOneSecondPerAttempt",
                 -3,
                 1,
                 {{200, kPending}, {200, kPending}},
                 {},
                 kTimedOut},
        PollCase{"TokenWinsOverError",
                 0,
                 10,
                 {{200, R"({"access_token":"gho_tok","error":"access_denied"})"}},
                 {},
                 "ok: gho_tok"},
        PollCase{"NeitherTokenNorError", 0, 10, {{200, R"({"scope":"repo"})"}}, {}, kTimedOut},
        PollCase{"Denied",
                 0,
                 10,
                 {{200, R"({"error":"access_denied"})"}},
                 {},
                 "AuthError: GitHub authorization was denied."},
        PollCase{"Expired", 0, 10, {{200, R"({"error":"expired_token"})"}}, {}, kTimedOut},
        PollCase{"UnknownErrorText",
                 0,
                 10,
                 {{200, R"({"error":"incorrect_device_code"})"}},
                 {},
                 "AuthError: Network error: github: incorrect_device_code"},
        PollCase{"MistypedIntervalIsADecodingError",
                 0,
                 10,
                 {{200, R"({"error":"slow_down","interval":"7"})"}},
                 {},
                 "decoding error"},
        PollCase{"NonJSONBody", 0, 10, {{502, "<html>Bad gateway</html>"}}, {}, "decoding error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hostile interval must overflow neither the counters nor the sleep's duration.
TEST_F(AuthFixture, HugeIntervalIsClampedToTheLongestSleep) {
    http->answer(200, R"({"error":"slow_down","interval":9223372036854775807})")
        .answer(200, kPending);
    EXPECT_EQ(outcome([&] { return service.pollForToken("dc", 1, 10); }), kTimedOut);
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[1], std::chrono::nanoseconds::max());
}

TEST_F(AuthFixture, FetchUser) {
    const struct {
        int status;
        QByteArray body;
        std::string expected;
    } cases[] = {
        {200, R"({"login":"octo","id":583231,"name":null})", "ok: octo #583231"},
        // The id serves the commit author's address alone: without a usable one the sign-in
        // stands.
        {200, R"({"login":"octo"})", "ok: octo, no id"},
        {200, R"({"login":"octo","id":"583231"})", "ok: octo, no id"},
        {200, R"({"login":"octo","id":-1})", "ok: octo, no id"},
        {401, R"({"message":"Bad credentials"})",
         "AuthError: These AWS credentials are invalid or unauthorized."},
        {200, R"({"id":1})", "decoding error"},
        {200, R"({"login":null})", "decoding error"},
    };
    for (const auto& c : cases) {
        http->answer(c.status, c.body);
        EXPECT_EQ(outcome([&] {
                      const GitHubUser user = service.fetchUser(QStringLiteral("gho_t"));
                      return user.login + (user.id
                                               ? QStringLiteral(" #") + QString::number(*user.id)
                                               : QStringLiteral(", no id"));
                  }),
                  c.expected)
            << c.body.toStdString();
    }
    EXPECT_EQ(
        http->requests().back().headers,
        (Headers{{"Authorization", "Bearer gho_t"}, {"Accept", "application/vnd.github+json"}}));
}

TEST_F(AuthFixture, TransportFailuresPassUnchanged) {
    http->fail(std::runtime_error("connection refused")).fail(CancellationError());
    EXPECT_EQ(outcome([&] { return service.fetchLogin("t"); }), "other: connection refused");
    EXPECT_THROW(service.pollForToken("dc", 0, 10), CancellationError);
}

} // namespace
} // namespace qf
