#include "aws/auth_error.h"
#include "aws/aws_auth_service.h"
#include "awsapi/static_credential_resolver.h"
#include "failing_store.h"
#include "qt_printers.h"
#include "secrets/in_memory_secret_store.h"
#include "secrets/keychain_secret_store.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace qf {
namespace {

const QString kRegion = QStringLiteral("eu-west-1");
const ValidatedAWSIdentity kIdentity{QStringLiteral("111122223333"),
                                     QStringLiteral("arn:aws:iam::111122223333:user/admin"),
                                     kRegion};

// The access key id each check was given (profile resolvers are not resolved: they would read
// the user's files).
std::optional<QString>
staticKeyId(const std::shared_ptr<const awsapi::CredentialResolver>& resolver) {
    if (std::dynamic_pointer_cast<const awsapi::StaticCredentialResolver>(resolver)) {
        return resolver->resolve({}).accessKeyId + u':' + resolver->resolve({}).secretAccessKey;
    }
    return std::nullopt;
}

class ScriptedValidator final : public AWSValidating {
public:
    std::optional<AuthError> failure;
    mutable std::vector<std::optional<QString>> checked;

    ValidatedAWSIdentity validate(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                                  const QString& region, std::stop_token) const override {
        checked.push_back(staticKeyId(resolver));
        if (failure) {
            throw *failure;
        }
        return {kIdentity.accountId, kIdentity.arn, region};
    }
};

class ScriptedBootstrapper final : public AWSBootstrapping {
public:
    std::optional<AuthError> checkFailure;
    std::optional<AuthError> createFailure;
    AWSAccountReadiness before = AWSAccountReadiness::needsOrganization(kIdentity);
    AWSAccountReadiness after = AWSAccountReadiness::ready(kIdentity);
    mutable bool created = false;
    mutable std::vector<std::optional<QString>> checked;

