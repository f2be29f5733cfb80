#include "fake_aws_fixture.h"
#include "secrets/in_memory_secret_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

namespace qf {
namespace {

using namespace std::chrono_literals;

template <typename Result, typename Operation>
std::variant<Result, AuthError> outcome(Operation&& operation) {
    try {
        return operation();
    } catch (const AuthError& error) {
        return error;
    }
}

// Edits every answer of an operation: JSON members or XML elements left out, as AWS might.
fakes::FakeFault withoutJSONMember(const QString& object, const QString& member) {
    return fakes::FakeFault::rewrite([=](fakes::FakeHTTPResponse& answer) {
        QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        QJsonObject inner = body.value(object).toObject();
        inner.remove(member);
        body.insert(object, inner);
        answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    });
}

fakes::FakeFault withoutXMLElement(const QString& element) {
    return fakes::FakeFault::rewrite([=](fakes::FakeHTTPResponse& answer) {
        answer.body = QString::fromUtf8(answer.body)
                          .remove(QRegularExpression("<" + element + ">.*</" + element + ">"))
                          .toUtf8();
    });
}

using AccountChecksTest = FakeAWSTest;

TEST_F(AccountChecksTest, AnswerByKindOfCredentials) {
    const QString memberId = aws().addAccount("acme-dev", "dev@acme.test", "222222222222");
    aws().joinOrganization(memberId, organizationId);
    const QString foreignManagementId = aws().addAccount("other", "o@other.test", "333333333333");
    const QString foreignMemberId = aws().addAccount("other-dev", "d@other.test", "444444444444");
    aws().joinOrganization(foreignMemberId, aws().createOrganization(foreignManagementId));
    const QString lonerId = aws().addAccount("fresh", "fresh@new.test", "555555555555");

    const auto adminOf = [](const QString& id) { return "arn:aws:iam::" + id + ":user/admin"; };
    const ValidatedAWSIdentity management = identity(managementId, adminOf(managementId));
    const ValidatedAWSIdentity loner = identity(lonerId, adminOf(lonerId));
    const auto invalid = AuthError::invalidCredentials();

    struct Case {
        const char* name;
        std::function<fakes::FakeKeys()> arrange;
        std::variant<ValidatedAWSIdentity, AuthError> validated;
        std::variant<AWSAccountReadiness, AuthError> checked;
    };
    const std::vector<Case> cases = {
        {"management account", [&] { return admin; }, management,
         AWSAccountReadiness::ready(management)},
        {"member account", [&] { return aws().addUserKey(memberId, "admin"); },
         AuthError::notManagementAccount(memberId),
         AWSAccountReadiness::otherOrganization(memberId, managementId)},
        {"account of another organization",
         [&] { return aws().addUserKey(foreignMemberId, "admin"); },
         AuthError::notManagementAccount(foreignMemberId),
         AWSAccountReadiness::otherOrganization(foreignMemberId, foreignManagementId)},
        {"account in no organization", [&] { return aws().addUserKey(lonerId, "admin"); }, invalid,
         AWSAccountReadiness::needsOrganization(loner)},
        {"management account's root user", [&] { return aws().addRootKey(managementId); },
         AuthError::rootUser(managementId), AuthError::rootUser(managementId)},
        {"new account's root user", [&] { return aws().addRootKey(lonerId); },
         AuthError::rootUser(lonerId), AuthError::rootUser(lonerId)},
        {"unknown key",
         [] {
             return fakes::FakeKeys{"AKIAUNKNOWNKEY000000", "secret", std::nullopt};
         },
         invalid, invalid},
        {"organization without a management account id",
         [&] {
             aws().inject("DescribeOrganization",
                          withoutJSONMember("Organization", "MasterAccountId"), -1);
             return admin;
         },
         AuthError::notManagementAccount(managementId),
         AWSAccountReadiness::needsOrganization(management)},
        {"caller without an ARN",
         [&] {
             aws().inject("GetCallerIdentity", withoutXMLElement("Arn"), -1);
             return admin;
         },
         invalid, invalid},
        {"throttled beyond the retries",
         [&] {
             aws().inject("DescribeOrganization", fakes::FakeFault::throttling(), -1);
             return admin;
         },
         invalid, invalid},
    };
    const SDKAWSValidator validator(options);
    const SDKAWSBootstrapper bootstrapper(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto credentials = resolver(c.arrange());
        EXPECT_EQ(outcome<ValidatedAWSIdentity>(
                      [&] { return validator.validate(credentials, kRegion, {}); }),
                  c.validated);
        EXPECT_EQ(outcome<AWSAccountReadiness>(
                      [&] { return bootstrapper.checkAccount(credentials, kRegion, {}); }),
                  c.checked);
        aws().clearFaults();
    }
}

TEST_F(AccountChecksTest, FailWithoutNetworkAsInvalidCredentialsAndStopWhenAsked) {
    const SDKAWSValidator validator(options);
    const SDKAWSBootstrapper bootstrapper(options);
    const auto credentials = resolver(admin);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(validator.validate(credentials, kRegion, stopped.get_token()), CancellationError);

    server.stop();
    const auto invalid = AuthError::invalidCredentials();
    EXPECT_EQ(
        outcome<ValidatedAWSIdentity>([&] { return validator.validate(credentials, kRegion, {}); }),
        (std::variant<ValidatedAWSIdentity, AuthError>(invalid)));
    EXPECT_EQ(outcome<AWSAccountReadiness>(
                  [&] { return bootstrapper.checkAccount(credentials, kRegion, {}); }),
              (std::variant<AWSAccountReadiness, AuthError>(invalid)));
    EXPECT_EQ(outcome<bool>([&] {
                  bootstrapper.createOrganization(credentials, kRegion, {});
                  return true;
              }),
              (std::variant<bool, AuthError>(invalid)));
}

TEST_F(FakeAWSTest, NewAccountGetsAnOrganizationAndIsThenReady) {
    const QString lonerId = aws().addAccount("fresh", "fresh@new.test", "555555555555");
    const fakes::FakeKeys keys = aws().addUserKey(lonerId, "admin");
    const auto store = std::make_shared<InMemorySecretStore>();
    const AWSAuthService service = makeService(store);
    const ValidatedAWSIdentity expected = identity(lonerId, "arn:aws:iam::555555555555:user/admin");

    EXPECT_EQ(service.signInNewAccount(keys.accessKeyId, keys.secretAccessKey, kRegion),
              AWSAccountReadiness::needsOrganization(expected));
    EXPECT_EQ(store->get("aws-method"), std::nullopt);
    EXPECT_EQ(service.enableOrganization(kRegion), expected);
    EXPECT_EQ(store->get("aws-method"), AWSMethod::accessKeys().toJSON());
    EXPECT_EQ(store->get("aws-access-key-secret"), keys.accessKeyId + ':' + keys.secretAccessKey);

    const auto created = aws().requests("CreateOrganization");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].parameters.value("FeatureSet"), "ALL");
    const fakes::FakeAWSState state = aws().state();
    ASSERT_NE(state.organizationManagedBy(lonerId), nullptr);
    EXPECT_EQ(state.organizationManagedBy(lonerId)->featureSet, "ALL");

