#pragma once

#include "aws/aws_auth_service.h"
#include "aws/aws_method.h"
#include "http/http_client.h"
#include "model/project_model.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace qf {

// Whether the planned repository and accounts already exist, as the intake screen shows it.
struct AvailabilityResult {
    std::optional<bool> repoTaken; // nothing: no repository planned, no token, or no answer
    QStringList existingAccounts;  // the planned account names that exist, dev before prod
    std::optional<QString> note;

    friend bool operator==(const AvailabilityResult&, const AvailabilityResult&) = default;
};

// Checks a plan against GitHub and the AWS Organization. Blocks: call it off the GUI thread.
class AvailabilityChecking {
public:
    virtual ~AvailabilityChecking() = default;

    // Never throws: whatever cannot be found out is left unanswered. `stop` only lets a checker
    // end its network calls early once nobody waits for the answer.
    virtual AvailabilityResult check(const ProjectPlan& plan,
                                     const std::optional<QString>& githubToken,
                                     const std::optional<AWSMethod>& method, const QString& region,
                                     std::stop_token stop = {}) const = 0;
};

// The checker over two injected look-ups, one after the other: the repository (only with a
// planned repository and a token) and the Organization's account names (only with a method).
class LiveAvailabilityChecker final : public AvailabilityChecking {
public:
    // Exists, does not exist, or no answer for "owner/name".
    using CheckRepo = std::function<std::optional<bool>(const QString& slug, const QString& token,
                                                        std::stop_token stop)>;
    // The names of the Organization's accounts.
    using ListAccounts = std::function<QStringList(const AWSMethod& method, const QString& region,
                                                   std::stop_token stop)>;

    LiveAvailabilityChecker(CheckRepo checkRepo, ListAccounts listAccounts);

    // One GitHub repository creator over `http`, made now and serving every check.
    static CheckRepo liveCheckRepo(std::shared_ptr<const HTTPClient> http);
    // organizationAccountNames of this copy of the service; any failure gives no names.
    static ListAccounts liveListAccounts(AWSAuthService awsAuth);

    // A failing look-up counts as no answer (repository) or no accounts; names are compared
    // exactly.
    AvailabilityResult check(const ProjectPlan& plan, const std::optional<QString>& githubToken,
                             const std::optional<AWSMethod>& method, const QString& region,
                             std::stop_token stop = {}) const override;

private:
    CheckRepo checkRepo_;
    ListAccounts listAccounts_;
};

} // namespace qf
