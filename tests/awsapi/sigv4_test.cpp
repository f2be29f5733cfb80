/*
 * Checks the SigV4 signer against the reference suite on disk, and against cases the suite does
 * not cover. Each suite directory holds a context (credentials, region, service, timestamp), a raw
 * request, and the expected signed request, canonical request and string to sign. The test parses
 * the raw request, signs it with signRequest, and compares the headers and body. It then compares
 * both intermediate texts built by the sigv4 canonical helpers. Further tests check how the
 * canonical path and host line come from the URL, and that signing twice leaves only the second
 * signature.
 */
#include "awsapi/sigv4.h"
#include "awsapi/sigv4_canonical.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace qf::awsapi {
namespace {

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// Reports a test failure instead of aborting when a file is missing, and returns an empty array so
// the comparisons that follow also fail visibly.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

// A request as the suite writes it: request line, "Name:value" lines (an indented line
// continues the previous value, which HTTP unfolds into one line), a blank line, the body.
struct SuiteRequest {
    QByteArray method;
    QByteArray target;
    Headers headers;
    QByteArray body;
};

// Splits on \n only. The method is the text before the first space, and the target is everything
// between the first and last spaces, so a target with spaces stays whole: "GET /a b HTTP/1.1"
// gives the target "/a b".
SuiteRequest parseSuiteRequest(const QByteArray& text) {
    SuiteRequest request;
    const QList<QByteArray> lines = text.split('\n');
    const QByteArray& requestLine = lines.value(0);
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    request.method = requestLine.left(firstSpace);
    request.target = requestLine.mid(firstSpace + 1, lastSpace - firstSpace - 1);
    // Header lines run up to the first empty line, and i is kept so the body starts after that
    // line.
    qsizetype i = 1;
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QByteArray& line = lines[i];
        // A folded line is joined to the previous value with one space. An indented line with no
        // header before it is parsed as a header line of its own.
        if ((line.startsWith(' ') || line.startsWith('\t')) && !request.headers.empty()) {
            request.headers.back().second.append(' ').append(line.trimmed());
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // The value keeps everything after the colon untrimmed, so its whitespace is compared
        // exactly as written.
        request.headers.emplace_back(line.left(colon), line.mid(colon + 1));
    }
    // The body is every line after the blank one, joined back with \n; text with no blank line
    // gives an empty body.
    request.body = lines.mid(i + 1).join('\n');
    return request;
}

// Header order carries no meaning between different names; repeats keep their order.
Headers sortedByName(Headers headers) {
    // The comparison ignores case, so names differing only in case sort as equal and keep their
    // written order.
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
        return a.first.toLower() < b.first.toLower();
    });
    return headers;
}

// Cases that exercise signer options the services we call never use.
const std::map<std::string, std::string> kNotApplicable = {
    {"get-relative-unnormalized", "S3 rule: the path is signed without normalisation"},
    {"get-relative-relative-unnormalized", "S3 rule: the path is signed without normalisation"},
    {"get-slash-dot-slash-unnormalized", "S3 rule: the path is signed without normalisation"},
    {"get-slash-pointless-dot-unnormalized", "S3 rule: the path is signed without normalisation"},
    {"get-slash-unnormalized", "S3 rule: the path is signed without normalisation"},
    {"get-slashes-unnormalized", "S3 rule: the path is signed without normalisation"},
    {"post-sts-header-after", "the session token is added after signing and left unsigned; "
                              "our services expect it signed"},
};

// Every subdirectory of the suite directory is one case, named after the directory; entryList
// returns them sorted by name by default.
std::vector<std::string> suiteCases() {
    std::vector<std::string> names;
    const QStringList entries =
        QDir(QStringLiteral(QF_SIGV4_SUITE_DIR)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        names.push_back(entry.toStdString());
    }
    return names;
}

class SignatureSuiteTest : public testing::TestWithParam<std::string> {};