    // Already in an organization now.
    EXPECT_THROW(service.enableOrganization(kRegion), AuthError);
    EXPECT_EQ(service.signInNewAccount(keys.accessKeyId, keys.secretAccessKey, kRegion),
              AWSAccountReadiness::ready(expected));
}

TEST_F(FakeAWSTest, RootUserIsRefusedAndNothingIsStored) {
    const QString lonerId = aws().addAccount("fresh", "fresh@new.test", "555555555555");
    const auto store = std::make_shared<InMemorySecretStore>();
    const AWSAuthService service = makeService(store);

    const fakes::FakeKeys managementRoot = aws().addRootKey(managementId);
    const fakes::FakeKeys newRoot = aws().addRootKey(lonerId);
    EXPECT_EQ(outcome<ValidatedAWSIdentity>([&] {
                  return service.signIn(managementRoot.accessKeyId, managementRoot.secretAccessKey,
                                        kRegion);
              }),
              (std::variant<ValidatedAWSIdentity, AuthError>(AuthError::rootUser(managementId))));
    EXPECT_EQ(outcome<AWSAccountReadiness>([&] {
                  return service.signInNewAccount(newRoot.accessKeyId, newRoot.secretAccessKey,
                                                  kRegion);
              }),
              (std::variant<AWSAccountReadiness, AuthError>(AuthError::rootUser(lonerId))));
    EXPECT_EQ(store->get("aws-method"), std::nullopt);
    EXPECT_EQ(store->get("aws-access-key-secret"), std::nullopt);
    EXPECT_TRUE(aws().requests("DescribeOrganization").empty());
    EXPECT_THAT(AuthError::rootUser(lonerId).message().toStdString(),
                testing::AllOf(testing::HasSubstr("create an IAM user with administrator access"),
                               testing::HasSubstr("create an access key for that user")));
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Every way of signing in, through to the stored method and a restore at the next launch.
TEST_F(FakeAWSTest, SignInWithEachMethodAndRestore) {
    writeFile(home.filePath(".aws/credentials"),
              "[ops]\naws_access_key_id = " + admin.accessKeyId.toUtf8() +
                  "\naws_secret_access_key = " + admin.secretAccessKey.toUtf8() + "\n");
    aws().addSSOInstance({"https://acme.awsapps.com/start",
                          "eu-central-1",
                          {{managementId, "AdministratorAccess"}}});

    const AWSMethod sso = AWSMethod::sso("https://acme.awsapps.com/start", "eu-central-1",
                                         managementId, "AdministratorAccess");
    const auto store = std::make_shared<InMemorySecretStore>();
    const AWSAuthService service = makeService(store);
    const auto restored = [&] { return makeService(store).restore(kRegion); };

    const ValidatedAWSIdentity byProfile = service.signIn(AWSMethod::profile("ops"), kRegion);
    EXPECT_EQ(byProfile, identity(managementId, "arn:aws:iam::111111111111:user/admin"));
    EXPECT_EQ(restored(), (RestoredAWSSignIn{AWSMethod::profile("ops"), byProfile}));

    EXPECT_EQ(service.signIn(admin.accessKeyId, admin.secretAccessKey, kRegion), byProfile);
    EXPECT_EQ(restored(), (RestoredAWSSignIn{AWSMethod::accessKeys(), byProfile}));

    const ValidatedAWSIdentity bySSO = service.signIn(sso, kRegion);
    EXPECT_EQ(bySSO.accountId, managementId);
    EXPECT_TRUE(bySSO.arn.startsWith("arn:aws:sts::111111111111:assumed-role/AWSReservedSSO_"
                                     "AdministratorAccess_"))
        << bySSO.arn.toStdString();
    EXPECT_EQ(store->get("aws-method"), sso.toJSON());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host(), "device.sso.eu-central-1.amazonaws.com");

    // Restoring while the sign-in lasts opens nothing.
    const auto again = restored();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->method, sso);
    EXPECT_EQ(again->identity.accountId, managementId);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(aws().requests("RegisterClient").size(), 1u);
}

