#include "model/project_model.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <QSet>

#include <random>
#include <thread>
#include <vector>

namespace qf {
namespace {

const QString kDash = QStringLiteral("\u2014");

struct NormalizeCase {
    const char16_t* input;
    const char16_t* expected;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) {
    // Tabs written out: the text becomes part of a test's name.
    *os << '"' << QString::fromUtf16(c.input).replace(u'\t', QStringLiteral("\\t")).toStdString()
        << '"';
}

class NormalizeTest : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, TrimsReplacesSpacesAndLowercases) {
    EXPECT_EQ(normalizedProjectName(QString::fromUtf16(GetParam().input)),
              QString::fromUtf16(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeTest,
    testing::Values(NormalizeCase{u"  My App  ", u"my-app"}, NormalizeCase{u"a  b", u"a--b"},
                    NormalizeCase{u"\tShop\t", u"shop"},
                    NormalizeCase{u"a\tb", u"a\tb"},             // inner tab stays
                    NormalizeCase{u"\u00A0\u2003x\u3000", u"x"}, // Zs at both ends
                    NormalizeCase{u"a\u00A0b", u"a\u00A0b"},     // inner no-break space stays
                    NormalizeCase{u"\nshop\n", u"\nshop\n"},     // line breaks are not trimmed
                    NormalizeCase{u"\u0130STANBUL",
                                  u"i\u0307stanbul"}, // Unicode, not Turkish locale
                    NormalizeCase{u"ÄPFEL Ω", u"äpfel-ω"}, NormalizeCase{u"", u""},
                    NormalizeCase{u" \t ", u""}));

TEST(DeriveTest, MakesAccountNamesEmailsAndRepo) {
    const ProjectPlan plan = derive(QStringLiteral("  My App "), QStringLiteral("me@example.com"),
                                    QStringLiteral("acme"));
    EXPECT_EQ(plan, (ProjectPlan{"my-app-dev", "my-app-prod", "me+my-app-dev@example.com",
                                 "me+my-app-prod@example.com", QStringLiteral("acme/my-app")}));
}

TEST(DeriveTest, EdgeCases) {
    // An empty name is never refused here; only the validators refuse it.
    EXPECT_EQ(derive({}, {}, std::nullopt),
              (ProjectPlan{"-dev", "-prod", kDash, kDash, std::nullopt}));
    // An empty owner is used unchanged.
    EXPECT_EQ(derive(QStringLiteral("x y"), {}, QString()).repo, QStringLiteral("/x-y"));
    // Two at signs: split at the last one.
    EXPECT_EQ(derive(QStringLiteral("s"), QStringLiteral("a@b@c.io"), std::nullopt).devEmail,
              QStringLiteral("a@b+s-dev@c.io"));
    for (const char* email : {"plain", "@example.com", "me@", "@"}) {
        const ProjectPlan plan =
            derive(QStringLiteral("s"), QString::fromLatin1(email), std::nullopt);
        EXPECT_EQ(plan.devEmail, kDash) << email;
        EXPECT_EQ(plan.prodEmail, kDash) << email;
    }
}

TEST(PlusAddressedTest, Cases) {
    EXPECT_EQ(plusAddressed("me@localhost", "t"), QStringLiteral("me+t@localhost"));
    EXPECT_EQ(plusAddressed("a@b@c", "t"), QStringLiteral("a@b+t@c"));
    EXPECT_EQ(plusAddressed("me@x.io", "we ird"), QStringLiteral("me+we ird@x.io"));
    EXPECT_EQ(plusAddressed("nope", "t"), std::nullopt);
    EXPECT_EQ(plusAddressed("@x.io", "t"), std::nullopt);
    EXPECT_EQ(plusAddressed("me@", "t"), std::nullopt);
    EXPECT_EQ(plusAddressed(QString(100000, u'@'), "t"), std::nullopt);
    // An "@" fused into another character (a combining mark after it, a prepended mark before
    // it) is not an at sign: the split falls on the last one that stands alone, if any.
    EXPECT_EQ(plusAddressed(QString::fromUtf16(u"me\u0600@x.io"), "t"), std::nullopt);
    EXPECT_EQ(plusAddressed(QString::fromUtf16(u"me@\u0301x.io"), "t"), std::nullopt);
    EXPECT_EQ(plusAddressed(QString::fromUtf16(u"me@x.io@\u0301y"), "t"),
              QString::fromUtf16(u"me+t@x.io@\u0301y"));
}

struct ValidationCase {
    std::optional<QString> (*validate)(const QString&);
    QString input;
    std::optional<QString> expected;
};

void PrintTo(const ValidationCase& c, std::ostream* os) {
    *os << '"' << c.input.left(60).toStdString() << '"';
}

class ValidationTest : public testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTest, GivesTheFirstFailingMessage) {
    EXPECT_EQ(GetParam().validate(GetParam().input), GetParam().expected)
        << GetParam().input.toStdString();
}

const std::optional<QString> kEnterName = QStringLiteral("Enter a project name.");
const std::optional<QString> kTooShort =
    QStringLiteral("Project name must be at least 2 characters.");
const std::optional<QString> kTooLong =
    QStringLiteral("Project name must be 40 characters or fewer.");
const std::optional<QString> kPattern =
    QStringLiteral("Use lowercase letters, numbers, and dashes (no leading/trailing dash).");
const std::optional<QString> kEnterEmail = QStringLiteral("Enter an owner email.");
const std::optional<QString> kBadEmail = QStringLiteral("Enter a valid email address.");
const std::optional<QString> kChooseRegion = QStringLiteral("Choose a region.");
const std::optional<QString> kUnknownRegion =
    QStringLiteral("Unknown AWS region (e.g. us-east-1).");

INSTANTIATE_TEST_SUITE_P(
    ProjectName, ValidationTest,
    testing::Values(ValidationCase{validateProjectName, "", kEnterName},
                    ValidationCase{validateProjectName, "a", kTooShort},
                    ValidationCase{validateProjectName, "ab", std::nullopt},
                    ValidationCase{validateProjectName, QString(40, u'a'), std::nullopt},
                    ValidationCase{validateProjectName, QString(41, u'a'), kTooLong},
                    ValidationCase{validateProjectName, QString(1 << 20, u'a'), kTooLong},
                    ValidationCase{validateProjectName, "a--b", std::nullopt},
                    ValidationCase{validateProjectName, "-ab", kPattern},
                    ValidationCase{validateProjectName, "ab-", kPattern},
                    ValidationCase{validateProjectName, "a\tb", kPattern},
                    ValidationCase{validateProjectName, "  ", kPattern}, // spaces are not empty
                    ValidationCase{validateProjectName, "My-app", kPattern},
                    ValidationCase{validateProjectName, "shop\n", kPattern},
                    ValidationCase{validateProjectName, "\nshop", kPattern},
                    // One grapheme (e + combining acute): too short, not two characters.
                    ValidationCase{validateProjectName, QString::fromUtf16(u"e\u0301"), kTooShort},
                    ValidationCase{validateProjectName, QString::fromUtf16(u"\U0001F600\U0001F600"),
                                   kPattern}));

INSTANTIATE_TEST_SUITE_P(
    OwnerEmail, ValidationTest,
    testing::Values(
        ValidationCase{validateOwnerEmail, "", kEnterEmail},
        ValidationCase{validateOwnerEmail, "me@example.com", std::nullopt},
        ValidationCase{validateOwnerEmail, "me@localhost", kBadEmail},
        ValidationCase{validateOwnerEmail, "a@b@c.io", kBadEmail},
        ValidationCase{validateOwnerEmail, "me @x.io", kBadEmail},
        ValidationCase{validateOwnerEmail, QString::fromUtf16(u"me\u00A0@x.io"), kBadEmail},
        ValidationCase{validateOwnerEmail, QString::fromUtf16(u"me@x.io\u2028"), kBadEmail},
        ValidationCase{validateOwnerEmail, "me@x.io\n", kBadEmail},
        ValidationCase{validateOwnerEmail, QString::fromUtf16(u"jörg@bücher.de"), std::nullopt},
        ValidationCase{validateOwnerEmail, QString(5000, u'@'), kBadEmail}));

// The accounts' addresses, owner e-mail plus-addressed with "<name>-dev" and "<name>-prod",
// must fit AWS's 64 characters; the message sits under the e-mail field.
struct AccountEmailCase {
    const char* name;
    QString projectName;
    QString ownerEmail;
    std::optional<QString> expected;
};

void PrintTo(const AccountEmailCase& c, std::ostream* os) {
    *os << c.name;
}

class AccountEmailTest : public testing::TestWithParam<AccountEmailCase> {};

TEST_P(AccountEmailTest, DerivedAddressesFitAWSLimit) {
    const AccountEmailCase& c = GetParam();
    EXPECT_EQ(validateOwnerEmail(c.ownerEmail, c.projectName), c.expected);
    // The e-mail alone is still judged as before.
    EXPECT_EQ(validateOwnerEmail(c.ownerEmail), c.expected == kBadEmail ? kBadEmail : std::nullopt);
}

// A name at its 40-character limit: "+<name>-dev" adds 45 characters to the e-mail,
// "+<name>-prod" 46.
const QString kLongestName(40, u'n');
// The owner e-mail that makes the prod address exactly `prodLength` characters long.
QString ownerEmailForProd(qsizetype prodLength) {
    return QString(prodLength - 46 - 5, u'x') + QStringLiteral("@x.io");
}
const std::optional<QString> kTooLongForLongestName =
    QStringLiteral(
        "This e-mail is too long for the accounts' addresses (at most 64 characters with +") +
    kLongestName + QStringLiteral("-prod).");

INSTANTIATE_TEST_SUITE_P(
    Boundaries, AccountEmailTest,
    testing::Values(
        AccountEmailCase{"Prod64Dev63", kLongestName, ownerEmailForProd(64), std::nullopt},
        AccountEmailCase{"Prod65Dev64", kLongestName, ownerEmailForProd(65),
                         kTooLongForLongestName},
        AccountEmailCase{"Prod66Dev65", kLongestName, ownerEmailForProd(66),
                         kTooLongForLongestName},
        // Counted in characters (code points), as AWS counts: the surrogate pair is one, so
        // the prod address has 64 characters in 65 UTF-16 units.
        AccountEmailCase{"Prod64WithSurrogatePair", kLongestName,
                         QString::fromUtf16(u"\U0001F600") + ownerEmailForProd(63), std::nullopt},
        AccountEmailCase{"ShortNameLongEmail", QStringLiteral(" Acme Shop "),
                         QString(38, u'x') + QStringLiteral("@example.com"),
                         QStringLiteral("This e-mail is too long for the accounts' addresses "
                                        "(at most 64 characters with +acme-shop-prod).")},
        // The format's message comes first.
        AccountEmailCase{"BadFormatAndTooLong", kLongestName, QString(70, u'x'), kBadEmail},
        // A name its own check refuses is not blamed on the e-mail.
        AccountEmailCase{"NameTooLong", QString(41, u'n'), ownerEmailForProd(64), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountAddressTest, TheEnginesCheckTakesTheAddressesItSends) {
    EXPECT_EQ(accountEmail(QStringLiteral("me@x.io"), QStringLiteral("shop-dev")),
              QStringLiteral("me+shop-dev@x.io"));
    EXPECT_EQ(accountEmail(QStringLiteral("nobody"), QStringLiteral("shop-dev")),
              QStringLiteral("nobody"));
    EXPECT_EQ(validateAccountEmails(kLongestName, ownerEmailForProd(64)), std::nullopt);
    EXPECT_EQ(validateAccountEmails(kLongestName, ownerEmailForProd(65)), kTooLongForLongestName);
    // An e-mail that cannot be plus-addressed goes to AWS unchanged: that is what must fit.
    EXPECT_EQ(validateAccountEmails(QStringLiteral("shop"), QString(64, u'x')), std::nullopt);
    EXPECT_TRUE(validateAccountEmails(QStringLiteral("shop"), QString(65, u'x')).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Region, ValidationTest,
    testing::Values(ValidationCase{validateRegion, "", kChooseRegion},
                    ValidationCase{validateRegion, "us-east-1", std::nullopt},
                    ValidationCase{validateRegion, "af-south-1", std::nullopt},
                    ValidationCase{validateRegion, "US-EAST-1", kUnknownRegion},
                    ValidationCase{validateRegion, " us-east-1", kUnknownRegion},
                    ValidationCase{validateRegion, "mars-north-1", kUnknownRegion}));

TEST(KnownRegionsTest, TwentyThreeInOrderAndSharedAcrossThreads) {
    ASSERT_EQ(knownRegionList().size(), 23);
    EXPECT_EQ(knownRegionList().front(), QStringLiteral("us-east-1"));
    EXPECT_EQ(knownRegionList().back(), QStringLiteral("af-south-1"));
    std::vector<std::thread> threads;
    std::vector<const QSet<QString>*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &knownRegions(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto* set : seen) {
        EXPECT_EQ(set, &knownRegions());
    }
    EXPECT_EQ(knownRegions().size(), 23);
}

TEST(DeployEnvTest, TextForms) {
    EXPECT_EQ(toText(DeployEnv::dev), QStringLiteral("dev"));
    EXPECT_EQ(toText(DeployEnv::prod), QStringLiteral("prod"));
    EXPECT_EQ(deployEnvFromText("prod"), DeployEnv::prod);
    EXPECT_EQ(deployEnvFromText("Dev"), std::nullopt);
}

TEST(TrustPolicyTest, DevDocumentByteForByte) {
    const QByteArray expected =
        "{\n"
        "  \"Version\": \"2012-10-17\",\n"
        "  \"Statement\": [{\n"
        "    \"Effect\": \"Allow\",\n"
        "    \"Principal\": { \"Federated\": "
        "\"arn:aws:iam::123456789012:oidc-provider/token.actions.githubusercontent.com\" },\n"
        "    \"Action\": \"sts:AssumeRoleWithWebIdentity\",\n"
        "    \"Condition\": {\n"
        "      \"StringEquals\": { \"token.actions.githubusercontent.com:aud\": "
        "\"sts.amazonaws.com\" },\n"
        "      \"StringLike\":  { \"token.actions.githubusercontent.com:sub\": "
        "\"repo:acme/shop:ref:refs/heads/main\" }\n"
        "    }\n"
        "  }]\n"
        "}";
    EXPECT_EQ(trustPolicy("123456789012", "acme/shop", DeployEnv::dev).toUtf8(), expected);
}

TEST(TrustPolicyTest, ProdDiffersOnlyInTheSubject) {
    QString dev = trustPolicy("123456789012", "acme/shop", DeployEnv::dev);
    const QString prod = trustPolicy("123456789012", "acme/shop", DeployEnv::prod);
    EXPECT_TRUE(prod.contains(QStringLiteral("\"repo:acme/shop:ref:refs/tags/*\" }")));
    EXPECT_EQ(
        dev.replace(QStringLiteral(":ref:refs/heads/main"), QStringLiteral(":ref:refs/tags/*")),
        prod);
    // Inserted as given, without JSON escaping.
    EXPECT_TRUE(trustPolicy("1\"2", "o/n", DeployEnv::dev).contains(QStringLiteral("iam::1\"2:")));
}

} // namespace
} // namespace qf

namespace qf {
namespace {

// Any text, including lone surrogates and huge inputs, goes through every function unharmed.
TEST(ModelRobustnessTest, ArbitraryUnicodeNeverCrashes) {
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    std::uniform_int_distribution<int> length(0, 64);
    const char16_t interesting[] = {u'@',   u' ',   u'\t',  u'-',   u'\n',
                                    0x00A0, 0x0301, 0xD83D, 0xDE00, u'.'};
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int size = length(random);
        for (int i = 0; i < size; ++i) {
            const int pick = unit(random);
            text.append(
                QChar(pick % 3 == 0 ? interesting[pick % std::size(interesting)] : char16_t(pick)));
        }
        const ProjectPlan plan = derive(text, text, text);
        EXPECT_TRUE(plan.devAccountName.endsWith(u"-dev"));
        validateProjectName(normalizedProjectName(text));
        validateOwnerEmail(text);
        validateOwnerEmail(text, text);
        validateRegion(text);
        plusAddressed(text, text);
    }
}

} // namespace
} // namespace qf
