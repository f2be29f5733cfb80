#include "provisioning/aws_provisioning_engine.h"

#include "provisioning/provisioning_runs.h"

#include "model/errors.h"

namespace qf {

namespace {

QString failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ProvisioningError& error) {
        return error.message();
    } catch (const ScaffoldError& error) {
        return error.message();
    } catch (const std::exception& error) {
        // Every error type of this system returns its user-facing message here.
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace

AWSProvisioningEngine::AWSProvisioningEngine(std::shared_ptr<const AWSProvisioningFacade> facade,
                                             std::shared_ptr<const GitHubRepoCreator> repoCreator,
                                             std::shared_ptr<const ProjectScaffolder> scaffolder,
                                             QString destination, QString region, QString owner,
                                             QString authenticatedLogin, QString token,
                                             ResultHandler onResult, MainThreadExecutor mainThread)
    : facade_(std::move(facade))
    , repoCreator_(std::move(repoCreator))
    , scaffolder_(std::move(scaffolder))
    , destination_(std::move(destination))
    , region_(std::move(region))
    , owner_(std::move(owner))
    , authenticatedLogin_(std::move(authenticatedLogin))
    , token_(std::move(token))
    , onResult_(std::move(onResult))
    , mainThread_(std::move(mainThread)) {}

std::shared_ptr<AWSProvisioningEngine>
AWSProvisioningEngine::create(std::shared_ptr<const AWSProvisioningFacade> facade,
                              std::shared_ptr<const GitHubRepoCreator> repoCreator,
                              std::shared_ptr<const ProjectScaffolder> scaffolder,
                              QString destination, QString region, QString owner,
                              QString authenticatedLogin, QString token, ResultHandler onResult,
                              MainThreadExecutor mainThread) {
    return std::shared_ptr<AWSProvisioningEngine>(new AWSProvisioningEngine(
        std::move(facade), std::move(repoCreator), std::move(scaffolder), std::move(destination),
        std::move(region), std::move(owner), std::move(authenticatedLogin), std::move(token),
        std::move(onResult), std::move(mainThread)));
}

ProgressStream AWSProvisioningEngine::run(const ProjectConfig& config) {
    return startProducer([self = shared_from_this(),
                          config](const ProgressStream::Continuation& out, std::stop_token stop) {
        try {
            self->perform(config, out, stop);
        } catch (...) {
            out.yield(ProgressEvent::make(QStringLiteral("Failed"), StepStatus::failed,
                                          failureText(std::current_exception())));
        }
    });
}

void AWSProvisioningEngine::perform(const ProjectConfig& config,
                                    const ProgressStream::Continuation& out,
                                    std::stop_token stop) const {
    const auto report = [&out](const QString& step, StepStatus status,
                               std::optional<QString> detail = std::nullopt) {
        out.yield(ProgressEvent::make(step, status, std::move(detail)));
    };
    const QString name = normalizedProjectName(config.projectName);
    const QString devName = name + QStringLiteral("-dev");
    const QString prodName = name + QStringLiteral("-prod");
    const QString repoSlug = owner_ + u'/' + name;
    // AWS would refuse such an address only when the first account is created: refuse it first.
    if (auto tooLong = validateAccountEmails(config.projectName, config.ownerEmail)) {
        throw ProvisioningError::invalidInput(*tooLong);
    }

    const QString checkStep = QStringLiteral("Check organization");
    report(checkStep, StepStatus::running);
    const std::optional<QString> existingDev = facade_->findAccountId(devName, stop);
    const std::optional<QString> existingProd = facade_->findAccountId(prodName, stop);
    if (existingDev.has_value() != existingProd.has_value()) {
        throw ProvisioningError::partialState(existingDev ? devName : prodName);
    }
    report(checkStep, StepStatus::done);

    const auto ensureAccount = [&](const QString& step, const QString& accountName,
                                   const std::optional<QString>& existing) {
        if (existing) {
            report(step, StepStatus::done, QStringLiteral("exists: ") + *existing);
            return *existing;
        }
        report(step, StepStatus::running);
        const QString requestId =
            facade_->createAccount(accountName, accountEmail(config.ownerEmail, accountName), stop);
        const QString accountId = facade_->waitForAccount(requestId, stop);
        report(step, StepStatus::done, accountId);
        return accountId;
    };
    const QString devId = ensureAccount(QStringLiteral("Dev account"), devName, existingDev);
    const QString prodId = ensureAccount(QStringLiteral("Prod account"), prodName, existingProd);

    const QString repoStep = QStringLiteral("GitHub repo");
    report(repoStep, StepStatus::running);
    const QString repoURL =
        repoCreator_->createRepo(owner_, name, token_, authenticatedLogin_, stop);
    report(repoStep, StepStatus::done, repoURL);

    for (const auto& [env, accountId] :
         {std::pair{DeployEnv::dev, devId}, std::pair{DeployEnv::prod, prodId}}) {
        const QString step = QStringLiteral("Configure ") + toText(env);
        report(step, StepStatus::running);
        facade_->ensureAccountAlias(accountId, name + u'-' + toText(env), stop);
        facade_->ensureGitHubOIDCProvider(accountId, stop);
        facade_->ensureDeployRole(accountId,
                                  env == DeployEnv::dev ? QStringLiteral("AppDeployRoleDev")
                                                        : QStringLiteral("AppDeployRoleProd"),
                                  trustPolicy(accountId, repoSlug, env), stop);
        report(step, StepStatus::done);
    }

    const ScaffoldInput input{derive(config.projectName, config.ownerEmail, owner_),
                              region_,
                              devId,
                              prodId,
                              repoURL,
                              repoSlug,
                              destination_,
                              token_,
                              QString()};

    const QString filesStep = QStringLiteral("Write project files");
    report(filesStep, StepStatus::running);
    const QString projectDir = scaffolder_->scaffold(input, stop);
    report(filesStep, StepStatus::done, projectDir);

    const QString profilesStep = QStringLiteral("Configure AWS profiles");
    report(profilesStep, StepStatus::running);
    scaffolder_->writeAWSProfiles(input, stop);
    report(profilesStep, StepStatus::done);

    const QString pushStep = QStringLiteral("Push to GitHub");
    report(pushStep, StepStatus::running);
    {
        const ProvisioningRuns::UninterruptibleStep toTheEnd;
        scaffolder_->pushToGitHub(projectDir, repoSlug, token_, stop);
    }
    report(pushStep, StepStatus::done);

    const ProvisionResult result{devId, prodId, repoURL, projectDir};
    if (onResult_) {
        const auto deliver = [this, &result] { onResult_(result); };
        if (mainThread_) {
            mainThread_(deliver);
        } else {
            deliver();
        }
    }
    report(QStringLiteral("Done"), StepStatus::done);
}

} // namespace qf
