// The JSON 1.1 answers of Organizations and the REST-JSON answers of IAM Identity Center (OIDC
// and portal), with their error shapes, read by the real clients from a fake server that
// answers with the input.

#include "aws_answer_checks.h"

#include "awsapi/organizations_client.h"
#include "awsapi/sso_oidc_client.h"
#include "awsapi/sso_portal_client.h"

namespace {

using namespace qf;
using namespace qf::awsapi;

const QString kRegion = QStringLiteral("eu-west-1");

OrganizationsClient organizations(const ClientOptions& options) {
    return OrganizationsClient(kRegion, fuzz::fixedCredentials(), options);
}

const fuzz::AWSOperation kOperations[] = {
    {"DescribeOrganization",
     [](const ClientOptions& o) { organizations(o).describeOrganization(); }},
    {"CreateOrganization",
     [](const ClientOptions& o) { organizations(o).createOrganization({QStringLiteral("ALL")}); }},
    {"ListAccounts",
     [](const ClientOptions& o) {
         organizations(o).listAccounts({QStringLiteral("t"), 20});
     }},
    {"CreateAccount",
     [](const ClientOptions& o) {
         organizations(o).createAccount(
             {QStringLiteral("a+dev@example.com"), QStringLiteral("app-dev"),
              QStringLiteral("OrganizationAccountAccessRole"), std::nullopt});
     }},
    {"DescribeCreateAccountStatus",
     [](const ClientOptions& o) {
         organizations(o).describeCreateAccountStatus({QStringLiteral("car-1")});
     }},
    {"RegisterClient",
     [](const ClientOptions& o) {
         SSOOIDCClient(kRegion, o)
             .registerClient({QStringLiteral("app"),
                              QStringLiteral("public"),
                              {QStringLiteral("sso:account:access")}});
     }},
    {"StartDeviceAuthorization",
     [](const ClientOptions& o) {
         SSOOIDCClient(kRegion, o)
             .startDeviceAuthorization({QStringLiteral("id"), QStringLiteral("secret"),
                                        QStringLiteral("https://example.awsapps.com/start")});
     }},
    {"CreateToken",
     [](const ClientOptions& o) {
         SSOOIDCClient(kRegion, o)
             .createToken({QStringLiteral("id"), QStringLiteral("secret"),
                           QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"),
                           QStringLiteral("device")});
     }},
    {"GetRoleCredentials",
     [](const ClientOptions& o) {
         SSOPortalClient(kRegion, o)
             .getRoleCredentials({QStringLiteral("Admin"), QStringLiteral("111111111111"),
                                  QStringLiteral("token")});
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [index, script] =
        fuzz::choose(data, size, std::size(kOperations), [](int i) { return kOperations[i].name; });
    fuzz::runAWSOperation(kOperations[index], script);
    return 0;
}