TEST_P(SignatureSuiteTest, MatchesTheReferenceSigning) {
    if (const auto skip = kNotApplicable.find(GetParam()); skip != kNotApplicable.end()) {
        GTEST_SKIP() << skip->second;
    }
    // Each case's files are read by name from its own directory.
    const QString dir = QStringLiteral(QF_SIGV4_SUITE_DIR "/") + QString::fromStdString(GetParam());
    const auto file = [&dir](const char* name) { return readFile(dir + '/' + name); };
    const QJsonObject context = QJsonDocument::fromJson(file("context.json")).object();
    const QJsonObject keys = context[QStringLiteral("credentials")].toObject();

    Credentials credentials;
    credentials.accessKeyId = keys[QStringLiteral("access_key_id")].toString();
    credentials.secretAccessKey = keys[QStringLiteral("secret_access_key")].toString();
    // The session token is set only when the context has one, and stays unset otherwise.
    if (keys.contains(QStringLiteral("token"))) {
        credentials.sessionToken = keys[QStringLiteral("token")].toString();
    }
    const QString region = context[QStringLiteral("region")].toString();
    const QString service = context[QStringLiteral("service")].toString();
    const QDateTime now =
        QDateTime::fromString(context[QStringLiteral("timestamp")].toString(), Qt::ISODate);

    const SuiteRequest source = parseSuiteRequest(file("request.txt"));
    HTTPRequest request;
    request.method = QString::fromUtf8(source.method);
    QByteArray host;
    // The URL's host is the value of the last Host header, trimmed; the header itself stays in
    // request.headers as written.
    for (const auto& [name, value] : source.headers) {
        if (name.compare("host", Qt::CaseInsensitive) == 0) {
            host = value.trimmed();
        }
    }
    // The target is the path exactly as the suite sends it (raw spaces and UTF-8 included).
    request.url = QString::fromUtf8("https://" + host + source.target);
    request.headers = source.headers;
    // An empty body is left unset rather than stored as an empty array.
    if (!source.body.isEmpty()) {
        request.body = source.body;
    }
    if (context[QStringLiteral("sign_body")].toBool()) {
        // S3's payload header: the suite's harness adds it before signing, and so do we.
        request.setHeader(
            "x-amz-content-sha256",
            QCryptographicHash::hash(source.body, QCryptographicHash::Sha256).toHex());
    }

    signRequest(request, credentials, region, service, now);

    const SuiteRequest expected = parseSuiteRequest(file("header-signed-request.txt"));
    // Both sides are sorted by name, so the order in which the signer adds its headers does not
    // matter.
    EXPECT_EQ(sortedByName(request.headers), sortedByName(expected.headers));
    EXPECT_EQ(request.body.value_or(QByteArray()), expected.body);

    // Authorization is removed before the canonical request is rebuilt, because the suite's
    // canonical request was made before any signature existed.
    HTTPRequest withoutAuthorization = request;
    std::erase_if(withoutAuthorization.headers,
                  [](const auto& header) { return header.first == "Authorization"; });
    const sigv4::CanonicalRequest canonical = sigv4::canonicalRequest(withoutAuthorization);
    EXPECT_EQ(canonical.text, file("header-canonical-request.txt"));
    // The scope's date is the first eight characters of amzDate; for example, 20150830T123600Z
    // gives 20150830.
    const QByteArray amzDate = now.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray scope =
        amzDate.left(8) + '/' + region.toUtf8() + '/' + service.toUtf8() + "/aws4_request";
    EXPECT_EQ(sigv4::stringToSign(canonical.text, amzDate, scope),
              file("header-string-to-sign.txt"));
}

