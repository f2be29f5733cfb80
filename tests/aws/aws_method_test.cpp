#include "aws/aws_method.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace qf {
namespace {

const AWSMethod kSSO = AWSMethod::sso("https://my-org.awsapps.com/start", "eu-west-1",
                                      "123456789012", "AdministratorAccess");

TEST(AWSMethodTest, WritesCompactJSONWithOneMemberNamedAfterTheCase) {
    const std::pair<AWSMethod, QByteArray> cases[] = {
        {AWSMethod::profile("dev"), R"({"profile":{"name":"dev"}})"},
        {AWSMethod::accessKeys(), R"({"accessKeys":{}})"},
        {kSSO, R"({"sso":{"startURL":"https://my-org.awsapps.com/start","region":"eu-west-1",)"
               R"("accountId":"123456789012","roleName":"AdministratorAccess"}})"},
    };
    for (const auto& [method, expected] : cases) {
        const QString text = method.toJSON();
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\s"))));
        // The members of the inner object may come in any order.
        EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()), QJsonDocument::fromJson(expected));
        EXPECT_EQ(AWSMethod::fromJSON(text), method);
    }
}

TEST(AWSMethodTest, TextsNeedingEscapesRoundTrip) {
    const AWSMethod methods[] = {
        AWSMethod::profile(QString::fromUtf16(u"a \"quoted\" back\\slash /solidus\n\t\u0001 é 🔑")),
        AWSMethod::profile(QString()),
        AWSMethod::sso("u\"", "r\\", QString::fromUtf16(u"\u2028"), "}{"),
    };
    for (const AWSMethod& method : methods) {
        EXPECT_EQ(AWSMethod::fromJSON(method.toJSON()), method) << method.toJSON().toStdString();
    }
}

TEST(AWSMethodTest, ReadsStoredForms) {
    const std::pair<const char*, AWSMethod> cases[] = {
        {R"({"profile":{"name":"dev"}})", AWSMethod::profile("dev")},
        {R"({"profile":{"name":"a","extra":1},"unknown":[1]})", AWSMethod::profile("a")},
        {R"({"accessKeys":{},"note":"x"})", AWSMethod::accessKeys()},
        {R"({"accessKeys":{"x":1}})", AWSMethod::accessKeys()},
        {R"( { "sso" : { "roleName":"AdministratorAccess", "accountId":"123456789012",
              "region":"eu-west-1", "startURL":"https:\/\/my-org.awsapps.com\/start",
              "extra":null } } )",
         kSSO},
        {R"({"profile":{"name":"\u00e9\ud83d\udd11"}})",
         AWSMethod::profile(QString::fromUtf16(u"é🔑"))},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AWSMethod::fromJSON(QString::fromUtf8(text)), expected);
    }
}

TEST(AWSMethodTest, RejectsOtherTexts) {
    const char* const wrongKeyCount = "Invalid number of keys found, expected one.";
    const std::pair<const char*, const char*> cases[] = {
        // Not exactly one recognised member.
        {"{}", wrongKeyCount},
        {R"({"note":"x"})", wrongKeyCount},
        {R"({"profile":{"name":"a"},"sso":{}})", wrongKeyCount},
        {R"({"profile":{"name":"a"},"accessKeys":{},"sso":{}})", wrongKeyCount},
        // Payloads that do not hold the case's fields.
        {R"({"sso":{"startURL":"u","region":"r","accountId":"1"}})", nullptr},
        {R"({"sso":{"startURL":"u","region":null,"accountId":"1","roleName":"n"}})", nullptr},
        {R"({"profile":{"name":5}})", nullptr},
        {R"({"profile":{}})", nullptr},
        {R"({"profile":"dev"})", nullptr},
        {R"({"accessKeys":null})", nullptr},
        {R"({"accessKeys":[]})", nullptr},
        // Not a JSON object.
        {"", nullptr},
        {"[]", nullptr},
        {R"("profile")", nullptr},
        {R"({"profile":{"name":"dev"})", nullptr},
        {"not json", nullptr},
    };
    for (const auto& [text, description] : cases) {
        SCOPED_TRACE(text);
        try {
            (void)AWSMethod::fromJSON(QString::fromUtf8(text));
            ADD_FAILURE() << "read without failing";
        } catch (const AWSMethodDecodingError& error) {
            if (description != nullptr) {
                EXPECT_STREQ(error.what(), description);
            } else {
                EXPECT_STRNE(error.what(), wrongKeyCount);
            }
        }
    }
}

} // namespace
} // namespace qf
