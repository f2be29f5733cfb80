// An IAM Identity Center sign-in kept for its lifetime, against the fake AWS over TLS: how many
// verification pages the user sees.

#include "failing_store.h"
#include "fake_aws_fixture.h"
#include "model/errors.h"
#include "model/project_model.h"
#include "provisioning/sdk_provisioning_facade.h"
#include "secrets/in_memory_secret_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qf {
namespace {

// An in-memory store that records its calls ("get KEY", "set KEY", "remove KEY") and lets a
// test wait for one; safe to share between threads.
class RecordingStore final : public SecretStore {
public:
    void set(const QString& value, const QString& key) const override {
        const std::lock_guard lock(mutex_);
        record("set " + key);
        table_.set(value, key);
    }
    std::optional<QString> get(const QString& key) const override {
        const std::lock_guard lock(mutex_);
        record("get " + key);
        return table_.get(key);
    }
    void remove(const QString& key) const override {
        const std::lock_guard lock(mutex_);
        record("remove " + key);
        table_.remove(key);
    }

    QStringList calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    void waitFor(const QString& call, qsizetype times) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return calls_.count(call) >= times; });
    }

private:
    void record(const QString& call) const {
        calls_.append(call);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable QStringList calls_;
    InMemorySecretStore table_;
};

class SSOSessionTest : public FakeAWSTest {
protected:
    static inline const QString kStartURL = QStringLiteral("https://acme.awsapps.com/start");
    static inline const QString kSSORegion = QStringLiteral("eu-central-1");
    static inline const QString kTokenKey = QStringLiteral("aws-sso-token");

    void SetUp() override {
        FakeAWSTest::SetUp();
        aws().addSSOInstance({kStartURL, kSSORegion, {{managementId, "AdministratorAccess"}}});
    }

    AWSMethod method() const {
        return AWSMethod::sso(kStartURL, kSSORegion, managementId, "AdministratorAccess");
    }

    static SSOKeptToken keptToken(const SecretStore& store) {
        const auto kept = SSOKeptToken::fromJSON(store.get(kTokenKey).value_or(QString()));
        EXPECT_TRUE(kept);
        return kept.value_or(SSOKeptToken{});
    }

    // The credentials work on the fake as the signed-in user's role in the management account.
    void expectWorking(const std::shared_ptr<const awsapi::CredentialResolver>& resolver) {
        const awsapi::Credentials credentials = resolver->resolve({});
        const fakes::FakeAWSState state = aws().state();
        const fakes::FakeAccessKey* key = state.accessKey(credentials.accessKeyId);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->accountId, managementId);
        EXPECT_EQ(key->sessionToken, credentials.sessionToken);
    }
};

// One page for the sign-in; the twelve resolves of a run and three availability checks (each
// through its own copy of the service, as the application hands them out) open nothing, and
// only the access token reaches the store.
TEST_F(SSOSessionTest, OneSignInServesAWholeRunAndTheAvailabilityChecks) {
    const auto store = std::make_shared<RecordingStore>();
    const AWSAuthService service = makeService(store);
    const QDateTime signedInAt = options.clock();
    service.signIn(method(), kRegion);
    ASSERT_EQ(opened.size(), 1u);

    const SDKProvisioningFacade facade(service, method(), kRegion, options);
    for (const QString name : {"acme-dev", "acme-prod"}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(facade.findAccountId(name, {}), std::nullopt);
        const QString accountId =
            facade.waitForAccount(facade.createAccount(name, name + "@acme.test", {}), {});
        facade.ensureGitHubOIDCProvider(accountId, {});
        facade.ensureDeployRole(accountId, "AcmeDeploy",
                                trustPolicy(accountId, "acme/app", DeployEnv::dev), {});
        facade.ensureAccountAlias(accountId, name, {});
    }
    const AWSAuthService checker = service;
    for (int check = 0; check < 3; ++check) {
        EXPECT_THAT(checker.organizationAccountNames(method(), kRegion),
                    testing::IsSupersetOf({"acme-dev", "acme-prod"}));
    }

    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(aws().requests("StartDeviceAuthorization").size(), 1u);
    EXPECT_EQ(aws().requests("GetRoleCredentials").size(), 1u);
    EXPECT_EQ(aws().requests("CreateAccount").size(), 2u);

    QStringList writes = store->calls().filter(QRegularExpression("^(set|remove) "));
    writes.removeDuplicates();
    EXPECT_EQ(writes, QStringList({"set aws-sso-token", "set aws-method"}));
    const QJsonObject stored =
        QJsonDocument::fromJson(store->get(kTokenKey).value_or(QString()).toUtf8()).object();
    EXPECT_EQ(stored.keys(), QStringList({"accessToken", "expiresAt", "region", "startURL"}));
    const SSOKeptToken kept = keptToken(*store);
    EXPECT_EQ(kept.startURL, kStartURL);
    EXPECT_EQ(kept.region, kSSORegion);
    EXPECT_EQ(kept.accessToken, aws().state().ssoTokens.at(0).accessToken);
    // The fake gives tokens for eight hours.
    EXPECT_GE(signedInAt.secsTo(kept.expiresAt), 28800);
    EXPECT_LE(signedInAt.secsTo(kept.expiresAt), 28800 + 60);
}