    AWSAccountReadiness
    checkAccount(const std::shared_ptr<const awsapi::CredentialResolver>& resolver, const QString&,
                 std::stop_token) const override {
        checked.push_back(staticKeyId(resolver));
        if (checkFailure) {
            throw *checkFailure;
        }
        return created ? after : before;
    }
    void createOrganization(const std::shared_ptr<const awsapi::CredentialResolver>& resolver,
                            const QString&, std::stop_token) const override {
        checked.push_back(staticKeyId(resolver));
        if (createFailure) {
            throw *createFailure;
        }
        created = true;
    }
};

const QString kOldMethod = AWSMethod::profile(QStringLiteral("old")).toJSON();
const QString kOldPair = QStringLiteral("OLDID:old-secret");
const QString kNewPair = QStringLiteral("AKIDNEW:new:secret");
const QString kAccessKeysMethod = AWSMethod::accessKeys().toJSON();

class AWSAuthServiceStateTest : public testing::Test {
protected:
    std::shared_ptr<ScriptedValidator> validator = std::make_shared<ScriptedValidator>();
    std::shared_ptr<ScriptedBootstrapper> bootstrapper = std::make_shared<ScriptedBootstrapper>();
    std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
    AWSAuthService service{validator, bootstrapper, store, {}, {}};
};

struct StateCase {
    const char* name;
    std::function<void(AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper&, FailingStore&)>
        arrange;
    std::function<void(const AWSAuthService&)> operation;
    std::optional<QString> error;  // what() of the failure
    std::optional<QString> method; // what "aws-method" holds afterwards
    std::optional<QString> pair;   // what "aws-access-key-secret" holds afterwards
};

void nothing(AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper&, FailingStore&) {}

TEST_F(AWSAuthServiceStateTest, StoredStateAfterEveryOperationAndOutcome) {
    const auto signInProfile = [](const AWSAuthService& s) {
        EXPECT_EQ(s.signIn(AWSMethod::profile(QStringLiteral("dev")), kRegion), kIdentity);
    };
    const auto signInKeys = [](const AWSAuthService& s) {
        EXPECT_EQ(s.signIn(QStringLiteral("AKIDNEW"), QStringLiteral("new:secret"), kRegion),
                  kIdentity);
    };
    const auto newAccount = [](AWSAccountReadiness expected) {
        return [expected](const AWSAuthService& s) {
            EXPECT_EQ(s.signInNewAccount(QStringLiteral("AKIDNEW"), QStringLiteral("new:secret"),
                                         kRegion),
                      expected);
        };
    };
    const auto enable = [](const AWSAuthService& s) {
        EXPECT_EQ(s.enableOrganization(kRegion), kIdentity);
    };
    const auto failValidation = [](AWSAuthService&, ScriptedValidator& v, ScriptedBootstrapper&,
                                   FailingStore&) {
        v.failure = AuthError::notManagementAccount(QStringLiteral("444455556666"));
    };
    const auto other = AWSAccountReadiness::otherOrganization(QStringLiteral("111122223333"),
                                                              QStringLiteral("999988887777"));
    const QString notManagement =
        AuthError::notManagementAccount(QStringLiteral("444455556666")).message();
    const QString invalid = AuthError::invalidCredentials().message();
    const QString rootUser = AuthError::rootUser(QStringLiteral("111122223333")).message();
    const QString keychainFailure = QStringLiteral("Keychain error -25293");
    const auto failSet = [](const char* key) {
        return [key](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper&, FailingStore& s) {
            s.failSetOf = QString::fromUtf8(key);
        };
    };
    const auto failGet = [](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper&,
                            FailingStore& s) { s.failGet = true; };

    const std::vector<StateCase> cases = {
        {"signIn(method) succeeds",
         nothing,
         signInProfile,
         {},
         AWSMethod::profile("dev").toJSON(),
         kOldPair},
        {"signIn(method) fails", failValidation, signInProfile, notManagement, kOldMethod,
         kOldPair},
        {"signIn(keys) succeeds", nothing, signInKeys, {}, kAccessKeysMethod, kNewPair},
        {"signIn(keys) fails", failValidation, signInKeys, notManagement, kOldMethod, {}},
        {"signIn(keys) fails and the clean-up fails too",
         [](AWSAuthService&, ScriptedValidator& v, ScriptedBootstrapper&, FailingStore& s) {
             v.failure = AuthError::invalidCredentials();
             s.failRemove = true;
         },
         signInKeys, invalid, kOldMethod, kNewPair},
        {"signIn(keys) with a malformed pair",
         nothing,
         [](const AWSAuthService& s) { s.signIn(QStringLiteral("AKID"), {}, kRegion); },
         invalid,
         kOldMethod,
         {}},
        {"signInNewAccount ready",
         [](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper& b, FailingStore&) {
             b.before = AWSAccountReadiness::ready(kIdentity);
         },
         newAccount(AWSAccountReadiness::ready(kIdentity)),
         {},
         kAccessKeysMethod,
         kNewPair},
        {"signInNewAccount needsOrganization",
         nothing,
         newAccount(AWSAccountReadiness::needsOrganization(kIdentity)),
         {},
         kOldMethod,
         kNewPair},
        {"signInNewAccount otherOrganization",
         [other](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper& b, FailingStore&) {
             b.before = other;
         },
         newAccount(other),
         {},
         kOldMethod,
         {}},
        {"signInNewAccount fails",
         [](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper& b, FailingStore&) {
             b.checkFailure = AuthError::rootUser(QStringLiteral("111122223333"));
         },
         newAccount(AWSAccountReadiness::ready(kIdentity)),
         rootUser,
         kOldMethod,
         {}},
        {"enableOrganization succeeds", nothing, enable, {}, kAccessKeysMethod, kOldPair},
        {"enableOrganization still not ready",
         [](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper& b, FailingStore&) {
             b.after = AWSAccountReadiness::needsOrganization(kIdentity);
         },
         enable, invalid, kOldMethod, kOldPair},
        {"enableOrganization fails to create",
         [](AWSAuthService&, ScriptedValidator&, ScriptedBootstrapper& b, FailingStore&) {
             b.createFailure = AuthError::invalidCredentials();
         },
         enable, invalid, kOldMethod, kOldPair},
        {"restore",
         nothing,
         [](const AWSAuthService& s) {
             EXPECT_EQ(s.restore(kRegion),
                       (RestoredAWSSignIn{AWSMethod::profile(QStringLiteral("old")), kIdentity}));
         },
         {},
         kOldMethod,
         kOldPair},
        {"restore fails", failValidation, [](const AWSAuthService& s) { s.restore(kRegion); },
         notManagement, kOldMethod, kOldPair},
        {"credentialSource",
         nothing,
         [](const AWSAuthService& s) {
             s.credentialSource(AWSMethod::accessKeys())->resolve({});
             s.credentialSource(AWSMethod::profile(QStringLiteral("x")))->resolve({});
         },
         {},
         kOldMethod,
         kOldPair},
        // The secret store itself fails.
        {"signIn(method) cannot store the method", failSet("aws-method"), signInProfile,
         keychainFailure, kOldMethod, kOldPair},
        {"signIn(keys) cannot store the pair", failSet("aws-access-key-secret"), signInKeys,
         keychainFailure, kOldMethod, kOldPair},
        {"signIn(keys) cannot store the method",
         failSet("aws-method"),
         signInKeys,
         keychainFailure,
         kOldMethod,
         {}},
        {"signInNewAccount ready cannot store the method",
         [&](AWSAuthService& a, ScriptedValidator& v, ScriptedBootstrapper& b, FailingStore& s) {
             b.before = AWSAccountReadiness::ready(kIdentity);
             failSet("aws-method")(a, v, b, s);
         },
         newAccount(AWSAccountReadiness::ready(kIdentity)),
         keychainFailure,
         kOldMethod,
         {}},
        {"signInNewAccount cannot store the pair", failSet("aws-access-key-secret"),
         newAccount(AWSAccountReadiness::needsOrganization(kIdentity)), keychainFailure, kOldMethod,
         kOldPair},
        {"enableOrganization cannot store the method", failSet("aws-method"), enable,
         keychainFailure, kOldMethod, kOldPair},
        {"an unreadable pair counts as none", failGet,
         [](const AWSAuthService& s) { s.signIn(AWSMethod::accessKeys(), kRegion); }, invalid,
         kOldMethod, kOldPair},
        {"restore cannot read the method", failGet,
         [](const AWSAuthService& s) { s.restore(kRegion); }, keychainFailure, kOldMethod,
         kOldPair},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        validator = std::make_shared<ScriptedValidator>();
        bootstrapper = std::make_shared<ScriptedBootstrapper>();
        store = std::make_shared<FailingStore>();
        service = AWSAuthService(validator, bootstrapper, store, {}, {});
        store->set(kOldMethod, QStringLiteral("aws-method"));
        store->set(kOldPair, QStringLiteral("aws-access-key-secret"));
        c.arrange(service, *validator, *bootstrapper, *store);

        try {
            c.operation(service);
            EXPECT_FALSE(c.error) << "succeeded";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::optional(QString::fromUtf8(error.what())), c.error);
        }
        EXPECT_EQ(store->table.get(QStringLiteral("aws-method")), c.method);
        EXPECT_EQ(store->table.get(QStringLiteral("aws-access-key-secret")), c.pair);
    }
}

