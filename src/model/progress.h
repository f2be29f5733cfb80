#pragma once

#include "model/project_model.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace qf {

enum class StepStatus { pending, running, done, failed };

QString toText(StepStatus status);

// One line of progress. Every event gets a fresh random id, so two events of the same step and
// status are still different events.
struct ProgressEvent {
    QUuid id;
    QString step;
    StepStatus status = StepStatus::pending;
    std::optional<QString> detail;

    static ProgressEvent make(QString step, StepStatus status,
                              std::optional<QString> detail = std::nullopt);

    friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// What a successful run created.
struct ProvisionResult {
    QString devAccountId;
    QString prodAccountId;
    QString repoURL;
    QString projectDir;

    friend bool operator==(const ProvisionResult&, const ProvisionResult&) = default;
};

// Everything the project scaffolder needs; built by the provisioning engine.
struct ScaffoldInput {
    ProjectPlan plan;
    QString region;
    QString devAccountId;
    QString prodAccountId;
    QString repoURL;
    QString repoSlug;
    QString destination; // the folder the user chose; the project folder is made inside it
    QString githubToken;
    QString orgProfile; // empty: the default AWS CLI profile

    friend bool operator==(const ScaffoldInput&, const ScaffoldInput&) = default;
};

} // namespace qf
