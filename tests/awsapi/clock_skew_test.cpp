// A computer whose clock is off: AWS refuses the signing time, the layer learns AWS's time from
// the answer's Date header, sends the request once more and signs later ones right away.
#include "awsapi/clock_skew.h"
#include "awsapi/organizations_client.h"
#include "fake_transport.h"

#include <gtest/gtest.h>

namespace qf::awsapi {
namespace {

using testing::CountingResolver;
using testing::FakeTransport;
using testing::testCredentials;
using testing::testOptions;

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// AWS's clock in the answers below: an hour after the test clock (2024-05-01 12:00:00 UTC).
const QByteArray kAWSDate = "Wed, 01 May 2024 13:00:00 GMT";

QByteArray queryError(const char* code, const char* message) {
    return QByteArray("<ErrorResponse><Error><Type>Sender</Type><Code>") + code +
           "</Code><Message>" + message + "</Message></Error></ErrorResponse>";
}

struct SkewCase {
    const char* label;
    int status;
    QByteArray body;
    Headers headers;
    bool repeated;
};
void PrintTo(const SkewCase& c, std::ostream* os) {
    *os << c.label;
}

class ClockSkewTest : public ::testing::TestWithParam<SkewCase> {};

QByteArray signedAt(const HTTPRequest& request) {
    return HTTPResponse{200, request.headers}.header("X-Amz-Date").value_or(QByteArray());
}

TEST_P(ClockSkewTest, ARefusedSigningTimeIsCorrectedOnceAndForLaterRequests) {
    const SkewCase& c = GetParam();
    auto transport = std::make_shared<FakeTransport>();
    transport->reply(c.status, c.body, c.headers);
    ClientOptions options = testOptions(transport);
    options.clockSkew = std::make_shared<ClockSkew>();
    const auto client = [&] {
        return OrganizationsClient(QStringLiteral("us-east-1"),
                                   std::make_shared<CountingResolver>(testCredentials()), options);
    };

    if (!c.repeated) {
        EXPECT_THROW(client().describeOrganization(), AWSServiceError);
        EXPECT_EQ(transport->requests().size(), 1u);
        EXPECT_EQ(options.clockSkew->offset(), std::chrono::milliseconds(0));
        return;
    }
    transport->reply(200, "{}");
    transport->reply(200, "{}");
    client().describeOrganization();
    client().describeOrganization(); // another client of the same process
    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(signedAt(requests[0]), "20240501T120000Z");
    EXPECT_EQ(signedAt(requests[1]), "20240501T130000Z");
    EXPECT_EQ(signedAt(requests[2]), "20240501T130000Z");
}

const Headers kDated = {{"Date", kAWSDate}};

INSTANTIATE_TEST_SUITE_P(
    Answers, ClockSkewTest,
    ::testing::Values(
        SkewCase{"QuerySignatureExpired", 403,
                 queryError("SignatureDoesNotMatch",
                            "Signature expired: 20240501T120000Z is now earlier than "
                            "20240501T124500Z (20240501T130000Z - 15 min.)"),
                 kDated, true},
        SkewCase{"QuerySignatureNotYetCurrent", 403,
                 queryError("SignatureDoesNotMatch",
                            "Signature not yet current: 20240501T120000Z is still later than "
                            "20240501T111500Z (20240501T110000Z + 15 min.)"),
                 kDated, true},
        SkewCase{"JsonSignatureExpired", 400,
                 R"({"__type":"InvalidSignatureException","message":"Signature expired: )"
                 R"(20240501T120000Z is now earlier than 20240501T124500Z"})",
                 kDated, true},
        SkewCase{"RequestTimeTooSkewed", 403,
                 queryError("RequestTimeTooSkewed", "The difference between the request time "
                                                    "and the current time is too large."),
                 kDated, true},
        SkewCase{"WrongSecret", 403,
                 queryError("SignatureDoesNotMatch",
                            "The request signature we calculated does not match the signature "
                            "you provided."),
                 kDated, false},
        SkewCase{"ExpiredWithoutADate",
                 403,
                 queryError("SignatureDoesNotMatch", "Signature expired: 20240501T120000Z"),
                 {},
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace qf::awsapi
