#include "fakes/aws/fake_aws_services.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

namespace qf::fakes::detail {

using wire::XmlNode;

namespace {

const QString kAdministratorAccess = QStringLiteral("arn:aws:iam::aws:policy/AdministratorAccess");
const QStringList kManagedPolicies = {kAdministratorAccess,
                                      QStringLiteral("arn:aws:iam::aws:policy/PowerUserAccess"),
                                      QStringLiteral("arn:aws:iam::aws:policy/ReadOnlyAccess"),
                                      QStringLiteral("arn:aws:iam::aws:policy/IAMFullAccess")};

QString validationMessage(const QString& value, const QString& member, const QString& constraint) {
    return QStringLiteral("1 validation error detected: Value '%1' at '%2' failed to satisfy "
                          "constraint: %3")
        .arg(value, member, constraint);
}

void requirePattern(const QString& value, const QString& member, const QString& pattern,
                    Service service = Service::iam) {
    const QRegularExpression re(QStringLiteral("^(?:") + pattern + QStringLiteral(")$"));
    if (!re.match(value).hasMatch()) {
        throw makeError(service, QStringLiteral("ValidationError"),
                        validationMessage(value, member,
                                          QStringLiteral("Member must satisfy regular expression "
                                                         "pattern: ") +
                                              pattern));
    }
}

QString lowerFirst(QString name) {
    if (!name.isEmpty()) {
        name[0] = name[0].toLower();
    }
    return name;
}

const FakeAccount& callerAccount(const Call& call) {
    const auto* account = call.state.account(call.caller->accountId);
    if (account == nullptr) {
        throw makeError(call.service, QStringLiteral("InvalidClientTokenId"));
    }
    return *account;
}

FakeAccount& callerAccountMutable(Call& call) {
    return const_cast<FakeAccount&>(callerAccount(call));
}

// --- policies

QJsonArray asArray(const QJsonValue& value) {
    if (value.isArray()) {
        return value.toArray();
    }
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    return QJsonArray{value};
}

// Refuses what IAM refuses: text that is not JSON, a policy without statements or with an
// unknown effect, and (for trust policies) an OpenID Connect provider the account lacks.
void checkPolicy(const QString& text, const FakeAccount& account, bool trustPolicy) {
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw makeError(Service::iam, QStringLiteral("MalformedPolicyDocument"),
                        QStringLiteral("This policy contains invalid Json"));
    }
    const auto policy = document.object();
    const auto version = policy.value(QLatin1String("Version"));
    const auto statements = asArray(policy.value(QLatin1String("Statement")));
    bool syntaxOk =
        !statements.isEmpty() && (version.isUndefined() || version == QLatin1String("2012-10-17") ||
                                  version == QLatin1String("2008-10-17"));
    for (const auto& item : statements) {
        const auto statement = item.toObject();
        const auto effect = statement.value(QLatin1String("Effect")).toString();
        syntaxOk = syntaxOk && item.isObject() &&
                   (effect == QLatin1String("Allow") || effect == QLatin1String("Deny")) &&
                   statement.contains(QLatin1String("Action"));
        if (!trustPolicy) {
            continue;
        }
        const auto principal = statement.value(QLatin1String("Principal")).toObject();
        for (const auto& federated : asArray(principal.value(QLatin1String("Federated")))) {
            const auto arn = federated.toString();
            const QString prefix = "arn:aws:iam::" + account.id + ":oidc-provider/";
            if (!arn.startsWith(QLatin1String("arn:aws:iam::"))) {
                continue; // a web identity such as cognito-identity.amazonaws.com
            }
            const bool known =
                arn.startsWith(prefix) &&
                std::any_of(account.oidcProviders.begin(), account.oidcProviders.end(),
                            [&](const FakeOIDCProvider& p) {
                                return p.url.mid(QStringLiteral("https://").size()) ==
                                       arn.mid(prefix.size());
                            });
            if (!known) {
                throw makeError(
                    Service::iam, QStringLiteral("MalformedPolicyDocument"),
                    QStringLiteral("Invalid principal in policy: \"Federated\":\"%1\"").arg(arn));
            }
        }
    }
    if (!syntaxOk) {
        throw makeError(Service::iam, QStringLiteral("MalformedPolicyDocument"),
                        QStringLiteral("Syntax errors in policy."));
    }
}

bool actionAllowsAssumeRole(const QJsonValue& action) {
    for (const auto& item : asArray(action)) {
        const auto text = item.toString();
        if (text == QLatin1String("*") || text == QLatin1String("sts:*") ||
            text.compare(QLatin1String("sts:AssumeRole"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

bool principalMatches(const QJsonValue& principal, const FakeAccessKey& caller) {
    if (principal.toString() == QLatin1String("*")) {
        return true;
    }
    for (const auto& item : asArray(principal.toObject().value(QLatin1String("AWS")))) {
        const auto text = item.toString();
        if (text == QLatin1String("*") || text == caller.accountId ||
            text == "arn:aws:iam::" + caller.accountId + ":root" || text == caller.arn ||
            (caller.roleArn && text == *caller.roleArn)) {
            return true;
        }
    }
    return false;
}

// Only the external-id condition is understood; any other condition does not match.
bool conditionHolds(const QJsonValue& condition, const std::optional<QString>& externalId) {
    if (condition.isUndefined()) {
        return true;
    }
    const auto conditions = condition.toObject();
    if (conditions.size() != 1 || !conditions.contains(QLatin1String("StringEquals"))) {
        return false;
    }
    const auto equals = conditions.value(QLatin1String("StringEquals")).toObject();
    if (equals.size() != 1 || !equals.contains(QLatin1String("sts:ExternalId"))) {
        return false;
    }
    return externalId && equals.value(QLatin1String("sts:ExternalId")).toString() == *externalId;
}

bool trustAllows(const QString& policyText, const FakeAccessKey& caller,
                 const std::optional<QString>& externalId) {
    const auto policy = QJsonDocument::fromJson(policyText.toUtf8()).object();
    bool allowed = false;
    for (const auto& item : asArray(policy.value(QLatin1String("Statement")))) {
        const auto statement = item.toObject();
        if (!actionAllowsAssumeRole(statement.value(QLatin1String("Action"))) ||
            !principalMatches(statement.value(QLatin1String("Principal")), caller) ||
            !conditionHolds(statement.value(QLatin1String("Condition")), externalId)) {
            continue;
        }
        if (statement.value(QLatin1String("Effect")).toString() == QLatin1String("Deny")) {
            return false;
        }
        allowed = true;
    }
    return allowed;
}

QString hexDigest(const QString& text, int length) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(length));
}

// --- STS

XmlNode credentialsNode(const FakeAccessKey& key) {
    return XmlNode(QStringLiteral("Credentials"),
                   {XmlNode(QStringLiteral("AccessKeyId"), key.accessKeyId),
                    XmlNode(QStringLiteral("SecretAccessKey"), key.secretAccessKey),
                    XmlNode(QStringLiteral("SessionToken"), key.sessionToken.value_or(QString())),
                    XmlNode(QStringLiteral("Expiration"), wire::iso8601(*key.expiration))});
}

XmlNode assumeRole(Call& call) {
    const FakeAccessKey& caller = *call.caller;
    const QString roleArn = call.required(QStringLiteral("RoleArn"));
    const QString sessionName = call.required(QStringLiteral("RoleSessionName"));
    if (sessionName.size() < 2 || sessionName.size() > 64) {
        throw makeError(Service::sts, QStringLiteral("ValidationError"),
                        validationMessage(sessionName, QStringLiteral("roleSessionName"),
                                          sessionName.size() < 2
                                              ? QStringLiteral("Member must have length greater "
                                                               "than or equal to 2")
                                              : QStringLiteral("Member must have length less "
                                                               "than or equal to 64")));
    }
    requirePattern(sessionName, QStringLiteral("roleSessionName"), QStringLiteral("[\\w+=,.@-]*"),
                   Service::sts);
    const auto durationText = call.param(QStringLiteral("DurationSeconds"));
    const int duration = durationText ? durationText->toInt() : 3600;
    if (duration < 900) {
        throw makeError(Service::sts, QStringLiteral("ValidationError"),
                        validationMessage(durationText.value_or(QString()),
                                          QStringLiteral("durationSeconds"),
                                          QStringLiteral("Member must have value greater than or "
                                                         "equal to 900")));
    }
    if (caller.isRoot) {
        throw makeError(Service::sts, QStringLiteral("AccessDenied"),
                        QStringLiteral("Roles may not be assumed by root accounts."));
    }
    const QString denied =
        QStringLiteral("User: %1 is not authorized to perform: sts:AssumeRole on resource: %2")
            .arg(caller.arn, roleArn);
    static const QRegularExpression arnPattern(
        QStringLiteral(R"(^arn:aws:iam::(\d{12}):role/(?:[\w+=,.@-]+/)*([\w+=,.@-]+)$)"));
    const auto match = arnPattern.match(roleArn);
    if (!match.hasMatch()) {
        throw makeError(Service::sts, QStringLiteral("ValidationError"),
                        QStringLiteral("%1 is invalid").arg(roleArn));
    }
    const auto* account = call.state.account(match.captured(1));
    const auto* role = account != nullptr ? account->role(match.captured(2)) : nullptr;
    if (role == nullptr || !trustAllows(role->assumeRolePolicyDocument, caller,
                                        call.param(QStringLiteral("ExternalId")))) {
        throw makeError(Service::sts, QStringLiteral("AccessDenied"), denied);
    }
    if (duration > role->maxSessionDuration) {
        throw makeError(Service::sts, QStringLiteral("ValidationError"),
                        QStringLiteral("The requested DurationSeconds exceeds the "
                                       "MaxSessionDuration set for this role."));
    }
    if (caller.roleArn && duration > 3600) {
        throw makeError(Service::sts, QStringLiteral("ValidationError"),
                        QStringLiteral("The requested DurationSeconds exceeds the 1 hour session "
                                       "limit for roles assumed by role chaining."));
    }
    const QString assumedArn =
        "arn:aws:sts::" + account->id + ":assumed-role/" + role->name + "/" + sessionName;
    const QString assumedId = role->roleId + ":" + sessionName;
    const auto key =
        issueSessionKey(call.state, account->id, assumedArn, assumedId, call.now.addSecs(duration),
                        "arn:aws:iam::" + account->id + ":role" + role->path + role->name);
    return XmlNode(QStringLiteral("AssumeRoleResult"),
                   {XmlNode(QStringLiteral("AssumedRoleUser"),
                            {XmlNode(QStringLiteral("AssumedRoleId"), assumedId),
                             XmlNode(QStringLiteral("Arn"), assumedArn)}),
                    credentialsNode(key)});
}

// --- IAM

QString roleArnOf(const FakeAccount& account, const FakeRole& role) {
    return "arn:aws:iam::" + account.id + ":role" + role.path + role.name;
}

XmlNode roleNode(const FakeAccount& account, const FakeRole& role) {
    XmlNode node(
        QStringLiteral("Role"),
        {XmlNode(QStringLiteral("Path"), role.path),
         XmlNode(QStringLiteral("AssumeRolePolicyDocument"),
                 wire::percentEncode(role.assumeRolePolicyDocument)),
         XmlNode(QStringLiteral("MaxSessionDuration"), QString::number(role.maxSessionDuration)),
         XmlNode(QStringLiteral("RoleId"), role.roleId), XmlNode(QStringLiteral("RoleLastUsed")),
         XmlNode(QStringLiteral("RoleName"), role.name),
         XmlNode(QStringLiteral("Arn"), roleArnOf(account, role)),
         XmlNode(QStringLiteral("CreateDate"), wire::iso8601(role.createDate))});
    if (role.description) {
        node.add(XmlNode(QStringLiteral("Description"), *role.description));
    }
    return node;
}

const FakeRole& existingRole(const FakeAccount& account, const QString& name) {
    const auto* role = account.role(name);
    if (role == nullptr) {
        throw makeError(Service::iam, QStringLiteral("NoSuchEntity"),
                        QStringLiteral("The role with name %1 cannot be found.").arg(name));
    }
    return *role;
}

QString requiredRoleName(const Call& call) {
    const QString name = call.required(QStringLiteral("RoleName"));
    requirePattern(name, QStringLiteral("roleName"), QStringLiteral("[\\w+=,.@-]{1,64}"));
    return name;
}

std::optional<XmlNode> createRole(Call& call) {
    auto& account = callerAccountMutable(call);
    const QString name = requiredRoleName(call);
    const QString document = call.required(QStringLiteral("AssumeRolePolicyDocument"));
    if (account.role(name) != nullptr) {
        throw makeError(Service::iam, QStringLiteral("EntityAlreadyExists"),
                        QStringLiteral("Role with name %1 already exists.").arg(name));
    }
    checkPolicy(document, account, true);
    FakeRole role;
    role.name = name;
    role.roleId = QStringLiteral("AROA") + wire::randomUpperAlnum(17);
    role.path = call.param(QStringLiteral("Path")).value_or(QStringLiteral("/"));
    role.assumeRolePolicyDocument = document;
    role.createDate = call.now;
    role.description = call.param(QStringLiteral("Description"));
    if (const auto max = call.param(QStringLiteral("MaxSessionDuration"))) {
        role.maxSessionDuration = max->toInt();
    }
    account.roles.push_back(role);
    return XmlNode(QStringLiteral("CreateRoleResult"), {roleNode(account, account.roles.back())});
}

std::optional<XmlNode> createOpenIDConnectProvider(Call& call) {
    auto& account = callerAccountMutable(call);
    const QString url = call.required(QStringLiteral("Url"));
    if (!url.startsWith(QLatin1String("https://")) || url.size() <= 8 ||
        url.contains(QLatin1Char('?')) || url.size() > 255) {
        throw makeError(Service::iam, QStringLiteral("InvalidInput"),
                        QStringLiteral("Invalid URL"));
    }
    const QStringList thumbprints = wire::formList(call.form, QStringLiteral("ThumbprintList"));
    for (const auto& thumbprint : thumbprints) {
        if (thumbprint.size() != 40) {
            throw makeError(Service::iam, QStringLiteral("ValidationError"),
                            validationMessage(thumbprint, QStringLiteral("thumbprintList"),
                                              QStringLiteral("Member must have length greater "
                                                             "than or equal to 40")));
        }
    }
    if (thumbprints.size() > 5) {
        throw makeError(Service::iam, QStringLiteral("InvalidInput"),
                        QStringLiteral("Thumbprint list must contain fewer than 5 entries."));
    }
    const bool exists = std::any_of(account.oidcProviders.begin(), account.oidcProviders.end(),
                                    [&](const FakeOIDCProvider& p) { return p.url == url; });
    if (exists) {
        throw makeError(Service::iam, QStringLiteral("EntityAlreadyExists"),
                        QStringLiteral("Provider with url %1 already exists.").arg(url));
    }
    account.oidcProviders.push_back(
        {url, wire::formList(call.form, QStringLiteral("ClientIDList")), thumbprints, call.now});
    return XmlNode(QStringLiteral("CreateOpenIDConnectProviderResult"),
                   {XmlNode(QStringLiteral("OpenIDConnectProviderArn"),
                            "arn:aws:iam::" + account.id + ":oidc-provider/" +
                                url.mid(QStringLiteral("https://").size()))});
}

std::optional<XmlNode> createAccountAlias(Call& call) {
    auto& account = callerAccountMutable(call);
    const QString alias = call.required(QStringLiteral("AccountAlias"));
    requirePattern(alias, QStringLiteral("accountAlias"),
                   QStringLiteral("^[a-z0-9]([a-z0-9]|-(?!-)){1,61}[a-z0-9]$").mid(1).chopped(1));
    const bool taken = std::any_of(call.state.accounts.begin(), call.state.accounts.end(),
                                   [&](const FakeAccount& a) { return a.alias == alias; });
    if (taken) {
        throw makeError(Service::iam, QStringLiteral("EntityAlreadyExists"),
                        QStringLiteral("The account alias %1 already exists.").arg(alias));
    }
    account.alias = alias; // an account has one alias: a new one replaces it
    return std::nullopt;
}

// --- Organizations

QJsonObject organizationJson(const FakeAWSState& state, const FakeOrganization& organization) {
    const auto* management = state.account(organization.managementAccountId);
    const QString prefix = "arn:aws:organizations::" + organization.managementAccountId;
    return {{"Id", organization.id},
            {"Arn", prefix + ":organization/" + organization.id},
            {"FeatureSet", organization.featureSet},
            {"MasterAccountArn",
             prefix + ":account/" + organization.id + "/" + organization.managementAccountId},
            {"MasterAccountId", organization.managementAccountId},
            {"MasterAccountEmail", management != nullptr ? management->email : QString()},
            {"AvailablePolicyTypes", QJsonArray()}};
}

// The caller's organization; refused when there is none.
const FakeOrganization& callerOrganization(const Call& call) {
    const auto& account = callerAccount(call);
    const auto* organization =
        account.organizationId ? call.state.organization(*account.organizationId) : nullptr;
    if (organization == nullptr) {
        throw makeError(Service::organizations,
                        QStringLiteral("AWSOrganizationsNotInUseException"));
    }
    return *organization;
}

// Account-level operations are for the management account only.
const FakeOrganization& managedOrganization(const Call& call) {
    const auto& organization = callerOrganization(call);
    if (organization.managementAccountId != call.caller->accountId) {
        throw makeError(Service::organizations, QStringLiteral("AccessDeniedException"));
    }
    return organization;
}

ServiceError invalidInput(const QString& message, const QString& reason) {
    auto error =
        makeError(Service::organizations, QStringLiteral("InvalidInputException"), message);
    error.reason = reason;
    return error;
}

QString requiredMember(const Call& call, const QString& name) {
    const auto value = call.param(name);
    if (!value || value->isEmpty()) {
        throw invalidInput(QStringLiteral("You must specify a value for %1.").arg(name),
                           QStringLiteral("INPUT_REQUIRED"));
    }
    return *value;
}

QJsonObject accountJson(const FakeOrganization& organization, const FakeAccount& account) {
    return {{"Id", account.id},
            {"Arn", "arn:aws:organizations::" + organization.managementAccountId + ":account/" +
                        organization.id + "/" + account.id},
            {"Email", account.email},
            {"Name", account.name},
            {"Status", toString(account.status)},
            {"State", toString(account.status)},
            {"JoinedMethod", account.joinedMethod},
            {"JoinedTimestamp", wire::epochSeconds(account.joinedTimestamp)}};
}

// One page of an organization's listing, as Organizations pages: MaxResults (1 to 20) or the
// fake's page size, and while more follow a NextToken naming the listing and where it goes on.
QJsonObject pageOf(const Call& call, const FakeOrganization& organization, const QJsonArray& items,
                   const QString& key) {
    int pageSize = call.state.listAccountsPageSize;
    if (const auto max = call.json.value(QLatin1String("MaxResults")); !max.isUndefined()) {
        if (!max.isDouble() || max.toInt() < 1 || max.toInt() > 20) {
            throw invalidInput(QStringLiteral("You provided a value that does not match the "
                                              "required pattern."),
                               QStringLiteral("MAX_LIMIT_EXCEEDED_FILTER"));
        }
        pageSize = max.toInt();
    }
    const auto count = static_cast<qsizetype>(items.size());
    qsizetype start = 0;
    if (const auto token = call.param(QStringLiteral("NextToken"))) {
        const auto parts =
            QString::fromUtf8(QByteArray::fromBase64(token->toLatin1())).split(QLatin1Char('|'));
        bool ok = false;
        start = parts.size() == 3 && parts[0] == organization.id && parts[1] == key
                    ? parts[2].toLongLong(&ok)
                    : -1;
        if (!ok || start < 0 || start > count) {
            throw invalidInput(QStringLiteral("The NextToken value is not valid."),
                               QStringLiteral("INVALID_PAGINATION_TOKEN"));
        }
    }
    QJsonArray page;
    const auto end = std::min(start + pageSize, count);
    for (auto i = start; i < end; ++i) {
        page.append(items[i]);
    }
    QJsonObject answer{{key, page}};
    if (end < count) {
        answer.insert(
            "NextToken",
            QString::fromLatin1(
                (organization.id + "|" + key + "|" + QString::number(end)).toUtf8().toBase64()));
    }
    return answer;
}

QJsonObject listAccounts(Call& call) {
    const auto& organization = managedOrganization(call);
    QJsonArray members;
    for (const auto& account : call.state.accounts) {
        if (account.organizationId == organization.id) {
            members.append(accountJson(organization, account));
        }
    }
    return pageOf(call, organization, members, QStringLiteral("Accounts"));
}

QJsonObject statusFields(const FakeCreateAccountRequest& request) {
    QJsonObject status{{"Id", request.id},
                       {"AccountName", request.accountName},
                       {"State", request.state},
                       {"RequestedTimestamp", wire::epochSeconds(request.requestedTimestamp)}};
    if (request.completedTimestamp) {
        status.insert("CompletedTimestamp", wire::epochSeconds(*request.completedTimestamp));
    }
    if (request.accountId) {
        status.insert("AccountId", *request.accountId);
    }
    if (request.failureReason) {
        status.insert("FailureReason", *request.failureReason);
    }
    return status;
}

QJsonObject statusJson(const FakeCreateAccountRequest& request) {
    return {{"CreateAccountStatus", statusFields(request)}};
}

// The organization's create-account requests, oldest first, in one of the States asked for.
QJsonObject listCreateAccountStatus(Call& call) {
    const auto& organization = managedOrganization(call);
    QStringList states;
    if (const auto asked = call.json.value(QLatin1String("States")); !asked.isUndefined()) {
        for (const auto& state : asked.toArray()) {
            states.append(state.toString());
        }
    }
    QJsonArray statuses;
    for (const auto& request : call.state.createAccountRequests) {
        if (request.organizationId == organization.id &&
            (states.isEmpty() || states.contains(request.state))) {
            statuses.append(statusFields(request));
        }
    }
    return pageOf(call, organization, statuses, QStringLiteral("CreateAccountStatuses"));
}

QString newAccountId(const FakeAWSState& state) {
    for (;;) {
        const QString id = wire::randomDigits(12);
        if (id[0] != QLatin1Char('0') && state.account(id) == nullptr) {
            return id;
        }
    }
}

void completeCreateAccount(FakeAWSState& state, FakeCreateAccountRequest& request,
                           const QDateTime& now) {
    request.completedTimestamp = now;
    const bool emailTaken =
        std::any_of(state.accounts.begin(), state.accounts.end(), [&](const FakeAccount& a) {
            return a.email.compare(request.email, Qt::CaseInsensitive) == 0;
        });
    if (request.plan.fail || emailTaken) {
        request.state = QStringLiteral("FAILED");
        request.failureReason =
            request.plan.fail ? request.plan.failureReason : QStringLiteral("EMAIL_ALREADY_EXISTS");
        return;
    }
    const auto* organization = state.organization(request.organizationId);
    FakeAccount account;
    account.id = newAccountId(state);
    account.name = request.accountName;
    account.email = request.email;
    account.joinedTimestamp = now;
    account.organizationId = request.organizationId;
    FakeRole role;
    role.name = request.roleName;
    role.roleId = QStringLiteral("AROA") + wire::randomUpperAlnum(17);
    role.createDate = now;
    role.assumeRolePolicyDocument =
        QStringLiteral(R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
                       R"({"AWS":"arn:aws:iam::%1:root"},"Action":"sts:AssumeRole"}]})")
            .arg(organization != nullptr ? organization->managementAccountId : QString());
    role.attachedPolicyArns = {kAdministratorAccess};
    account.roles.push_back(role);
    request.state = QStringLiteral("SUCCEEDED");
    request.accountId = account.id;
    state.accounts.push_back(account);
}

} // namespace

// ---------------------------------------------------------------------------------------------

const ServiceInfo& info(Service service) {
    static const ServiceInfo infos[] = {
        {Service::sts, "sts", "sts", Protocol::query, "2011-06-15",
         "https://sts.amazonaws.com/doc/2011-06-15/"},
        {Service::iam, "iam", "iam", Protocol::query, "2010-05-08",
         "https://iam.amazonaws.com/doc/2010-05-08/"},
        {Service::organizations, "organizations", "organizations", Protocol::json, "2016-11-28",
         ""},
        {Service::ssoOidc, "sso-oidc", "", Protocol::restJson, "2019-06-10", ""},
        {Service::ssoPortal, "sso", "", Protocol::restJson, "2019-06-10", ""},
    };
    return infos[static_cast<int>(service)];
}

ErrorDefaults errorDefaults(Service service, const QString& code) {
    struct Row {
        const char* code;
        int status;
        const char* message;
        const char* oauth;
    };
    static const Row query[] = {
        {"InvalidClientTokenId", 403, "The security token included in the request is invalid.", ""},
        {"SignatureDoesNotMatch", 403,
         "The request signature we calculated does not match the signature you provided. Check "
         "your AWS Secret Access Key and signing method. Consult the service documentation for "
         "details.",
         ""},
        {"ExpiredToken", 400, "The security token included in the request is expired", ""},
        {"MissingAuthenticationToken", 403, "Request is missing Authentication Token", ""},
        {"IncompleteSignature", 400, "The request signature does not conform to AWS standards.",
         ""},
        {"AccessDenied", 403, "Access denied", ""},
        {"Throttling", 400, "Rate exceeded", ""},
        {"ValidationError", 400, "The input fails to satisfy the constraints.", ""},
        {"InvalidAction", 400, "The action or operation requested is invalid.", ""},
        {"NoSuchEntity", 404,
         "The request was rejected because it referenced a resource entity "
         "that does not exist.",
         ""},
        {"EntityAlreadyExists", 409,
         "The request was rejected because it attempted to create a "
         "resource that already exists.",
         ""},
        {"MalformedPolicyDocument", 400, "Syntax errors in policy.", ""},
        {"LimitExceeded", 409, "Cannot exceed quota.", ""},
        {"InvalidInput", 400, "Invalid input.", ""},
        {"UnmodifiableEntity", 400, "Cannot perform the operation on the protected role.", ""},
        {"ConcurrentModification", 409, "Concurrent modification.", ""},
        {"RegionDisabledException", 403,
         "STS is not activated in this region for account. Your account administrator can "
         "activate STS in this region using the IAM Console.",
         ""},
        {"ServiceFailure", 500,
         "The request processing has failed because of an unknown error, exception or failure.",
         ""},
        {"InternalFailure", 500, "An internal error has occurred.", ""},
        {"ServiceUnavailable", 503, "Service is unable to handle request.", ""},
    };
    static const Row json[] = {
        {"UnrecognizedClientException", 400,
         "The security token included in the request is invalid.", ""},
        {"InvalidSignatureException", 400,
         "The request signature we calculated does not match the signature you provided. Check "
         "your AWS Secret Access Key and signing method. Consult the service documentation for "
         "details.",
         ""},
        {"ExpiredTokenException", 400, "The security token included in the request is expired", ""},
        {"MissingAuthenticationTokenException", 400, "Missing Authentication Token", ""},
        {"IncompleteSignatureException", 400,
         "The request signature does not conform to AWS standards.", ""},
        {"UnknownOperationException", 400, "", ""},
        {"AccessDeniedException", 400, "You don't have permissions to access this resource.", ""},
        {"AWSOrganizationsNotInUseException", 400,
         "Your account is not a member of an organization.", ""},
        {"AlreadyInOrganizationException", 400,
         "The AWS account is already a member of an organization.", ""},
        {"TooManyRequestsException", 400,
         "You have sent too many requests in too short a period of time. The quota helps protect "
         "against denial-of-service attacks. Try again later.",
         ""},
        {"CreateAccountStatusNotFoundException", 400,
         "We can't find an create account request with the CreateAccountRequestId that you "
         "specified.",
         ""},
        {"ConcurrentModificationException", 400,
         "AWS Organizations can't complete your request because it conflicts with another attempt "
         "to modify the same entity. Try again later.",
         ""},
        {"ConstraintViolationException", 400,
         "You have exceeded the allowed number of AWS accounts.", ""},
        {"FinalizingOrganizationException", 400,
         "AWS Organizations could not perform the operation because your organization hasn't "
         "finished initializing. This can take up to an hour. Try again later.",
         ""},
        {"InvalidInputException", 400,
         "You provided a value that does not match the required "
         "pattern.",
         ""},
        {"ServiceException", 500,
         "AWS Organizations can't complete your request because of an internal service error. Try "
         "again later.",
         ""},
        {"ServiceUnavailableException", 503, "Service is unable to handle request.", ""},
    };
    static const Row oidc[] = {
        {"AuthorizationPendingException", 400, "Authorization is still pending",
         "authorization_pending"},
        {"SlowDownException", 400, "Client is polling too quickly", "slow_down"},
        {"ExpiredTokenException", 400, "Device code has expired", "expired_token"},
        {"AccessDeniedException", 400, "Access denied", "access_denied"},
        {"InvalidClientException", 401, "Invalid client credentials", "invalid_client"},
        {"InvalidGrantException", 400, "Invalid grant provided", "invalid_grant"},
        {"InvalidRequestException", 400, "Invalid request", "invalid_request"},
        {"InvalidScopeException", 400, "Invalid scope", "invalid_scope"},
        {"InvalidClientMetadataException", 400, "Invalid client metadata",
         "invalid_client_metadata"},
        {"UnauthorizedClientException", 400, "Unauthorized client", "unauthorized_client"},
        {"UnsupportedGrantTypeException", 400, "Unsupported grant type", "unsupported_grant_type"},
        {"TooManyRequestsException", 429, "Too many requests", "too_many_requests"},
        {"InternalServerException", 500, "Internal server error", "server_error"},
        {"ServiceUnavailableException", 503, "Service unavailable", "temporarily_unavailable"},
    };
    static const Row portal[] = {
        {"UnauthorizedException", 401, "Session token not found or invalid", ""},
        {"ForbiddenException", 403, "No access", ""},
        {"InvalidRequestException", 400, "Invalid request", ""},
        {"ResourceNotFoundException", 404, "The specified resource doesn't exist.", ""},
        {"TooManyRequestsException", 429, "Too many requests", ""},
        {"InternalServerException", 500, "Internal server error", ""},
        {"ServiceUnavailableException", 503, "Service unavailable", ""},
    };
    const auto lookup = [&](const auto& rows) -> ErrorDefaults {
        for (const auto& row : rows) {
            if (code == QLatin1String(row.code)) {
                return {row.status, QString::fromUtf8(row.message), QString::fromUtf8(row.oauth)};
            }
        }
        return {400, code, lowerFirst(code)};
    };
    switch (service) {
    case Service::sts:
    case Service::iam:
        return lookup(query);
    case Service::organizations:
        return lookup(json);
    case Service::ssoOidc:
        return lookup(oidc);
    case Service::ssoPortal:
        return lookup(portal);
    }
    return {};
}

ServiceError makeError(Service service, const QString& code, const QString& message) {
    const auto defaults = errorDefaults(service, code);
    return {code, message.isEmpty() ? defaults.message : message, defaults.status, std::nullopt};
}

std::optional<QString> Call::param(const QString& name) const {
    if (const auto it = form.find(name); it != form.end()) {
        return it->second;
    }
    if (const auto value = json.value(name); !value.isUndefined() && !value.isNull()) {
        return value.isString() ? value.toString() : QString::number(value.toDouble(), 'g', 17);
    }
    for (const auto& [key, value] : query) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

QString Call::required(const QString& name) const {
    const auto value = param(name);
    if (!value) {
        throw makeError(service, QStringLiteral("ValidationError"),
                        validationMessage(QStringLiteral("null"), lowerFirst(name),
                                          QStringLiteral("Member must not be null"))
                            .replace(QStringLiteral("Value 'null'"), QStringLiteral("Value null")));
    }
    return *value;
}

bool knowsOperation(Service service, const QString& operation) {
    static const std::map<Service, QStringList> operations = {
        {Service::sts, {"GetCallerIdentity", "AssumeRole"}},
        {Service::iam,
         {"ListOpenIDConnectProviders", "CreateOpenIDConnectProvider", "GetRole", "CreateRole",
          "UpdateAssumeRolePolicy", "AttachRolePolicy", "ListAccountAliases",
          "CreateAccountAlias"}},
        {Service::organizations,
         {"DescribeOrganization", "CreateOrganization", "ListAccounts", "CreateAccount",
          "DescribeCreateAccountStatus", "ListCreateAccountStatus"}},
        {Service::ssoOidc, {"RegisterClient", "StartDeviceAuthorization", "CreateToken"}},
        {Service::ssoPortal, {"GetRoleCredentials"}},
    };
    return operations.at(service).contains(operation);
}

FakeAccessKey issueSessionKey(FakeAWSState& state, const QString& accountId, const QString& arn,
                              const QString& userId, const QDateTime& expiration,
                              std::optional<QString> roleArn) {
    FakeAccessKey key;
    key.accessKeyId = QStringLiteral("ASIA") + wire::randomUpperAlnum(16);
    key.secretAccessKey = wire::randomBase64(30);
    // Real session tokens are long base64 texts with "+", "/" and "=": callers must carry them
    // intact through headers and form bodies.
    key.sessionToken = QStringLiteral("IQoJb3JpZ2luX2Vj") + wire::randomBase64(250);
    key.expiration = expiration;
    key.accountId = accountId;
    key.arn = arn;
    key.userId = userId;
    key.roleArn = std::move(roleArn);
    state.accessKeys.push_back(key);
    return key;
}

std::optional<XmlNode> handleSTS(Call& call) {
    if (call.operation == QLatin1String("GetCallerIdentity")) {
        return XmlNode(QStringLiteral("GetCallerIdentityResult"),
                       {XmlNode(QStringLiteral("Arn"), call.caller->arn),
                        XmlNode(QStringLiteral("UserId"), call.caller->userId),
                        XmlNode(QStringLiteral("Account"), call.caller->accountId)});
    }
    return assumeRole(call);
}

std::optional<XmlNode> handleIAM(Call& call) {
    const QString& op = call.operation;
    if (op == QLatin1String("ListOpenIDConnectProviders")) {
        const auto& account = callerAccount(call);
        XmlNode list(QStringLiteral("OpenIDConnectProviderList"));
        for (const auto& provider : account.oidcProviders) {
            list.add(XmlNode(QStringLiteral("member"),
                             {XmlNode(QStringLiteral("Arn"),
                                      "arn:aws:iam::" + account.id + ":oidc-provider/" +
                                          provider.url.mid(QStringLiteral("https://").size()))}));
        }
        return XmlNode(QStringLiteral("ListOpenIDConnectProvidersResult"), {list});
    }
    if (op == QLatin1String("CreateOpenIDConnectProvider")) {
        return createOpenIDConnectProvider(call);
    }
    if (op == QLatin1String("GetRole")) {
        const auto& account = callerAccount(call);
        return XmlNode(QStringLiteral("GetRoleResult"),
                       {roleNode(account, existingRole(account, requiredRoleName(call)))});
    }
    if (op == QLatin1String("CreateRole")) {
        return createRole(call);
    }
    if (op == QLatin1String("UpdateAssumeRolePolicy")) {
        auto& account = callerAccountMutable(call);
        const auto& role = existingRole(account, requiredRoleName(call));
        const QString document = call.required(QStringLiteral("PolicyDocument"));
        checkPolicy(document, account, true);
        const_cast<FakeRole&>(role).assumeRolePolicyDocument = document;
        return std::nullopt;
    }
    if (op == QLatin1String("AttachRolePolicy")) {
        auto& account = callerAccountMutable(call);
        auto& role = const_cast<FakeRole&>(existingRole(account, requiredRoleName(call)));
        const QString policyArn = call.required(QStringLiteral("PolicyArn"));
        if (!kManagedPolicies.contains(policyArn)) {
            throw makeError(
                Service::iam, QStringLiteral("NoSuchEntity"),
                QStringLiteral("Policy %1 does not exist or is not attachable.").arg(policyArn));
        }
        if (!role.attachedPolicyArns.contains(policyArn)) {
            role.attachedPolicyArns.append(policyArn);
        }
        return std::nullopt;
    }
    if (op == QLatin1String("ListAccountAliases")) {
        const auto& account = callerAccount(call);
        XmlNode aliases(QStringLiteral("AccountAliases"));
        if (account.alias) {
            aliases.add(XmlNode(QStringLiteral("member"), *account.alias));
        }
        return XmlNode(QStringLiteral("ListAccountAliasesResult"),
                       {XmlNode(QStringLiteral("IsTruncated"), QStringLiteral("false")), aliases});
    }
    return createAccountAlias(call);
}

QJsonObject handleOrganizations(Call& call) {
    const QString& op = call.operation;
    if (op == QLatin1String("DescribeOrganization")) {
        return {{"Organization", organizationJson(call.state, callerOrganization(call))}};
    }
    if (op == QLatin1String("CreateOrganization")) {
        auto& account = callerAccountMutable(call);
        const QString featureSet =
            call.param(QStringLiteral("FeatureSet")).value_or(QStringLiteral("ALL"));
        if (featureSet != QLatin1String("ALL") &&
            featureSet != QLatin1String("CONSOLIDATED_BILLING")) {
            throw invalidInput(QStringLiteral("You provided a value that does not match the "
                                              "required pattern."),
                               QStringLiteral("INVALID_ENUM"));
        }
        if (account.organizationId) {
            throw makeError(Service::organizations,
                            QStringLiteral("AlreadyInOrganizationException"));
        }
        FakeOrganization organization{QStringLiteral("o-") + wire::randomLowerAlnum(10), account.id,
                                      featureSet};
        account.organizationId = organization.id;
        account.joinedTimestamp = call.now;
        call.state.organizations.push_back(organization);
        return {{"Organization", organizationJson(call.state, organization)}};
    }
    if (op == QLatin1String("ListAccounts")) {
        return listAccounts(call);
    }
    if (op == QLatin1String("ListCreateAccountStatus")) {
        return listCreateAccountStatus(call);
    }
    if (op == QLatin1String("CreateAccount")) {
        const auto& organization = managedOrganization(call);
        const QString email = requiredMember(call, QStringLiteral("Email"));
        const QString name = requiredMember(call, QStringLiteral("AccountName"));
        if (email.size() < 6 || email.size() > 64 || !email.contains(QLatin1Char('@'))) {
            throw invalidInput(QStringLiteral("You provided a value that does not match the "
                                              "required pattern."),
                               QStringLiteral("INVALID_PATTERN"));
        }
        if (name.size() > 50) {
            throw invalidInput(QStringLiteral("You provided a value that exceeds the maximum "
                                              "length."),
                               QStringLiteral("MAX_LENGTH_EXCEEDED"));
        }
        FakeCreateAccountRequest request;
        request.id = QStringLiteral("car-") + wire::randomLowerAlnum(32);
        request.organizationId = organization.id;
        request.accountName = name;
        request.email = email;
        request.roleName = call.param(QStringLiteral("RoleName"))
                               .value_or(QStringLiteral("OrganizationAccountAccessRole"));
        request.requestedTimestamp = call.now;
        const auto plan = call.state.createAccountPlans.find(name);
        request.plan = plan != call.state.createAccountPlans.end()
                           ? plan->second
                           : call.state.defaultCreateAccountPlan;
        call.state.createAccountRequests.push_back(request);
        return statusJson(request);
    }
    // DescribeCreateAccountStatus
    const auto& organization = managedOrganization(call);
    const QString id = requiredMember(call, QStringLiteral("CreateAccountRequestId"));
    static const QRegularExpression idPattern(QStringLiteral("^car-[a-z0-9]{8,32}$"));
    if (!idPattern.match(id).hasMatch()) {
        throw invalidInput(QStringLiteral("You provided a value that does not match the required "
                                          "pattern."),
                           QStringLiteral("INVALID_PATTERN"));
    }
    for (auto& request : call.state.createAccountRequests) {
        if (request.id != id || request.organizationId != organization.id) {
            continue;
        }
        if (request.state == QLatin1String("IN_PROGRESS")) {
            if (request.plan.inProgressPolls > 0) {
                --request.plan.inProgressPolls;
            } else {
                completeCreateAccount(call.state, request, call.now);
            }
        }
        return statusJson(request);
    }
    throw makeError(Service::organizations, QStringLiteral("CreateAccountStatusNotFoundException"));
}

QJsonObject handleSSOOIDC(Call& call) {
    const QString& op = call.operation;
    const auto oidcError = [](const QString& code, const QString& message = {}) {
        return makeError(Service::ssoOidc, code, message);
    };
    if (op == QLatin1String("RegisterClient")) {
        const auto name = call.param(QStringLiteral("clientName"));
        const auto type = call.param(QStringLiteral("clientType"));
        if (!name || name->isEmpty() || !type) {
            throw oidcError(QStringLiteral("InvalidRequestException"));
        }
        if (*type != QLatin1String("public")) {
            throw oidcError(QStringLiteral("InvalidClientMetadataException"),
                            QStringLiteral("Invalid client type: %1").arg(*type));
        }
        QStringList scopes;
        for (const auto& scope : call.json.value(QStringLiteral("scopes")).toArray()) {
            scopes.append(scope.toString());
        }
        FakeSSOClient client{call.region,
                             wire::randomBase64Url(16),
                             QStringLiteral("eyJraWQiOiJrZXktMTU2") + wire::randomBase64Url(300),
                             *name,
                             call.now,
                             call.now.addDays(90),
                             scopes};
        call.state.ssoClients.push_back(client);
        return {{"clientId", client.clientId},
                {"clientSecret", client.clientSecret},
                {"clientIdIssuedAt", client.issuedAt.toSecsSinceEpoch()},
                {"clientSecretExpiresAt", client.secretExpiresAt.toSecsSinceEpoch()}};
    }
    const auto clientId = call.param(QStringLiteral("clientId"));
    const auto clientSecret = call.param(QStringLiteral("clientSecret"));
    const bool clientKnown = std::any_of(
        call.state.ssoClients.begin(), call.state.ssoClients.end(), [&](const FakeSSOClient& c) {
            // A registration holds only in its own region.
            return clientId == c.clientId && clientSecret == c.clientSecret &&
                   c.secretExpiresAt > call.now &&
                   (c.region.isEmpty() || call.region.isEmpty() || c.region == call.region);
        });
    if (op == QLatin1String("StartDeviceAuthorization")) {
        const auto startUrl = call.param(QStringLiteral("startUrl"));
        if (!clientId || !clientSecret || !startUrl) {
            throw oidcError(QStringLiteral("InvalidRequestException"));
        }
        if (!clientKnown) {
            throw oidcError(QStringLiteral("InvalidClientException"));
        }
        const auto* instance = call.state.ssoInstance(*startUrl);
        if (instance == nullptr || (!call.region.isEmpty() && instance->region != call.region)) {
            throw oidcError(QStringLiteral("InvalidRequestException"),
                            QStringLiteral("Invalid start URL"));
        }
        FakeDeviceAuthorization device;
        device.deviceCode = wire::randomBase64Url(48);
        device.userCode = wire::randomUpperAlnum(4) + QLatin1Char('-') + wire::randomUpperAlnum(4);
        device.clientId = *clientId;
        device.startUrl = *startUrl;
        device.issuedAt = call.now;
        device.expiresIn = instance->deviceCodeExpiresIn;
        device.interval = instance->pollInterval;
        call.state.deviceAuthorizations.push_back(device);
        const QString verificationUri =
            "https://device.sso." + instance->region + ".amazonaws.com/";
        return {{"deviceCode", device.deviceCode},
                {"userCode", device.userCode},
                {"verificationUri", verificationUri},
                {"verificationUriComplete", verificationUri + "?user_code=" + device.userCode},
                {"expiresIn", device.expiresIn},
                {"interval", device.interval}};
    }
    // CreateToken
    const auto grantType = call.param(QStringLiteral("grantType"));
    if (!clientId || !clientSecret || !grantType) {
        throw oidcError(QStringLiteral("InvalidRequestException"));
    }
    if (!clientKnown) {
        throw oidcError(QStringLiteral("InvalidClientException"));
    }
    // A token answer; a registration made with scopes also gets a refresh token.
    const auto issue = [&call](const QString& startUrl, const QString& userName,
                               const QString& client) {
        const auto registration =
            std::find_if(call.state.ssoClients.begin(), call.state.ssoClients.end(),
                         [&](const FakeSSOClient& c) { return c.clientId == client; });
        FakeSSOToken token{QStringLiteral("aoa") + wire::randomBase64Url(120),
                           startUrl,
                           userName,
                           call.now.addSecs(28800),
                           client,
                           {}};
        QJsonObject answer{
            {"accessToken", token.accessToken}, {"tokenType", "Bearer"}, {"expiresIn", 28800}};
        if (registration != call.state.ssoClients.end() && !registration->scopes.isEmpty()) {
            token.refreshToken = QStringLiteral("aor") + wire::randomBase64Url(200);
            answer.insert(QStringLiteral("refreshToken"), token.refreshToken);
        }
        call.state.ssoTokens.push_back(token);
        return answer;
    };
    if (*grantType == QLatin1String("refresh_token")) {
        // A refresh token gives one new token (with a new refresh token), to its own client.
        const auto refreshToken = call.param(QStringLiteral("refreshToken"));
        const auto spent = std::find_if(
            call.state.ssoTokens.begin(), call.state.ssoTokens.end(), [&](const FakeSSOToken& t) {
                return refreshToken && !t.refreshToken.isEmpty() &&
                       t.refreshToken == *refreshToken && t.clientId == *clientId;
            });
        if (spent == call.state.ssoTokens.end()) {
            throw oidcError(QStringLiteral("InvalidGrantException"));
        }
        spent->refreshToken.clear();
        const FakeSSOToken old = *spent;
        return issue(old.startUrl, old.userName, old.clientId);
    }
    if (*grantType != QLatin1String("urn:ietf:params:oauth:grant-type:device_code")) {
        throw oidcError(QStringLiteral("UnsupportedGrantTypeException"));
    }
    const auto deviceCode = call.param(QStringLiteral("deviceCode"));
    auto* device = deviceCode ? call.state.deviceAuthorization(*deviceCode) : nullptr;
    if (device == nullptr || device->deviceCode != *deviceCode || device->clientId != *clientId ||
        device->state == DeviceAuthorizationState::consumed) {
        throw oidcError(QStringLiteral("InvalidGrantException"));
    }
    ++device->tokenRequests;
    if (device->state == DeviceAuthorizationState::pending &&
        call.now > device->issuedAt.addSecs(device->expiresIn)) {
        device->state = DeviceAuthorizationState::expired;
    }
    switch (device->state) {
    case DeviceAuthorizationState::expired:
        throw oidcError(QStringLiteral("ExpiredTokenException"));
    case DeviceAuthorizationState::denied:
        throw oidcError(QStringLiteral("AccessDeniedException"));
    default:
        break;
    }
    if (device->slowDownsLeft > 0) {
        --device->slowDownsLeft;
        throw oidcError(QStringLiteral("SlowDownException"));
    }
    if (device->state == DeviceAuthorizationState::pending) {
        const auto* instance = call.state.ssoInstance(device->startUrl);
        if (instance != nullptr && instance->autoApproveAfterPolls >= 0 &&
            device->tokenRequests > instance->autoApproveAfterPolls) {
            device->state = DeviceAuthorizationState::approved;
            device->userName = QStringLiteral("fern-user");
        } else {
            throw oidcError(QStringLiteral("AuthorizationPendingException"));
        }
    }
    device->state = DeviceAuthorizationState::consumed;
    return issue(device->startUrl, device->userName, device->clientId);
}

QJsonObject handleSSOPortal(Call& call) {
    const auto tokenText = call.request.header("x-amz-sso_bearer_token");
    const auto roleName = call.param(QStringLiteral("role_name"));
    const auto accountId = call.param(QStringLiteral("account_id"));
    if (!tokenText || !roleName || !accountId) {
        throw makeError(Service::ssoPortal, QStringLiteral("InvalidRequestException"));
    }
    const FakeSSOToken* token = nullptr;
    for (const auto& candidate : call.state.ssoTokens) {
        if (candidate.accessToken == QString::fromUtf8(*tokenText) &&
            candidate.expiresAt > call.now) {
            token = &candidate;
        }
    }
    const auto* instance = token != nullptr ? call.state.ssoInstance(token->startUrl) : nullptr;
    if (instance == nullptr || (!call.region.isEmpty() && instance->region != call.region)) {
        throw makeError(Service::ssoPortal, QStringLiteral("UnauthorizedException"));
    }
    const bool assigned =
        std::any_of(instance->assignments.begin(), instance->assignments.end(),
                    [&](const FakeSSOAssignment& a) {
                        return a.accountId == *accountId && a.roleName == *roleName;
                    });
    if (!assigned || call.state.account(*accountId) == nullptr) {
        throw makeError(Service::ssoPortal, QStringLiteral("ForbiddenException"));
    }
    const QString roleInAccount =
        "AWSReservedSSO_" + *roleName + "_" + hexDigest(*accountId + "/" + *roleName, 16);
    const QString userName = token->userName;
    const auto key = issueSessionKey(
        call.state, *accountId,
        "arn:aws:sts::" + *accountId + ":assumed-role/" + roleInAccount + "/" + userName,
        "AROA" + hexDigest(roleInAccount, 17).toUpper() + ":" + userName, call.now.addSecs(3600),
        "arn:aws:iam::" + *accountId + ":role/aws-reserved/sso.amazonaws.com/" + roleInAccount);
    return {{"roleCredentials", QJsonObject{{"accessKeyId", key.accessKeyId},
                                            {"secretAccessKey", key.secretAccessKey},
                                            {"sessionToken", *key.sessionToken},
                                            {"expiration", wire::epochMillis(*key.expiration)}}}};
}

} // namespace qf::fakes::detail
