#pragma once

#include "model/github_repo_creator.h"
#include "model/project_scaffolder.h"
#include "provisioning/provisioning_engine.h"

#include <memory>

namespace qf {

// The real provisioning run: AWS accounts and roles, the repository, the project folder, the
// AWS CLI profiles and the first push, one step after the other on a thread of its own.
// Shared by its run thread and its stream's termination handler: create it with create().
class AWSProvisioningEngine final : public ProvisioningEngine,
                                    public std::enable_shared_from_this<AWSProvisioningEngine> {
public:
    using ResultHandler = std::function<void(const ProvisionResult&)>;

    static std::shared_ptr<AWSProvisioningEngine>
    create(std::shared_ptr<const AWSProvisioningFacade> facade,
           std::shared_ptr<const GitHubRepoCreator> repoCreator,
           std::shared_ptr<const ProjectScaffolder> scaffolder, QString destination, QString region,
           QString owner, QString authenticatedLogin, QString token, ResultHandler onResult,
           MainThreadExecutor mainThread);

    ProgressStream run(const ProjectConfig& config) override;

private:
    AWSProvisioningEngine(std::shared_ptr<const AWSProvisioningFacade> facade,
                          std::shared_ptr<const GitHubRepoCreator> repoCreator,
                          std::shared_ptr<const ProjectScaffolder> scaffolder, QString destination,
                          QString region, QString owner, QString authenticatedLogin, QString token,
                          ResultHandler onResult, MainThreadExecutor mainThread);
    void perform(const ProjectConfig& config, const ProgressStream::Continuation& out,
                 std::stop_token stop) const;

    // Set once at construction; the run thread and the termination handler only read them.
    const std::shared_ptr<const AWSProvisioningFacade> facade_;
    const std::shared_ptr<const GitHubRepoCreator> repoCreator_;
    const std::shared_ptr<const ProjectScaffolder> scaffolder_;
    const QString destination_;
    const QString region_;
    const QString owner_;
    const QString authenticatedLogin_;
    const QString token_;
    const ResultHandler onResult_;
    const MainThreadExecutor mainThread_;
};

} // namespace qf
