#include "e2e/secret_scan.h"
#include "fake_aws_fixture.h"
#include "secrets/keychain_secret_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qf {
namespace {

// The sign-in kept in the desktop's keychain survives into a new service with a new store, as
// at the next launch; a failed sign-in takes its key pair out of the keychain again.
TEST_F(FakeAWSTest, SignInSurvivesInTheKeychain) {
    const QString service = QStringLiteral("dev.quillfern.test.awssignin");
    const ValidatedAWSIdentity signedIn =
        makeService(std::make_shared<KeychainSecretStore>(service))
            .signIn(admin.accessKeyId, admin.secretAccessKey, kRegion);

    const auto relaunched = std::make_shared<KeychainSecretStore>(service);
    EXPECT_EQ(makeService(relaunched).restore(kRegion),
              (RestoredAWSSignIn{AWSMethod::accessKeys(), signedIn}));

    EXPECT_THROW(makeService(relaunched).signIn(admin.accessKeyId, "wrong", kRegion), AuthError);
    EXPECT_EQ(relaunched->get(QStringLiteral("aws-access-key-secret")), std::nullopt);
    EXPECT_EQ(relaunched->get(QStringLiteral("aws-method")), AWSMethod::accessKeys().toJSON());
}

// An IAM Identity Center sign-in kept in the keychain serves the next launch without a page,
// until AWS refuses its token: then it is forgotten and one sign-in replaces it.
TEST_F(FakeAWSTest, SSOSignInKeptInTheKeychainUntilAWSRefusesIt) {
    const QString service = QStringLiteral("dev.quillfern.test.ssosignin");
    const QString startURL = QStringLiteral("https://acme.awsapps.com/start");
    aws().addSSOInstance({startURL, "eu-central-1", {{managementId, "AdministratorAccess"}}});
    const AWSMethod sso =
        AWSMethod::sso(startURL, "eu-central-1", managementId, "AdministratorAccess");
    const auto keptToken = [&] {
        return SSOKeptToken::fromJSON(
            KeychainSecretStore(service).get(SSOSessionCache::kTokenKey).value_or(QString()));
    };

    const ValidatedAWSIdentity signedIn =
        makeService(std::make_shared<KeychainSecretStore>(service)).signIn(sso, kRegion);
    ASSERT_EQ(opened.size(), 1u);
    const auto first = keptToken();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startURL, startURL);

    const auto relaunch = [&] {
        return makeService(std::make_shared<KeychainSecretStore>(service)).restore(kRegion);
    };
    EXPECT_EQ(relaunch(), (RestoredAWSSignIn{sso, signedIn}));
    EXPECT_EQ(opened.size(), 1u);

    // Signed out on AWS's side.
    aws().modify([](fakes::FakeAWSState& state) { state.ssoTokens.clear(); });
    EXPECT_EQ(relaunch(), (RestoredAWSSignIn{sso, signedIn}));
    EXPECT_EQ(opened.size(), 2u);
    const auto replaced = keptToken();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->accessToken, first->accessToken);
    const auto portal = aws().requests("GetRoleCredentials");
    ASSERT_EQ(portal.size(), 4u);
    EXPECT_EQ(portal[2].errorCode, "UnauthorizedException");

    // The access token in force is in its keychain item alone, and no secret of either sign-in
    // (tokens, client secrets, role credentials) is in a file under HOME.
    std::vector<test::Secret> secrets = test::awsSecrets(aws().state());
    ASSERT_EQ(aws().state().ssoTokens.size(), 1u);
    secrets.push_back({QStringLiteral("replaced access token"), first->accessToken.toUtf8()});
    EXPECT_THAT(test::findSecretsInKeychain(service, secrets),
                testing::ElementsAre("keychain item aws-sso-token: IAM Identity Center access "
                                     "token 1"));
    EXPECT_THAT(test::findSecretsInFolder(home.path(), secrets), testing::IsEmpty());
}

} // namespace
} // namespace qf
