#pragma once

#include "model/project_model.h"
#include "provisioning/progress_stream.h"

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace qf {

// Runs one provisioning sequence and reports it as a stream of progress events.
class ProvisioningEngine {
public:
    virtual ~ProvisioningEngine() = default;

    // Starts the run on a background thread and returns its stream at once. Letting go of the
    // stream (or cancelling it) requests the run to stop.
    virtual ProgressStream run(const ProjectConfig& config) = 0;
};

// The AWS operations of a run. Every operation may throw; a stop request makes the blocking
// ones end with CancellationError.
class AWSProvisioningFacade {
public:
    virtual ~AWSProvisioningFacade() = default;

    // The id of an active account with exactly this name in the Organization, or nothing.
    virtual std::optional<QString> findAccountId(const QString& name,
                                                 std::stop_token stop) const = 0;
    // Starts creating a member account; returns the create-account request id.
    virtual QString createAccount(const QString& name, const QString& email,
                                  std::stop_token stop) const = 0;
    // Returns the new account's id once the creation has succeeded; throws when it failed.
    virtual QString waitForAccount(const QString& requestId, std::stop_token stop) const = 0;
    // The member account trusts the GitHub Actions identity provider afterwards.
    virtual void ensureGitHubOIDCProvider(const QString& accountId, std::stop_token stop) const = 0;
    // The role exists with exactly this trust policy and administrator rights afterwards.
    virtual void ensureDeployRole(const QString& accountId, const QString& roleName,
                                  const QString& trustPolicy, std::stop_token stop) const = 0;
    // Gives the account the alias if possible; a refused alias is not a failure.
    virtual void ensureAccountAlias(const QString& accountId, const QString& alias,
                                    std::stop_token stop) const = 0;
};

// Runs a function on the GUI thread and waits until it has returned.
using MainThreadExecutor = std::function<void(std::function<void()>)>;

} // namespace qf