TEST_F(AWSAuthServiceStateTest, ChecksUseThePairJustStored) {
    service.signIn(QStringLiteral("AKIDNEW"), QStringLiteral("new:secret"), kRegion);
    service.signInNewAccount(QStringLiteral(" AKID2 "), QStringLiteral("s2"), kRegion);
    service.enableOrganization(kRegion);
    EXPECT_EQ(validator->checked, std::vector<std::optional<QString>>{kNewPair});
    EXPECT_EQ(bootstrapper->checked,
              (std::vector<std::optional<QString>>{" AKID2 :s2", " AKID2 :s2", " AKID2 :s2"}));
}

TEST_F(AWSAuthServiceStateTest, MissingOrMalformedPairFailsBeforeAnyCheck) {
    const auto expectInvalid = [](const std::function<void()>& operation) {
        try {
            operation();
            ADD_FAILURE() << "succeeded";
        } catch (const AuthError& error) {
            EXPECT_EQ(error, AuthError::invalidCredentials());
        }
    };
    expectInvalid([&] { service.enableOrganization(kRegion); });
    expectInvalid([&] { service.signIn(AWSMethod::accessKeys(), kRegion); });

    store->set(kAccessKeysMethod, QStringLiteral("aws-method"));
    store->set(QStringLiteral("AKID:"), QStringLiteral("aws-access-key-secret"));
    expectInvalid([&] { service.restore(kRegion); });
    EXPECT_EQ(store->table.get(QStringLiteral("aws-access-key-secret")), u"AKID:");
    EXPECT_TRUE(validator->checked.empty());
    EXPECT_TRUE(bootstrapper->checked.empty());
}

TEST_F(AWSAuthServiceStateTest, RestoreWithNothingOrAnUnreadableMethodStored) {
    EXPECT_EQ(service.restore(kRegion), std::nullopt);

    store->set(QStringLiteral("{}"), QStringLiteral("aws-method"));
    try {
        service.restore(kRegion);
        ADD_FAILURE();
    } catch (const AWSMethodDecodingError& error) {
        EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
    EXPECT_TRUE(validator->checked.empty());
    EXPECT_EQ(store->table.get(QStringLiteral("aws-method")), u"{}");
}

} // namespace
} // namespace qf
