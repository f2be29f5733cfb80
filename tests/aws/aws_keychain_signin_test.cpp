#include "fake_aws_fixture.h"
#include "secrets/keychain_secret_store.h"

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

} // namespace
} // namespace qf
