#include "aws/auth_error.h"
#include "aws/sso_device_flow.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <variant>

namespace qf {
namespace {

using namespace std::chrono_literals;

// One answer to createToken: a token, a poll signal, or another failure.
struct Failure {
    QString text;
};
using TokenAnswer = std::variant<QString, SSOPollSignal::Kind, Failure>;

// Answers from a script and records what the flow asked; once the script is used up every
// token request is pending.
class ScriptedSSOClient final : public SSOFlowClient {
public:
    SSODeviceAuthorization authorization{QStringLiteral("device-code"), QStringLiteral("ABCD-EFGH"),
                                         QStringLiteral("https://device.sso.example/?code=ABCD"), 5,
                                         600};
    mutable std::deque<TokenAnswer> tokenAnswers;
    mutable int tokenRequests = 0;
    mutable std::vector<QString> roleRequests;

    SSOClientRegistration registerClient(const QString& region, std::stop_token) const override {
        EXPECT_EQ(region, u"eu-central-1");
        return {QStringLiteral("client-id"), QStringLiteral("client-secret")};
    }
    SSODeviceAuthorization startDeviceAuthorization(const QString& clientId,
                                                    const QString& clientSecret,
                                                    const QString& startURL, const QString&,
                                                    std::stop_token) const override {
        EXPECT_EQ(clientId, u"client-id");
        EXPECT_EQ(clientSecret, u"client-secret");
        EXPECT_EQ(startURL, u"https://corp.awsapps.com/start");
        return authorization;
    }
    SSOAccessToken createToken(const QString&, const QString&, const QString& deviceCode,
                               const QString&, std::stop_token) const override {
        EXPECT_EQ(deviceCode, u"device-code");
        ++tokenRequests;
        if (tokenAnswers.empty()) {
            throw SSOPollSignal::pending();
        }
        const TokenAnswer answer = tokenAnswers.front();
        tokenAnswers.pop_front();
        if (const auto* token = std::get_if<QString>(&answer)) {
            return {*token, 28800};
        }
        if (const auto* failure = std::get_if<Failure>(&answer)) {
            throw std::runtime_error(failure->text.toStdString());
        }
        throw std::get<SSOPollSignal::Kind>(answer) == SSOPollSignal::Kind::pending
            ? SSOPollSignal::pending()
            : SSOPollSignal::slowDown();
    }
    SSORoleCredentials getRoleCredentials(const QString& accessToken, const QString& accountId,
                                          const QString& roleName, const QString&,
                                          std::stop_token) const override {
        roleRequests.push_back(accessToken + u' ' + accountId + u' ' + roleName);
        return {QStringLiteral("ASIA"), QStringLiteral("secret"), QStringLiteral("session")};
    }
};

struct FlowRun {
    std::vector<std::chrono::nanoseconds> sleeps;
    std::vector<QUrl> opened;
};

SSORoleCredentials authorize(const std::shared_ptr<ScriptedSSOClient>& client, FlowRun& run) {
    const SSODeviceFlow flow(client, [&run](std::chrono::nanoseconds duration, std::stop_token) {
        run.sleeps.push_back(duration);
    });
    return flow.authorize(QStringLiteral("https://corp.awsapps.com/start"),
                          QStringLiteral("eu-central-1"), QStringLiteral("111122223333"),
                          QStringLiteral("Admin"),
                          [&run](const QUrl& url) { run.opened.push_back(url); });
}

constexpr auto pending = SSOPollSignal::Kind::pending;
constexpr auto slowDown = SSOPollSignal::Kind::slowDown;

TEST(SSODeviceFlowTest, PollsByIntervalsAndCountsTheLifetimeInIntervals) {
    struct Case {
        const char* name;
        qint64 interval;
        qint64 expiresIn;
        std::vector<TokenAnswer> answers;
        std::vector<std::chrono::seconds> sleeps;
        int tokenRequests;
        std::optional<AuthError> error; // otherwise the role credentials
    };
    const QString token = QStringLiteral("token");
    const std::vector<Case> cases = {
        {"token at once", 5, 600, {token}, {}, 1, {}},
        {"always pending", 5, 10, {}, {5s, 5s, 5s}, 3, AuthError::ssoTimedOut()},
        {"interval 0 polls every second", 0, 3, {pending, pending, token}, {1s, 1s}, 3, {}},
        {"lifetime 0", 0, 0, {}, {1s}, 1, AuthError::ssoTimedOut()},
        {"negative lifetime", 5, -1, {}, {}, 0, AuthError::ssoTimedOut()},
        {"slow-down stays", 5, 600, {slowDown, pending, token}, {10s, 10s}, 3, {}},
        {"slow-down twice", 5, 600, {slowDown, slowDown, token}, {10s, 15s}, 3, {}},
        {"slow-down counts towards the lifetime",
         5,
         20,
         {slowDown, pending},
         {10s, 10s, 10s},
         3,
         AuthError::ssoTimedOut()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = std::make_shared<ScriptedSSOClient>();
        client->authorization.interval = c.interval;
        client->authorization.expiresIn = c.expiresIn;
        client->tokenAnswers.assign(c.answers.begin(), c.answers.end());
        FlowRun run;
        try {
            const SSORoleCredentials credentials = authorize(client, run);
            EXPECT_FALSE(c.error);
            EXPECT_EQ(credentials, (SSORoleCredentials{"ASIA", "secret", "session"}));
            EXPECT_EQ(client->roleRequests, std::vector<QString>{"token 111122223333 Admin"});
        } catch (const AuthError& error) {
            EXPECT_EQ(std::optional(error), c.error) << error.what();
            EXPECT_TRUE(client->roleRequests.empty());
        }
        EXPECT_EQ(run.sleeps,
                  std::vector<std::chrono::nanoseconds>(c.sleeps.begin(), c.sleeps.end()));
        EXPECT_EQ(client->tokenRequests, c.tokenRequests);
        EXPECT_EQ(run.opened, std::vector<QUrl>{QUrl("https://device.sso.example/?code=ABCD")});
    }
}

TEST(SSODeviceFlowTest, OtherTokenFailuresEndTheFlowUnchanged) {
    auto client = std::make_shared<ScriptedSSOClient>();
    client->tokenAnswers = {pending, Failure{"AccessDeniedException"}};
    FlowRun run;
    EXPECT_THROW(
        {
            try {
                authorize(client, run);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "AccessDeniedException");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::nanoseconds>{5s});
    EXPECT_TRUE(client->roleRequests.empty());
}

// The address comes from the network: only an https page reaches the browser, and without one
// the sign-in ends at once, before any polling.
TEST(SSODeviceFlowTest, OpensOnlyAnHttpsVerificationPage) {
    const std::pair<const char*, bool> cases[] = {
        {"https://device.sso.us-east-1.amazonaws.com/?user_code=ABCD-EFGH", true},
        {"not a url", false},
        {"", false},
        {"file:///etc/passwd", false},
        {"smb://files.example/share/setup.desktop", false},
        {"sftp://files.example/setup.desktop", false},
        {"http://device.sso.us-east-1.amazonaws.com/?user_code=ABCD-EFGH", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://device.sso.us-east-1.amazonaws.com@evil.example/", false},
    };
    for (const auto& [address, opens] : cases) {
        SCOPED_TRACE(address);
        auto client = std::make_shared<ScriptedSSOClient>();
        client->authorization.verificationUriComplete = QString::fromUtf8(address);
        client->tokenAnswers = {QStringLiteral("token")};
        FlowRun run;
        try {
            authorize(client, run);
            EXPECT_TRUE(opens);
        } catch (const AuthError& error) {
            EXPECT_FALSE(opens);
            EXPECT_STREQ(error.what(), "Network error: IAM Identity Center's sign-in page is not "
                                       "an https address.");
        }
        EXPECT_EQ(run.opened.size(), opens ? 1u : 0u);
        EXPECT_EQ(client->tokenRequests, opens ? 1 : 0);
        EXPECT_TRUE(run.sleeps.empty());
        EXPECT_EQ(client->roleRequests.size(), opens ? 1u : 0u);
    }
}

} // namespace
} // namespace qf