TEST_F(FakeAWSTest, ProfileResolvedThroughARoleChain) {
    aws().modify([&](fakes::FakeAWSState& state) {
        fakes::FakeRole role;
        role.name = "Admin";
        role.roleId = "AROAADMINROLE0000001";
        role.createDate = QDateTime::currentDateTimeUtc();
        role.assumeRolePolicyDocument =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
            R"("Principal":{"AWS":"arn:aws:iam::111111111111:root"},"Action":"sts:AssumeRole"}]})";
        state.account(managementId)->roles.push_back(role);
    });
    writeFile(home.filePath(".aws/credentials"),
              "[base]\naws_access_key_id = " + admin.accessKeyId.toUtf8() +
                  "\naws_secret_access_key = " + admin.secretAccessKey.toUtf8() + "\n");
    writeFile(home.filePath(".aws/config"),
              "[profile chained]\nrole_arn = arn:aws:iam::111111111111:role/Admin\n"
              "source_profile = base\nregion = eu-west-1\n");

    const auto store = std::make_shared<InMemorySecretStore>();
    const ValidatedAWSIdentity signedIn =
        makeService(store).signIn(AWSMethod::profile("chained"), kRegion);
    EXPECT_EQ(signedIn.accountId, managementId);
    EXPECT_TRUE(signedIn.arn.startsWith("arn:aws:sts::111111111111:assumed-role/Admin/"))
        << signedIn.arn.toStdString();

    const auto assumed = aws().requests("AssumeRole");
    ASSERT_EQ(assumed.size(), 1u);
    EXPECT_EQ(assumed[0].accessKeyId, admin.accessKeyId);
    EXPECT_EQ(assumed[0].parameters.value("RoleArn"), "arn:aws:iam::111111111111:role/Admin");
    const auto checked = aws().requests("GetCallerIdentity");
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_NE(checked[0].accessKeyId, admin.accessKeyId);

    // An unknown profile fails at the first AWS call, as the checks report it.
    EXPECT_THROW(makeService(store).signIn(AWSMethod::profile("nope"), kRegion), AuthError);
    EXPECT_EQ(store->get("aws-method"), AWSMethod::profile("chained").toJSON());
}

