#pragma once

#include "model/progress.h"
#include "model/project_model.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace qf {

// The dev account name without its final "-dev", which is the normalised project name. It names
// the project folder and is the project name in the project files and the AWS CLI profiles.
QString projectBaseName(const ProjectPlan& plan);

// Values are inserted exactly as given: every value that reaches them (a validated project name,
// a known region, an "owner/name" slug, a profile name, account ids) needs no escaping.
QString readmeTemplate(const QString& project);
QString accountsJSONTemplate(const QString& project, const QString& region, const QString& repo,
                             const QString& orgProfile, const QString& devAccountId,
                             const QString& prodAccountId);
QString deployWorkflowTemplate(const QString& devAccountId, const QString& prodAccountId,
                               const QString& region);

struct ProjectFile {
    QString relativePath;
    QString content;
    bool executable = false;
};

// The folders below the project folder, in the order they are created.
const QStringList& projectFolders();

// The files of the project folder, in the order they are written.
std::vector<ProjectFile> projectFiles(const ScaffoldInput& input);

} // namespace qf
