#include "model/project_model.h"

#include "qf/config.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace qf {

namespace {

const QString kEmDash = QStringLiteral("\u2014");

bool isHorizontalSpace(QChar ch) {
    return ch == u'\t' || ch.category() == QChar::Separator_Space;
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// A surrogate pair is one character; a lone surrogate counts as one too.
qsizetype codePointCount(const QString& text) {
    qsizetype count = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            --count;
            ++i;
        }
    }
    return count;
}

// The whole text must match: "$" alone would also accept a text that ends in a line feed.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) {
    const auto match = pattern.match(text);
    return match.hasMatch() && match.capturedStart(0) == 0 &&
           match.capturedLength(0) == text.size();
}

// The last "@" that stands as a character of its own: one fused with a combining mark after it
// (or a prepended mark before it) is part of another user-perceived character.
qsizetype lastAtSign(const QString& email) {
    qsizetype at = email.lastIndexOf(u'@');
    if (at < 0) {
        return at;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, email);
    for (; at >= 0; at = at > 0 ? email.lastIndexOf(u'@', at - 1) : -1) {
        finder.setPosition(at);
        const bool startsCharacter = finder.isAtBoundary();
        finder.setPosition(at + 1);
        if (startsCharacter && finder.isAtBoundary()) {
            break;
        }
    }
    return at;
}

} // namespace

QString toText(DeployEnv env) {
    return env == DeployEnv::dev ? QStringLiteral("dev") : QStringLiteral("prod");
}

std::optional<DeployEnv> deployEnvFromText(const QString& text) {
    if (text == u"dev") {
        return DeployEnv::dev;
    }
    if (text == u"prod") {
        return DeployEnv::prod;
    }
    return std::nullopt;
}

QString normalizedProjectName(const QString& name) {
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && isHorizontalSpace(name[begin])) {
        ++begin;
    }
    while (end > begin && isHorizontalSpace(name[end - 1])) {
        --end;
    }
    QString trimmed = name.mid(begin, end - begin);
    trimmed.replace(u' ', u'-');
    return trimmed.toLower();
}

std::optional<QString> plusAddressed(const QString& email, const QString& tag) {
    const qsizetype at = lastAtSign(email);
    if (at < 0) {
        return std::nullopt;
    }
    const QString local = email.left(at);
    const QString domain = email.mid(at + 1);
    if (local.isEmpty() || domain.isEmpty()) {
        return std::nullopt;
    }
    return local + u'+' + tag + u'@' + domain;
}

ProjectPlan derive(const QString& projectName, const QString& ownerEmail,
                   const std::optional<QString>& owner) {
    const QString name = normalizedProjectName(projectName);
    ProjectPlan plan;
    plan.devAccountName = name + QStringLiteral("-dev");
    plan.prodAccountName = name + QStringLiteral("-prod");
    plan.devEmail = plusAddressed(ownerEmail, plan.devAccountName).value_or(kEmDash);
    plan.prodEmail = plusAddressed(ownerEmail, plan.prodAccountName).value_or(kEmDash);
    if (owner) {
        plan.repo = *owner + u'/' + name;
    }
    return plan;
}

std::optional<QString> validateProjectName(const QString& name) {
    // Per thread: matching shares the compiled pattern's scratch state.
    thread_local const QRegularExpression pattern(
        QStringLiteral("^[a-z0-9]([a-z0-9-]*[a-z0-9])?$"));
    if (name.isEmpty()) {
        return QStringLiteral("Enter a project name.");
    }
    const qsizetype length = graphemeCount(name);
    if (length < 2) {
        return QStringLiteral("Project name must be at least 2 characters.");
    }
    if (length > 40) {
        return QStringLiteral("Project name must be 40 characters or fewer.");
    }
    if (!matchesWhole(pattern, name)) {
        return QStringLiteral(
            "Use lowercase letters, numbers, and dashes (no leading/trailing dash).");
    }
    return std::nullopt;
}

std::optional<QString> validateOwnerEmail(const QString& email) {
    thread_local const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    if (email.isEmpty()) {
        return QStringLiteral("Enter an owner email.");
    }
    if (!matchesWhole(pattern, email)) {
        return QStringLiteral("Enter a valid email address.");
    }
    return std::nullopt;
}