TEST_F(FakeAWSTest, RestoreWithNothingAnUnreadableMethodOrAStaleKeyPair) {
    const auto store = std::make_shared<InMemorySecretStore>();
    const AWSAuthService service = makeService(store);

    EXPECT_EQ(service.restore(kRegion), std::nullopt);
    store->set("{}", "aws-method");
    EXPECT_THROW(service.restore(kRegion), AWSMethodDecodingError);
    EXPECT_TRUE(aws().requests().empty());

    service.signIn(admin.accessKeyId, admin.secretAccessKey, kRegion);
    aws().modify([&](fakes::FakeAWSState& state) {
        std::erase_if(state.accessKeys, [&](const fakes::FakeAccessKey& key) {
            return key.accessKeyId == admin.accessKeyId;
        });
    });
    EXPECT_EQ(outcome<std::optional<RestoredAWSSignIn>>([&] { return service.restore(kRegion); }),
              (std::variant<std::optional<RestoredAWSSignIn>, AuthError>(
                  AuthError::invalidCredentials())));
    EXPECT_EQ(store->get("aws-method"), AWSMethod::accessKeys().toJSON());
    EXPECT_EQ(store->get("aws-access-key-secret"), admin.accessKeyId + ':' + admin.secretAccessKey);
}

TEST_F(FakeAWSTest, OrganizationAccountNamesOverEveryPage) {
    QStringList memberIds;
    for (const char* name : {"a", "b", "drop-me", "c"}) {
        memberIds.append(aws().addAccount(name, QString(name) + "@acme.test"));
        aws().joinOrganization(memberIds.back(), organizationId);
    }
    aws().modify([](fakes::FakeAWSState& state) { state.listAccountsPageSize = 2; });
    aws().inject("ListAccounts", fakes::FakeFault::rewrite([](fakes::FakeHTTPResponse& answer) {
                     QJsonObject body = QJsonDocument::fromJson(answer.body).object();
                     QJsonArray accounts;
                     for (const QJsonValue item : body.value("Accounts").toArray()) {
                         QJsonObject account = item.toObject();
                         if (account.value("Name") == "drop-me") {
                             account.remove("Name");
                         }
                         accounts.append(account);
                     }
                     body.insert("Accounts", accounts);
                     answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
                 }),
                 -1);
    const auto store = std::make_shared<InMemorySecretStore>();
    store->set(admin.accessKeyId + ':' + admin.secretAccessKey, "aws-access-key-secret");
    const AWSAuthService service = makeService(store);

    EXPECT_EQ(service.organizationAccountNames(AWSMethod::accessKeys(), kRegion),
              QStringList({"acme-root", "a", "b", "c"}));
    const auto pages = aws().requests("ListAccounts");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].parameters.keys(), QStringList({"X-Amz-Target"}));
    EXPECT_TRUE(pages[1].parameters.contains("NextToken"));

    // A member may not list the accounts: AWS's own error passes unchanged.
    const fakes::FakeKeys member = aws().addUserKey(memberIds[0], "dev");
    store->set(member.accessKeyId + ':' + member.secretAccessKey, "aws-access-key-secret");
    try {
        service.organizationAccountNames(AWSMethod::accessKeys(), kRegion);
        ADD_FAILURE();
    } catch (const awsapi::AWSServiceError& error) {
        EXPECT_EQ(error.code(), "AccessDeniedException");
    }
}

