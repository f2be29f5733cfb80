/*
 * Builds the live look-ups that a LiveAvailabilityChecker runs and merges their answers into one
 * AvailabilityResult. check() asks about the repository first, and only when both a planned
 * repository and a token are present. It then lists the Organization's account names, only when a
 * method is given, and keeps the planned names found there. A look-up that throws leaves its part
 * unanswered and does not fail the check, and the same stop token goes to both.
 */
#include "state/live_availability_checker.h"

#include "github/github_api_repo_creator.h"

namespace qf {

LiveAvailabilityChecker::LiveAvailabilityChecker(CheckRepo checkRepo, ListAccounts listAccounts)
    : checkRepo_(std::move(checkRepo))
    , listAccounts_(std::move(listAccounts)) {}

LiveAvailabilityChecker::CheckRepo
LiveAvailabilityChecker::liveCheckRepo(std::shared_ptr<const HTTPClient> http) {
    // The creator is made once here, and every copy of the returned function shares it through the
    // captured shared pointer.
    return [creator = std::make_shared<const GitHubAPIRepoCreator>(std::move(http))](
               const QString& slug, const QString& token, std::stop_token stop) {
        return creator->repoExists(slug, token, std::move(stop));
    };
}

LiveAvailabilityChecker::ListAccounts
LiveAvailabilityChecker::liveListAccounts(AWSAuthService awsAuth) {
    return [awsAuth = std::move(awsAuth)](const AWSMethod& method, const QString& region,
                                          std::stop_token stop) -> QStringList {
        try {
            // A throw from the AWS call becomes an empty list, which check() reads as no existing
            // accounts.
            return awsAuth.organizationAccountNames(method, region, std::move(stop));
        } catch (...) {
            return {};
        }
    };
}

AvailabilityResult LiveAvailabilityChecker::check(const ProjectPlan& plan,
                                                  const std::optional<QString>& githubToken,
                                                  const std::optional<AWSMethod>& method,
                                                  const QString& region,
                                                  std::stop_token stop) const {
    AvailabilityResult result;
    if (plan.repo && githubToken) {
        try {
            result.repoTaken = checkRepo_(*plan.repo, *githubToken, stop);
        } catch (...) {
            result.repoTaken.reset();
        }
    }
    if (method) {
        QStringList names;
        try {
            names = listAccounts_(*method, region, stop);
        } catch (...) {
            names.clear();
        }
        // Dev is tested before prod, so existingAccounts keeps that order; if both planned names
        // are equal and listed, the name is appended twice.
        for (const QString& planned : {plan.devAccountName, plan.prodAccountName}) {
            if (names.contains(planned, Qt::CaseSensitive)) {
                result.existingAccounts.append(planned);
            }
        }
    }
    return result;
}

} // namespace qf
