#pragma once

// The fake AWS over TLS, reached by the real clients under the real host names, with one
// organization whose management account has an administrator's access key. AWS CLI files are
// looked for only under a temporary home folder.

#include "aws/auth_error.h"
#include "aws/aws_auth_service.h"
#include "awsapi/static_credential_resolver.h"
#include "fakes/aws/fake_aws_server.h"
#include "http/curl_http_client.h"
#include "qt_printers.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <atomic>

#include <gtest/gtest.h>

namespace qf {

inline void PrintTo(const ValidatedAWSIdentity& identity, std::ostream* os) {
    *os << "{" << identity.accountId.toStdString() << ", " << identity.arn.toStdString() << ", "
        << identity.region.toStdString() << "}";
}

inline void PrintTo(const AuthError& error, std::ostream* os) {
    *os << "AuthError(" << error.what() << ")";
}

inline void PrintTo(const AWSAccountReadiness& readiness, std::ostream* os) {
    if (const auto* other = std::get_if<AWSAccountReadiness::OtherOrganization>(&readiness.value)) {
        *os << "otherOrganization(" << other->accountId.toStdString() << ", "
            << other->managementAccountId.toStdString() << ")";
    } else if (const auto* ready = std::get_if<AWSAccountReadiness::Ready>(&readiness.value)) {
        *os << "ready";
        PrintTo(ready->identity, os);
    } else {
        *os << "needsOrganization";
        PrintTo(std::get<AWSAccountReadiness::NeedsOrganization>(readiness.value).identity, os);
    }
}

class FakeAWSTest : public testing::Test {
protected:
    static inline const QString kRegion = QStringLiteral("eu-west-1");

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        server.start();
        CurlHttpClient::setConnectTo(server.connectToEntries());
        options.http =
            std::make_shared<CurlHttpClient>(QString::fromStdString(server.caPath().string()));
        options.retry.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
        // One clock for the clients and the fake, which a test moves on instead of waiting.
        options.clock = [this] {
            return QDateTime::currentDateTimeUtc().addMSecs(clockAhead.load());
        };
        aws().setClock(options.clock);
        options.environment = [path = home.path()](const QString& name) -> std::optional<QString> {
            if (name == u"HOME") {
                return path;
            }
            return std::nullopt;
        };
        managementId =
            aws().addAccount(QStringLiteral("acme-root"), QStringLiteral("root@acme.test"),
                             QStringLiteral("111111111111"));
        organizationId = aws().createOrganization(managementId);
        admin = aws().addUserKey(managementId, QStringLiteral("admin"));
    }
    void TearDown() override { CurlHttpClient::setConnectTo({}); }

    fakes::FakeAWS& aws() { return server.aws(); }

    static std::shared_ptr<const awsapi::CredentialResolver> resolver(const fakes::FakeKeys& keys) {
        return std::make_shared<awsapi::StaticCredentialResolver>(
            keys.accessKeyId, keys.secretAccessKey, keys.sessionToken);
    }

    ValidatedAWSIdentity identity(const QString& accountId, const QString& arn) const {
        return {accountId, arn, kRegion};
    }

    AWSAuthService makeService(std::shared_ptr<const SecretStore> store) {
        return AWSAuthService(std::make_shared<SDKAWSValidator>(options),
                              std::make_shared<SDKAWSBootstrapper>(options), std::move(store),
                              options, [this](const QUrl& url) { onOpen(url); });
    }

    // What the user does on the verification page; approves by default.
    std::function<void(const QString& userCode)> userAction = [this](const QString& code) {
        aws().approveDeviceAuthorization(code);
    };
    std::vector<QUrl> opened;

    void onOpen(const QUrl& url) {
        opened.push_back(url);
        userAction(QUrlQuery(url).queryItemValue(QStringLiteral("user_code")));
    }

    std::atomic<qint64> clockAhead{0}; // milliseconds
    QTemporaryDir home;
    fakes::FakeAWSServer server;
    awsapi::ClientOptions options;
    QString managementId;
    QString organizationId;
    fakes::FakeKeys admin;
};

} // namespace qf
