#include "awsapi/aws_error.h"
#include "awsapi/endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace qf::awsapi {
namespace {

using Environment = std::map<QString, QString>;

EnvironmentLookup lookup(Environment environment) {
    return [environment](const QString& name) -> std::optional<QString> {
        if (auto found = environment.find(name); found != environment.end()) {
            return found->second;
        }
        return std::nullopt;
    };
}

struct EndpointCase {
    const char* label;
    AWSService service;
    const char* region;
    Environment environment;
    const char* baseURL;
    const char* signingName;
    const char* signingRegion;
};
void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << c.label;
}

class EndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(EndpointTest, Resolves) {
    const EndpointCase& c = GetParam();
    const ServiceEndpoint endpoint =
        resolveEndpoint(c.service, QString::fromUtf8(c.region), lookup(c.environment));
    EXPECT_EQ(endpoint.baseURL, QString::fromUtf8(c.baseURL));
    EXPECT_EQ(endpoint.signingName, QString::fromUtf8(c.signingName));
    EXPECT_EQ(endpoint.signingRegion, QString::fromUtf8(c.signingRegion));
}

const Environment kBothOverrides = {{"AWS_ENDPOINT_URL", "https://all.example.test"},
                                    {"AWS_ENDPOINT_URL_STS", "https://sts.example.test:8443/"}};

INSTANTIATE_TEST_SUITE_P(
    Services, EndpointTest,
    ::testing::Values(EndpointCase{"sts_regional",
                                   AWSService::sts,
                                   "eu-west-1",
                                   {},
                                   "https://sts.eu-west-1.amazonaws.com",
                                   "sts",
                                   "eu-west-1"},
                      EndpointCase{"iam_global",
                                   AWSService::iam,
                                   "ap-southeast-2",
                                   {},
                                   "https://iam.amazonaws.com",
                                   "iam",
                                   "us-east-1"},
                      EndpointCase{"organizations_us_east_1",
                                   AWSService::organizations,
                                   "eu-central-1",
                                   {},
                                   "https://organizations.us-east-1.amazonaws.com",
                                   "organizations",
                                   "us-east-1"},
                      EndpointCase{"oidc_unsigned",
                                   AWSService::ssoOIDC,
                                   "eu-north-1",
                                   {},
                                   "https://oidc.eu-north-1.amazonaws.com",
                                   "",
                                   ""},
                      EndpointCase{"portal_unsigned",
                                   AWSService::ssoPortal,
                                   "us-west-2",
                                   {},
                                   "https://portal.sso.us-west-2.amazonaws.com",
                                   "",
                                   ""},
                      EndpointCase{"global_override_keeps_signing_region", AWSService::iam,
                                   "eu-west-1", kBothOverrides, "https://all.example.test", "iam",
                                   "us-east-1"},
                      EndpointCase{"service_override_wins", AWSService::sts, "eu-west-1",
                                   kBothOverrides, "https://sts.example.test:8443", "sts",
                                   "eu-west-1"},
                      EndpointCase{"oidc_variable_name",
                                   AWSService::ssoOIDC,
                                   "eu-west-1",
                                   {{"AWS_ENDPOINT_URL_SSO", "https://portal.example.test"},
                                    {"AWS_ENDPOINT_URL_SSO_OIDC", "http://127.0.0.1:4566/base/"}},
                                   "http://127.0.0.1:4566/base",
                                   "",
                                   ""},
                      EndpointCase{"portal_variable_name",
                                   AWSService::ssoPortal,
                                   "eu-west-1",
                                   {{"AWS_ENDPOINT_URL_SSO", "https://portal.example.test"},
                                    {"AWS_ENDPOINT_URL_SSO_OIDC", "http://127.0.0.1:4566"}},
                                   "https://portal.example.test",
                                   "",
                                   ""},
                      EndpointCase{"organizations_variable_name",
                                   AWSService::organizations,
                                   "us-east-1",
                                   {{"AWS_ENDPOINT_URL_ORGANIZATIONS", "https://org.example.test"}},
                                   "https://org.example.test",
                                   "organizations",
                                   "us-east-1"},
                      EndpointCase{"empty_override_ignored",
                                   AWSService::sts,
                                   "us-east-1",
                                   {{"AWS_ENDPOINT_URL_STS", ""},
                                    {"AWS_ENDPOINT_URL", "https://all.example.test"}},
                                   "https://all.example.test",
                                   "sts",
                                   "us-east-1"},
                      EndpointCase{"overrides_switched_off",
                                   AWSService::sts,
                                   "us-east-1",
                                   {{"AWS_ENDPOINT_URL", "https://all.example.test"},
                                    {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
                                   "https://sts.us-east-1.amazonaws.com",
                                   "sts",
                                   "us-east-1"}),
    [](const auto& info) { return std::string(info.param.label); });

struct RejectedCase {
    const char* label;
    AWSService service;
    const char* region;
    Environment environment;
};
void PrintTo(const RejectedCase& c, std::ostream* os) {
    *os << c.label;
}

class RejectedEndpointTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedEndpointTest, FailsWithConfigurationError) {
    const RejectedCase& c = GetParam();
    EXPECT_THROW(resolveEndpoint(c.service, QString::fromUtf8(c.region), lookup(c.environment)),
                 AWSConfigurationError);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RejectedEndpointTest,
    ::testing::Values(
        RejectedCase{"empty_region", AWSService::sts, "", {}},
        // A region is spliced into a host name: nothing may redirect the request elsewhere.
        RejectedCase{"region_with_host", AWSService::sts, "evil.example/x", {}},
        RejectedCase{"region_with_dot", AWSService::ssoPortal, "us-east-1.evil.example", {}},
        RejectedCase{"region_upper_case", AWSService::ssoOIDC, "US-EAST-1", {}},
        RejectedCase{"override_not_http",
                     AWSService::iam,
                     "us-east-1",
                     {{"AWS_ENDPOINT_URL_IAM", "ftp://iam.example.test"}}},
        RejectedCase{"override_relative",
                     AWSService::iam,
                     "us-east-1",
                     {{"AWS_ENDPOINT_URL", "localhost:4566"}}},
        RejectedCase{"override_with_query",
                     AWSService::sts,
                     "us-east-1",
                     {{"AWS_ENDPOINT_URL", "https://sts.example.test/?x=1"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CABundleTest, ComesFromAWSCABundleOnly) {
    EXPECT_EQ(awsCABundle(lookup({{"AWS_CA_BUNDLE", "/tmp/test ca.pem"}})),
              QStringLiteral("/tmp/test ca.pem"));
    EXPECT_EQ(awsCABundle(lookup({{"AWS_CA_BUNDLE", ""}})), std::nullopt);
    EXPECT_EQ(awsCABundle(lookup({})), std::nullopt);
}

} // namespace
} // namespace qf::awsapi
