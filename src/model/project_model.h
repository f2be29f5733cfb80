#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace qf {

// What the user typed about the project. Never stored normalised.
struct ProjectConfig {
    QString projectName;
    QString region = QStringLiteral("us-east-1");
    QString ownerEmail;

    friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// The names a configuration and a repository owner give.
struct ProjectPlan {
    QString devAccountName;
    QString prodAccountName;
    QString devEmail;  // "—" when the owner e-mail cannot be plus-addressed
    QString prodEmail; // likewise
    std::optional<QString> repo;

    friend bool operator==(const ProjectPlan&, const ProjectPlan&) = default;
};

enum class DeployEnv { dev, prod };

QString toText(DeployEnv env);
std::optional<DeployEnv> deployEnvFromText(const QString& text);
inline size_t qHash(DeployEnv env, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(env), seed);
}

// Trims tabs and Unicode space separators at both ends, turns spaces into "-", lower-cases.
QString normalizedProjectName(const QString& name);

ProjectPlan derive(const QString& projectName, const QString& ownerEmail,
                   const std::optional<QString>& owner);

// local + "+" + tag + "@" + domain, split at the last "@"; nothing when either side is empty.
std::optional<QString> plusAddressed(const QString& email, const QString& tag);

std::optional<QString> validateProjectName(const QString& name);
std::optional<QString> validateOwnerEmail(const QString& email);
// The intake's e-mail check: validateOwnerEmail, then, once the project name passes its own
// check, validateAccountEmails for that name.
std::optional<QString> validateOwnerEmail(const QString& email, const QString& projectName);
std::optional<QString> validateRegion(const QString& region);

// AWS creates a member account only with an e-mail address of at most this many characters.
inline constexpr qsizetype kMaxAccountEmailLength = 64;

// The address a member account is created with: the owner e-mail plus-addressed with the
// account name, or the owner e-mail unchanged when it cannot be.
QString accountEmail(const QString& ownerEmail, const QString& accountName);

// Nothing when the addresses of both project accounts fit AWS's limit, else the message.
// Characters are counted as Unicode code points, as AWS counts them.
std::optional<QString> validateAccountEmails(const QString& projectName, const QString& ownerEmail);

// The 23 region codes the intake accepts, in display order, and the same as a set.
const QStringList& knownRegionList();
const QSet<QString>& knownRegions();

// The deploy role's trust policy: only the repository's workflows (dev: branch main,
// prod: any tag) may assume the role through the GitHub Actions identity provider.
QString trustPolicy(const QString& accountId, const QString& repo, DeployEnv env);

} // namespace qf
