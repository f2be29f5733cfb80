#pragma once

#include "awsapi/credentials.h"
#include "awsapi/environment_credential_resolver.h"
#include "awsapi/profile_credential_resolver.h"
#include "awsapi/service_client.h"

#include <QString>

#include <memory>

namespace qf::awsapi {

// What the program's clients are built with: the libcurl transport (trusting only the PEM
// bundle AWS_CA_BUNDLE names, when set), the system clock, the standard retries with real
// sleeps, and endpoint overrides from `environment`.
ClientOptions defaultClientOptions(const EnvironmentLookup& environment = processEnvironment());

// The profile resolver's network calls, made by this layer's clients over `options`: STS
// AssumeRole signed with the source credentials, the IAM Identity Center portal's
// GetRoleCredentials, and OIDC CreateToken with a refresh token. An answer without complete
// credentials or token fails with CredentialsError.
ProfileResolverHooks profileResolverHooks(ClientOptions options);

// The credentials of the named profile of the user's AWS CLI files (read lazily, at the first
// call that needs them); files and regions come from `options.environment`.
std::shared_ptr<const CredentialResolver>
makeProfileResolver(const QString& profileName, ClientOptions options = defaultClientOptions());

} // namespace qf::awsapi
