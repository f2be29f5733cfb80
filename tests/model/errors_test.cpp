#include "model/errors.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ErrorsTest, MessagesAndWhat) {
    const std::vector<std::pair<QString, QString>> cases = {
        {ProvisioningError::partialState("shop-dev").message(),
         "Only one of the project's accounts already exists (shop-dev). Resolve this in the AWS "
         "Organizations console, then retry."},
        {ProvisioningError::accountCreationFailed("car-0123456789", "EMAIL_ALREADY_EXISTS")
             .message(),
         "Creating account car-0123456789 failed: EMAIL_ALREADY_EXISTS"},
        {ProvisioningError::github("Not Found").message(), "GitHub error: Not Found"},
        {ProvisioningError::aws("Access denied").message(), "AWS error: Access denied"},
        {ProvisioningError::invalidInput("This e-mail is too long.").message(),
         "This e-mail is too long."},
        {ScaffoldError::writeFailed("README.md", "").message(), "Couldn't write README.md: "},
        {ScaffoldError::gitFailed("push", "rejected").message(), "git push failed: rejected"},
    };
    for (const auto& [actual, expected] : cases) {
        EXPECT_EQ(actual, expected);
    }
    const ScaffoldError error = ScaffoldError::writeFailed(QString::fromUtf16(u"Ünïcode/é"), "x");
    EXPECT_EQ(QString::fromUtf8(error.what()), error.message());
}

TEST(ErrorsTest, EqualityIsCaseAndTexts) {
    EXPECT_EQ(ProvisioningError::aws("x"), ProvisioningError::aws("x"));
    EXPECT_FALSE(ProvisioningError::aws("x") == ProvisioningError::github("x"));
    EXPECT_FALSE(ScaffoldError::gitFailed("a", "b") == ScaffoldError::gitFailed("a", "c"));
}

} // namespace
} // namespace qf
