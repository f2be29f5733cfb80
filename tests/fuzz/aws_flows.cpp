// The sign-in checks, the IAM Identity Center device flow, the account listing and the
// provisioning operations, each a sequence of AWS calls answered by a fake server from the
// input. Each promises a closed set of failures; nothing else may come out.

#include "aws_answer_checks.h"

#include "aws/auth_error.h"
#include "aws/aws_account_checks.h"
#include "aws/aws_auth_service.h"
#include "aws/sso_device_flow.h"
#include "model/errors.h"
#include "provisioning/sdk_provisioning_facade.h"
#include "secrets/in_memory_secret_store.h"

namespace {

using namespace qf;
using awsapi::AWSDecodingError;
using awsapi::AWSServiceError;
using awsapi::ClientOptions;

const QString kRegion = QStringLiteral("us-east-1");

// The failures of a call that passes the AWS layer's own failures on.
template <typename... More, typename Call>
void passesAWSFailures(const char* name, Call&& call) {
    fuzz::survives<AWSServiceError, AWSDecodingError, TransportError, More...>(name, call);
}

SDKProvisioningFacade facade(const ClientOptions& options) {
    return SDKProvisioningFacade([](std::stop_token) { return fuzz::fixedCredentials(); }, kRegion,
                                 options,
                                 [](std::chrono::nanoseconds, std::stop_token) { return true; });
}

AWSAuthService authService(const ClientOptions& options) {
    auto store = std::make_shared<InMemorySecretStore>();
    store->set(QStringLiteral("AKIDEXAMPLE:secret"), AWSAuthService::kAccessKeyPairKey);
    return AWSAuthService(std::make_shared<SDKAWSValidator>(options),
                          std::make_shared<SDKAWSBootstrapper>(options), store, options, {});
}

const QString kAccount = QStringLiteral("222222222222");

using Flow = std::function<void(const ClientOptions&)>;

const std::pair<const char*, Flow> kFlows[] = {
    // The checks turn every failure into an AuthError.
    {"validate",
     [](const ClientOptions& o) {
         fuzz::survives<AuthError>("validate", [&] {
             SDKAWSValidator(o).validate(fuzz::fixedCredentials(), kRegion, {});
         });
     }},
    {"checkAccount",
     [](const ClientOptions& o) {
         fuzz::survives<AuthError>("checkAccount", [&] {
             SDKAWSBootstrapper(o).checkAccount(fuzz::fixedCredentials(), kRegion, {});
         });
     }},
    {"createOrganization",
     [](const ClientOptions& o) {
         fuzz::survives<AuthError>("createOrganization", [&] {
             SDKAWSBootstrapper(o).createOrganization(fuzz::fixedCredentials(), kRegion, {});
         });
     }},
    {"enableOrganization",
     [](const ClientOptions& o) {
         fuzz::survives<AuthError>("enableOrganization",
                                   [&] { authService(o).enableOrganization(kRegion); });
     }},
    {"deviceFlow",
     [](const ClientOptions& o) {
         const auto opened = [](const QUrl& url) {
             if (url.scheme() != u"https" || url.host().isEmpty()) {
                 fuzz::fail("deviceFlow", "opened a page that is not an https address");
             }
         };
         const SSODeviceFlow flow(std::make_shared<SDKSSOFlowClient>(o),
                                  [](std::chrono::nanoseconds, std::stop_token) {});
         passesAWSFailures<AuthError>("deviceFlow", [&] {
             const SSORoleCredentials credentials =
                 flow.authorize(QStringLiteral("https://example.awsapps.com/start"), kRegion,
                                kAccount, QStringLiteral("Admin"), opened);
             if (credentials.accessKeyId.isNull() || credentials.secretAccessKey.isNull()) {
                 fuzz::fail("deviceFlow", "gave credentials without keys");
             }
         });
     }},
    {"organizationAccountNames",
     [](const ClientOptions& o) {
         passesAWSFailures<AuthError>("organizationAccountNames", [&] {
             authService(o).organizationAccountNames(AWSMethod::accessKeys(), kRegion);
         });
     }},
    {"findAccountId",
     [](const ClientOptions& o) {
         passesAWSFailures<ProvisioningError>(
             "findAccountId", [&] { facade(o).findAccountId(QStringLiteral("app-dev"), {}); });
     }},
    {"createAccount",
     [](const ClientOptions& o) {
         passesAWSFailures<ProvisioningError>("createAccount", [&] {
             facade(o).createAccount(QStringLiteral("app-dev"),
                                     QStringLiteral("a+app-dev@example.com"), {});
         });
     }},
    {"waitForAccount",
     [](const ClientOptions& o) {
         passesAWSFailures<ProvisioningError>(
             "waitForAccount", [&] { facade(o).waitForAccount(QStringLiteral("car-1"), {}); });
     }},
    {"ensureGitHubOIDCProvider",
     [](const ClientOptions& o) {
         passesAWSFailures<ProvisioningError>(
             "ensureGitHubOIDCProvider", [&] { facade(o).ensureGitHubOIDCProvider(kAccount, {}); });
     }},
    {"ensureDeployRole",
     [](const ClientOptions& o) {
         passesAWSFailures<ProvisioningError>("ensureDeployRole", [&] {
             facade(o).ensureDeployRole(kAccount, QStringLiteral("app-dev-deploy"),
                                        QStringLiteral("{}"), {});
         });
     }},
    {"ensureAccountAlias",
     [](const ClientOptions& o) {
         passesAWSFailures<ProvisioningError>("ensureAccountAlias", [&] {
             facade(o).ensureAccountAlias(kAccount, QStringLiteral("app-dev"), {});
         });
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [index, script] =
        fuzz::choose(data, size, std::size(kFlows), [](int i) { return kFlows[i].first; });
    kFlows[index].second(fuzz::clientOptions(std::make_shared<fuzz::ScriptedServer>(script)));
    return 0;
}