std::optional<QString> validateOwnerEmail(const QString& email, const QString& projectName) {
    if (auto message = validateOwnerEmail(email)) {
        return message;
    }
    // A name the name check refuses is that field's fault, not the e-mail's.
    if (validateProjectName(normalizedProjectName(projectName))) {
        return std::nullopt;
    }
    return validateAccountEmails(projectName, email);
}

QString accountEmail(const QString& ownerEmail, const QString& accountName) {
    return plusAddressed(ownerEmail, accountName).value_or(ownerEmail);
}

std::optional<QString> validateAccountEmails(const QString& projectName,
                                             const QString& ownerEmail) {
    const QString name = normalizedProjectName(projectName);
    const QString prodName = name + QStringLiteral("-prod");
    for (const QString& accountName : {name + QStringLiteral("-dev"), prodName}) {
        if (codePointCount(accountEmail(ownerEmail, accountName)) > kMaxAccountEmailLength) {
            // Names the prod suffix: the longer of the two, so its address is the one to fit.
            return QStringLiteral("This e-mail is too long for the accounts' addresses (at most ") +
                   QString::number(kMaxAccountEmailLength) + QStringLiteral(" characters with +") +
                   prodName + QStringLiteral(").");
        }
    }
    return std::nullopt;
}

std::optional<QString> validateRegion(const QString& region) {
    if (region.isEmpty()) {
        return QStringLiteral("Choose a region.");
    }
    if (!knownRegions().contains(region)) {
        return QStringLiteral("Unknown AWS region (e.g. us-east-1).");
    }
    return std::nullopt;
}

const QStringList& knownRegionList() {
    static const QStringList list{
        QStringLiteral("us-east-1"),      QStringLiteral("us-east-2"),
        QStringLiteral("us-west-1"),      QStringLiteral("us-west-2"),
        QStringLiteral("ca-central-1"),   QStringLiteral("sa-east-1"),
        QStringLiteral("eu-west-1"),      QStringLiteral("eu-west-2"),
        QStringLiteral("eu-west-3"),      QStringLiteral("eu-central-1"),
        QStringLiteral("eu-central-2"),   QStringLiteral("eu-north-1"),
        QStringLiteral("eu-south-1"),     QStringLiteral("ap-south-1"),
        QStringLiteral("ap-southeast-1"), QStringLiteral("ap-southeast-2"),
        QStringLiteral("ap-southeast-3"), QStringLiteral("ap-northeast-1"),
        QStringLiteral("ap-northeast-2"), QStringLiteral("ap-northeast-3"),
        QStringLiteral("ap-east-1"),      QStringLiteral("me-south-1"),
        QStringLiteral("af-south-1"),
    };
    return list;
}

const QSet<QString>& knownRegions() {
    static const QSet<QString> set(knownRegionList().cbegin(), knownRegionList().cend());
    return set;
}

QString trustPolicy(const QString& accountId, const QString& repo, DeployEnv env) {
    const QString issuer = QString::fromLatin1(config::kGitHubOIDCIssuerHost);
    const QString audience = QString::fromLatin1(config::kSTSAudience);
    const QString subject = QStringLiteral("repo:") + repo +
                            (env == DeployEnv::dev ? QStringLiteral(":ref:refs/heads/main")
                                                   : QStringLiteral(":ref:refs/tags/*"));
    // Built by concatenation so that ids and slugs go in exactly as given.
    return QStringLiteral("{\n"
                          "  \"Version\": \"2012-10-17\",\n"
                          "  \"Statement\": [{\n"
                          "    \"Effect\": \"Allow\",\n"
                          "    \"Principal\": { \"Federated\": \"arn:aws:iam::") +
           accountId + QStringLiteral(":oidc-provider/") + issuer +
           QStringLiteral("\" },\n"
                          "    \"Action\": \"sts:AssumeRoleWithWebIdentity\",\n"
                          "    \"Condition\": {\n"
                          "      \"StringEquals\": { \"") +
           issuer + QStringLiteral(":aud\": \"") + audience +
           QStringLiteral("\" },\n"
                          "      \"StringLike\":  { \"") +
           issuer + QStringLiteral(":sub\": \"") + subject +
           QStringLiteral("\" }\n"
                          "    }\n"
                          "  }]\n"
                          "}");
}

} // namespace qf
