#pragma once

#include "awsapi/credentials.h"

#include <QString>

#include <functional>
#include <optional>

namespace qf::awsapi {

// Reads one environment variable (nullopt when unset). Resolvers take it as a parameter so that
// tests need not change the process environment.
using EnvironmentLookup = std::function<std::optional<QString>(const QString& name)>;

// The process environment, read at each call.
EnvironmentLookup processEnvironment();

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and the optional AWS_SESSION_TOKEN; nullopt unless
// both keys are set and non-empty.
std::optional<Credentials> credentialsFromEnvironment(const EnvironmentLookup& environment);

// Gives the credentials of the environment at each call, or throws CredentialsError.
class EnvironmentCredentialResolver : public CredentialResolver {
public:
    explicit EnvironmentCredentialResolver(EnvironmentLookup environment = processEnvironment());

    Credentials resolve(std::stop_token stop) const override;

private:
    EnvironmentLookup environment_;
};

} // namespace qf::awsapi
