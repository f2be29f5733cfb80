#pragma once

#include "awsapi/environment_credential_resolver.h"

#include <QString>

#include <optional>

namespace qf::awsapi {

enum class AWSService { sts, organizations, iam, ssoOIDC, ssoPortal };

// AWS's service id: "STS", "Organizations", "IAM", "SSO OIDC", "SSO". Names the service in
// errors and, upper-cased with spaces as "_", in AWS_ENDPOINT_URL_<SERVICE>.
QString serviceId(AWSService service);

struct ServiceEndpoint {
    QString baseURL{};       // scheme, host, optional port and base path; no trailing "/"
    QString signingName{};   // SigV4 service name; empty for the unsigned services
    QString signingRegion{}; // SigV4 region; empty for the unsigned services
};

// Where a client for `region` sends its requests in the commercial partition: STS regional,
// IAM global and Organizations in us-east-1 (both signed for us-east-1), the IAM Identity
// Center OIDC and portal services regional and unsigned. AWS_ENDPOINT_URL_<SERVICE>, then
// AWS_ENDPOINT_URL, replace the address as in the AWS SDKs (unless
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is true); the signing region stays. Throws
// AWSConfigurationError for a region that cannot be a host name label or an override that is
// not an absolute http(s) address.
ServiceEndpoint resolveEndpoint(AWSService service, const QString& region,
                                const EnvironmentLookup& environment = processEnvironment());

// The PEM bundle that AWS_CA_BUNDLE names, trusted instead of the system's; absent when unset
// or empty.
std::optional<QString> awsCABundle(const EnvironmentLookup& environment = processEnvironment());

} // namespace qf::awsapi