// GoogleTest allows no '-' in test names, so a case named a-b runs as a_b.
INSTANTIATE_TEST_SUITE_P(AwsSuite, SignatureSuiteTest, testing::ValuesIn(suiteCases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What the suite leaves out: the host taken from the URL when the request has no Host header,
// and a path that already holds an escape (encoded again for every service but S3).
struct UrlCase {
    const char* url;
    const char* canonicalPath;
    const char* hostLine;
};

// Named in GoogleTest's output instead of dumped as bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class CanonicalUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(CanonicalUrlTest, PathAndHostComeFromTheUrl) {
    HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.url = QString::fromUtf8(GetParam().url);
    const QList<QByteArray> lines = sigv4::canonicalRequest(request).text.split('\n');
    EXPECT_EQ(lines.value(1), GetParam().canonicalPath);
    EXPECT_EQ(lines.value(3), GetParam().hostLine);
}

// Default ports 443 and 80 are dropped while 4566 and 8080 are kept, and the host is lowercased.
// User info, query and fragment stay out of the path, dot segments are resolved, and an existing
// %20 is encoded again as %2520.
INSTANTIATE_TEST_SUITE_P(
    Urls, CanonicalUrlTest,
    testing::Values(
        UrlCase{"https://sts.eu-west-1.amazonaws.com/", "/", "host:sts.eu-west-1.amazonaws.com"},
        UrlCase{"https://sts.eu-west-1.amazonaws.com", "/", "host:sts.eu-west-1.amazonaws.com"},
        UrlCase{"https://IAM.amazonaws.com:443/", "/", "host:iam.amazonaws.com"},
        UrlCase{"http://localhost:80/?a=b", "/", "host:localhost"},
        UrlCase{"https://localhost:4566/", "/", "host:localhost:4566"},
        UrlCase{"http://[::1]:8080/x", "/x", "host:[::1]:8080"},
        UrlCase{"https://user@example.com/a/./b/../c#part", "/a/c", "host:example.com"},
        UrlCase{"https://example.com/documents%20and%20settings/",
                "/documents%2520and%2520settings/", "host:example.com"}));

// Signs the same request twice, the second time with other keys, another region and a clock in
// another zone. Only the second date and credential scope may remain, with no session token and a
// single Authorization header.
TEST(SignRequestTest, SigningAgainReplacesTheEarlierSignature) {
    HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.url = QStringLiteral("https://sts.us-east-1.amazonaws.com/");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    request.body = QByteArray("Action=GetCallerIdentity&Version=2011-06-15");
    const Credentials withToken{QStringLiteral("AKIDEXAMPLE"), QStringLiteral("secret"),
                                QStringLiteral("token"), std::nullopt};
    const Credentials withoutToken{QStringLiteral("AKIDOTHER"), QStringLiteral("secret"),
                                   std::nullopt, std::nullopt};
    signRequest(request, withToken, QStringLiteral("us-east-1"), QStringLiteral("sts"),
                QDateTime(QDate(2015, 8, 30), QTime(12, 36), QTimeZone::utc()));
    // A retry half a day later, the clock's time given in another zone.
    signRequest(request, withoutToken, QStringLiteral("eu-west-1"), QStringLiteral("sts"),
                QDateTime(QDate(2015, 8, 31), QTime(2, 0), QTimeZone(3600 * 2)));

    std::map<QByteArray, std::vector<QByteArray>> byName;
    for (const auto& [name, value] : request.headers) {
        byName[name.toLower()].push_back(value);
    }
    // 02:00 at UTC+2 is 00:00 UTC, so x-amz-date must be written in UTC, not in the clock's zone.
    EXPECT_EQ(byName["x-amz-date"], std::vector<QByteArray>{"20150831T000000Z"});
    // The second credentials have no token, so the token header from the first signing must be
    // removed rather than kept.
    EXPECT_EQ(byName.count("x-amz-security-token"), 0u);
    ASSERT_EQ(byName["authorization"].size(), 1u);
    // SignedHeaders lists only content-type, host and x-amz-date, so no leftover token header was
    // signed either.
    EXPECT_TRUE(byName["authorization"][0].startsWith(
        "AWS4-HMAC-SHA256 Credential=AKIDOTHER/20150831/eu-west-1/sts/aws4_request, "
        "SignedHeaders=content-type;host;x-amz-date, Signature="));
}

} // namespace
} // namespace qf::awsapi