// The device flow over the real AWS layer, with the sleeps recorded instead of slept.
TEST_F(FakeAWSTest, DeviceAuthorizationOutcomes) {
    struct Case {
        const char* name;
        int expiresIn;
        std::function<void(const QString& userCode)> onOpen;
        std::function<void(const QString& userCode)> onSleep;
        std::vector<std::chrono::seconds> sleeps;
        std::variant<bool, AuthError, QString> outcome; // success, AuthError, or AWS error code
    };
    const auto approve = [this](const QString& code) { aws().approveDeviceAuthorization(code); };
    const auto none = [](const QString&) {};
    const std::vector<Case> cases = {
        {"approved before the first request", 600, approve, none, {}, true},
        {"approved while waiting", 600, none, approve, {1s}, true},
        {"slow-down",
         600,
         [this](const QString& code) {
             aws().slowDownDeviceAuthorization(code);
             aws().approveDeviceAuthorization(code);
         },
         none,
         {6s},
         true},
        {"denied",
         600,
         [this](const QString& code) { aws().denyDeviceAuthorization(code); },
         none,
         {},
         QString("AccessDeniedException")},
        {"expired by the service",
         600,
         none,
         [this](const QString& code) { aws().expireDeviceAuthorization(code); },
         {1s},
         QString("ExpiredTokenException")},
        {"lifetime passes", 3, none, none, {1s, 1s, 1s, 1s}, AuthError::ssoTimedOut()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aws().modify([&](fakes::FakeAWSState& state) {
            state.ssoInstances = {{"https://acme.awsapps.com/start",
                                   "eu-central-1",
                                   {{managementId, "AdministratorAccess"}},
                                   c.expiresIn}};
        });
        QString userCode;
        std::vector<std::chrono::nanoseconds> sleeps;
        const SSODeviceFlow flow(std::make_shared<SDKSSOFlowClient>(options),
                                 [&](std::chrono::nanoseconds duration, std::stop_token) {
                                     sleeps.push_back(duration);
                                     c.onSleep(userCode);
                                 });
        std::variant<bool, AuthError, QString> result = true;
        try {
            const SSORoleCredentials credentials =
                flow.authorize("https://acme.awsapps.com/start", "eu-central-1", managementId,
                               "AdministratorAccess", [&](const QUrl& url) {
                                   userCode = QUrlQuery(url).queryItemValue("user_code");
                                   c.onOpen(userCode);
                               });
            const fakes::FakeAWSState state = aws().state();
            const fakes::FakeAccessKey* key = state.accessKey(credentials.accessKeyId);
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->accountId, managementId);
            EXPECT_EQ(key->sessionToken, credentials.sessionToken);
        } catch (const AuthError& error) {
            result = error;
        } catch (const awsapi::AWSServiceError& error) {
            result = error.code();
        }
        EXPECT_EQ(result, c.outcome);
        EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>(c.sleeps.begin(), c.sleeps.end()));
    }

    const auto registered = aws().requests("RegisterClient");
    ASSERT_FALSE(registered.empty());
    EXPECT_EQ(registered[0].parameters,
              (QJsonObject{{"clientName", "Quill Fern"}, {"clientType", "public"}}));
    const auto polled = aws().requests("CreateToken");
    ASSERT_FALSE(polled.empty());
    EXPECT_EQ(polled[0].parameters.keys(),
              QStringList({"clientId", "clientSecret", "deviceCode", "grantType"}));
    EXPECT_EQ(polled[0].parameters.value("grantType"),
              "urn:ietf:params:oauth:grant-type:device_code");
}

TEST_F(FakeAWSTest, RegistrationWithoutAClientSecretTimesOut) {
    aws().addSSOInstance({"https://acme.awsapps.com/start", "eu-central-1", {}});
    aws().inject("RegisterClient", fakes::FakeFault::rewrite([](fakes::FakeHTTPResponse& answer) {
                     QJsonObject body = QJsonDocument::fromJson(answer.body).object();
                     body.remove("clientSecret");
                     answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
                 }));
    const SSODeviceFlowSource source(
        "https://acme.awsapps.com/start", "eu-central-1", managementId, "AdministratorAccess",
        std::make_shared<SDKSSOFlowClient>(options), [this](const QUrl& url) { onOpen(url); },
        std::make_shared<SSOSessionCache>(std::make_shared<InMemorySecretStore>(), options.clock));
    try {
        source.resolve({});
        ADD_FAILURE();
    } catch (const AuthError& error) {
        EXPECT_EQ(error, AuthError::ssoTimedOut());
    }
    EXPECT_TRUE(aws().requests("StartDeviceAuthorization").empty());
    EXPECT_TRUE(opened.empty());
}

} // namespace
} // namespace qf