// A new service over the same store, as at the next launch: the kept token serves it while it
// has more than five minutes left; otherwise one sign-in replaces it.
TEST_F(SSOSessionTest, RelaunchReusesTheKeptTokenWhileItLasts) {
    const auto moveClockTo = [this](qint64 msecsBeforeExpiry) {
        return [this, msecsBeforeExpiry](InMemorySecretStore& store) {
            const QDateTime expiry = keptToken(store).expiresAt;
            clockAhead = QDateTime::currentDateTimeUtc().msecsTo(expiry) - msecsBeforeExpiry;
        };
    };
    const auto editKept = [](const std::function<void(SSOKeptToken&)>& edit) {
        return [edit](InMemorySecretStore& store) {
            SSOKeptToken kept = keptToken(store);
            edit(kept);
            store.set(kept.toJSON(), kTokenKey);
        };
    };
    struct Case {
        const char* name;
        std::function<void(InMemorySecretStore&)> arrange;
        std::size_t pages;
    };
    const std::vector<Case> cases = {
        {"more than five minutes left", moveClockTo(310'000), 0},
        {"five minutes left", moveClockTo(300'000), 1},
        {"expired", moveClockTo(-1'000), 1},
        {"unreadable",
         [](InMemorySecretStore& store) { store.set("{\"accessToken\":", kTokenKey); }, 1},
        {"of another start URL",
         editKept([](SSOKeptToken& kept) { kept.startURL = "https://other.awsapps.com/start"; }),
         1},
        {"of another region", editKept([](SSOKeptToken& kept) { kept.region = "us-east-1"; }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clockAhead = 0;
        const auto store = std::make_shared<InMemorySecretStore>();
        makeService(store).signIn(method(), kRegion);
        const QString before = keptToken(*store).accessToken;
        c.arrange(*store);
        opened.clear();

        const auto restored = makeService(store).restore(kRegion);
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->identity.accountId, managementId);
        EXPECT_EQ(opened.size(), c.pages);
        const SSOKeptToken after = keptToken(*store);
        EXPECT_EQ(after.accessToken != before, c.pages == 1);
        EXPECT_EQ(after.startURL, kStartURL);
        EXPECT_EQ(after.region, kSSORegion);
    }
}

// A store that cannot be written or read costs a page at most; it never fails the sign-in.
TEST_F(SSOSessionTest, StoreFailuresDoNotFailTheSignIn) {
    const auto store = std::make_shared<FailingStore>();
    store->failSetOf = kTokenKey;
    const AWSAuthService service = makeService(store);
    service.signIn(method(), kRegion);
    service.organizationAccountNames(method(), kRegion);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(store->table.get(kTokenKey), std::nullopt);

    store->failSetOf.reset();
    store->failGet = true;
    expectWorking(makeService(store).credentialSource(method())->resolve({}));
    EXPECT_EQ(opened.size(), 2u);
}

// While one resolve waits for the user, a second waits for its outcome instead of opening a
// page of its own, and a third that is asked to stop ends at once.
TEST_F(SSOSessionTest, ConcurrentResolvesShareOneSignIn) {
    const auto store = std::make_shared<RecordingStore>();
    const AWSAuthService service = makeService(store);
    const auto source = service.credentialSource(method());

    std::shared_ptr<const awsapi::CredentialResolver> second;
    std::jthread secondThread;
    std::exception_ptr thirdFailure;
    std::stop_source stopThird;
    userAction = [&](const QString& userCode) {
        if (opened.size() == 1) {
            secondThread =
                std::jthread([&] { second = service.credentialSource(method())->resolve({}); });
            std::jthread thirdThread([&] {
                try {
                    source->resolve(stopThird.get_token());
                } catch (...) {
                    thirdFailure = std::current_exception();
                }
            });
            // Each resolve looks for a kept token before it joins the sign-in under way.
            store->waitFor("get aws-sso-token", 3);
            stopThird.request_stop();
        }
        aws().approveDeviceAuthorization(userCode);
    };

    const auto first = source->resolve({});
    secondThread.join();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(aws().requests("StartDeviceAuthorization").size(), 1u);
    expectWorking(first);
    ASSERT_NE(second, nullptr);
    expectWorking(second);
    ASSERT_TRUE(thirdFailure);
    EXPECT_THROW(std::rethrow_exception(thirdFailure), CancellationError);
}

} // namespace
} // namespace qf
