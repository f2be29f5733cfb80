// The query-protocol (XML) answers and error documents of STS and IAM, read by the real
// clients from a fake server that answers with the input.

#include "aws_answer_checks.h"

#include "awsapi/iam_client.h"
#include "awsapi/sts_client.h"

namespace {

using namespace qf;
using namespace qf::awsapi;

const QString kRegion = QStringLiteral("us-east-1");

STSClient sts(const ClientOptions& options) {
    return STSClient(kRegion, fuzz::fixedCredentials(), options);
}

IAMClient iam(const ClientOptions& options) {
    return IAMClient(kRegion, fuzz::fixedCredentials(), options);
}

const fuzz::AWSOperation kOperations[] = {
    {"GetCallerIdentity", [](const ClientOptions& o) { sts(o).getCallerIdentity(); }},
    {"AssumeRole",
     [](const ClientOptions& o) {
         sts(o).assumeRole({QStringLiteral("arn:aws:iam::111111111111:role/R"), QStringLiteral("s"),
                            900, std::nullopt});
     }},
    {"ListOpenIDConnectProviders",
     [](const ClientOptions& o) { iam(o).listOpenIDConnectProviders(); }},
    {"CreateOpenIDConnectProvider",
     [](const ClientOptions& o) {
         iam(o).createOpenIDConnectProvider({QStringLiteral("https://issuer.example"),
                                             {QStringLiteral("sts.amazonaws.com")},
                                             {QStringLiteral("0123")}});
     }},
    {"GetRole", [](const ClientOptions& o) { iam(o).getRole({QStringLiteral("deploy")}); }},
    {"CreateRole",
     [](const ClientOptions& o) {
         iam(o).createRole({QStringLiteral("deploy"), QStringLiteral("{}"), std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt});
     }},
    {"UpdateAssumeRolePolicy",
     [](const ClientOptions& o) {
         iam(o).updateAssumeRolePolicy({QStringLiteral("deploy"), QStringLiteral("{}")});
     }},
    {"AttachRolePolicy",
     [](const ClientOptions& o) {
         iam(o).attachRolePolicy(
             {QStringLiteral("deploy"), QStringLiteral("arn:aws:iam::aws:policy/P")});
     }},
    {"ListAccountAliases", [](const ClientOptions& o) { iam(o).listAccountAliases({}); }},
    {"CreateAccountAlias",
     [](const ClientOptions& o) { iam(o).createAccountAlias({QStringLiteral("alias")}); }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [index, script] =
        fuzz::choose(data, size, std::size(kOperations), [](int i) { return kOperations[i].name; });
    fuzz::runAWSOperation(kOperations[index], script);
    return 0;
}
