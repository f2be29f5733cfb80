#include "fakes/aws/fake_aws_state.h"

#include <QJsonArray>

#include <stdexcept>

namespace qf::fakes {

namespace {

template <typename T, typename Pred>
T* findIn(std::vector<T>& items, Pred pred) {
    for (auto& item : items) {
        if (pred(item)) {
            return &item;
        }
    }
    return nullptr;
}

// --- reading a seed: every member optional unless said otherwise, types checked

[[noreturn]] void malformed(const QString& what) {
    throw std::runtime_error(("malformed fake AWS state: " + what).toStdString());
}

QString requiredString(const QJsonObject& json, const char* key, const QString& where) {
    const auto value = json.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty()) {
        malformed(where + "." + key + " must be a non-empty string");
    }
    return value.toString();
}

QString optionalString(const QJsonObject& json, const char* key, const QString& fallback = {}) {
    const auto value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isString()) {
        malformed(QString::fromLatin1(key) + " must be a string");
    }
    return value.toString();
}

std::optional<QString> maybeString(const QJsonObject& json, const char* key) {
    if (!json.contains(QLatin1String(key)) || json.value(QLatin1String(key)).isNull()) {
        return std::nullopt;
    }
    return optionalString(json, key);
}

int optionalInt(const QJsonObject& json, const char* key, int fallback) {
    const auto value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isDouble()) {
        malformed(QString::fromLatin1(key) + " must be a number");
    }
    return value.toInt();
}

bool optionalBool(const QJsonObject& json, const char* key, bool fallback) {
    const auto value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    if (!value.isBool()) {
        malformed(QString::fromLatin1(key) + " must be true or false");
    }
    return value.toBool();
}

QDateTime optionalTime(const QJsonObject& json, const char* key) {
    const auto text = optionalString(json, key);
    if (text.isEmpty()) {
        return QDateTime::currentDateTimeUtc();
    }
    auto time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        malformed(QString::fromLatin1(key) + " must be an ISO 8601 time");
    }
    return time.toUTC();
}

QStringList stringList(const QJsonObject& json, const char* key) {
    const auto value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isArray()) {
        malformed(QString::fromLatin1(key) + " must be an array of strings");
    }
    QStringList out;
    for (const auto& item : value.toArray()) {
        if (!item.isString()) {
            malformed(QString::fromLatin1(key) + " must be an array of strings");
        }
        out.append(item.toString());
    }
    return out;
}

QJsonArray objects(const QJsonObject& json, const char* key) {
    const auto value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isArray()) {
        malformed(QString::fromLatin1(key) + " must be an array");
    }
    for (const auto& item : value.toArray()) {
        if (!item.isObject()) {
            malformed(QString::fromLatin1(key) + " must be an array of objects");
        }
    }
    return value.toArray();
}

AccountStatus statusFrom(const QString& text) {
    if (text.isEmpty() || text == QLatin1String("ACTIVE")) {
        return AccountStatus::active;
    }
    if (text == QLatin1String("SUSPENDED")) {
        return AccountStatus::suspended;
    }
    if (text == QLatin1String("PENDING_CLOSURE")) {
        return AccountStatus::pendingClosure;
    }
    malformed("unknown account status " + text);
}

DeviceAuthorizationState deviceStateFrom(const QString& text) {
    for (auto state : {DeviceAuthorizationState::pending, DeviceAuthorizationState::approved,
                       DeviceAuthorizationState::denied, DeviceAuthorizationState::expired,
                       DeviceAuthorizationState::consumed}) {
        if (toString(state) == text) {
            return state;
        }
    }
    malformed("unknown device authorization state " + text);
}

QJsonValue orNull(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonObject planToJson(const CreateAccountPlan& plan) {
    return {{"inProgressPolls", plan.inProgressPolls},
            {"fail", plan.fail},
            {"failureReason", orNull(plan.failureReason)}};
}

CreateAccountPlan planFromJson(const QJsonObject& json) {
    return {optionalInt(json, "inProgressPolls", 0), optionalBool(json, "fail", false),
            maybeString(json, "failureReason")};
}

} // namespace

QString toString(AccountStatus status) {
    switch (status) {
    case AccountStatus::active:
        return QStringLiteral("ACTIVE");
    case AccountStatus::suspended:
        return QStringLiteral("SUSPENDED");
    case AccountStatus::pendingClosure:
        return QStringLiteral("PENDING_CLOSURE");
    }
    return {};
}

QString toString(DeviceAuthorizationState state) {
    switch (state) {
    case DeviceAuthorizationState::pending:
        return QStringLiteral("pending");
    case DeviceAuthorizationState::approved:
        return QStringLiteral("approved");
    case DeviceAuthorizationState::denied:
        return QStringLiteral("denied");
    case DeviceAuthorizationState::expired:
        return QStringLiteral("expired");
    case DeviceAuthorizationState::consumed:
        return QStringLiteral("consumed");
    }
    return {};
}

FakeRole* FakeAccount::role(const QString& name) {
    return findIn(
        roles, [&](const FakeRole& r) { return r.name.compare(name, Qt::CaseInsensitive) == 0; });
}

const FakeRole* FakeAccount::role(const QString& name) const {
    return const_cast<FakeAccount*>(this)->role(name);
}

FakeAccount* FakeAWSState::account(const QString& id) {
    return findIn(accounts, [&](const FakeAccount& a) { return a.id == id; });
}

const FakeAccount* FakeAWSState::account(const QString& id) const {
    return const_cast<FakeAWSState*>(this)->account(id);
}

FakeOrganization* FakeAWSState::organization(const QString& id) {
    return findIn(organizations, [&](const FakeOrganization& o) { return o.id == id; });
}

const FakeOrganization* FakeAWSState::organization(const QString& id) const {
    return const_cast<FakeAWSState*>(this)->organization(id);
}

const FakeOrganization* FakeAWSState::organizationManagedBy(const QString& accountId) const {
    return findIn(const_cast<FakeAWSState*>(this)->organizations,
                  [&](const FakeOrganization& o) { return o.managementAccountId == accountId; });
}

const FakeAccessKey* FakeAWSState::accessKey(const QString& accessKeyId) const {
    return findIn(const_cast<FakeAWSState*>(this)->accessKeys,
                  [&](const FakeAccessKey& k) { return k.accessKeyId == accessKeyId; });
}

FakeSSOInstance* FakeAWSState::ssoInstance(const QString& startUrl) {
    return findIn(ssoInstances, [&](const FakeSSOInstance& i) { return i.startUrl == startUrl; });
}

FakeDeviceAuthorization* FakeAWSState::deviceAuthorization(const QString& code) {
    return findIn(deviceAuthorizations, [&](const FakeDeviceAuthorization& d) {
        return d.userCode == code || d.deviceCode == code;
    });
}

QJsonObject FakeAWSState::toJson() const {
    QJsonArray accountsJson;
    for (const auto& account : accounts) {
        QJsonArray rolesJson;
        for (const auto& role : account.roles) {
            rolesJson.append(QJsonObject{
                {"name", role.name},
                {"roleId", role.roleId},
                {"path", role.path},
                {"assumeRolePolicyDocument", role.assumeRolePolicyDocument},
                {"createDate", role.createDate.toString(Qt::ISODateWithMs)},
                {"attachedPolicyArns", QJsonArray::fromStringList(role.attachedPolicyArns)},
                {"description", orNull(role.description)},
                {"maxSessionDuration", role.maxSessionDuration}});
        }
        QJsonArray providersJson;
        for (const auto& provider : account.oidcProviders) {
            providersJson.append(
                QJsonObject{{"url", provider.url},
                            {"clientIds", QJsonArray::fromStringList(provider.clientIds)},
                            {"thumbprints", QJsonArray::fromStringList(provider.thumbprints)},
                            {"createDate", provider.createDate.toString(Qt::ISODateWithMs)}});
        }
        accountsJson.append(
            QJsonObject{{"id", account.id},
                        {"name", account.name},
                        {"email", account.email},
                        {"status", toString(account.status)},
                        {"joinedMethod", account.joinedMethod},
                        {"joinedTimestamp", account.joinedTimestamp.toString(Qt::ISODateWithMs)},
                        {"organizationId", orNull(account.organizationId)},
                        {"roles", rolesJson},
                        {"oidcProviders", providersJson},
                        {"alias", orNull(account.alias)}});
    }
    QJsonArray organizationsJson;
    for (const auto& organization : organizations) {
        organizationsJson.append(
            QJsonObject{{"id", organization.id},
                        {"managementAccountId", organization.managementAccountId},
                        {"featureSet", organization.featureSet}});
    }
    QJsonArray keysJson;
    for (const auto& key : accessKeys) {
        keysJson.append(QJsonObject{
            {"accessKeyId", key.accessKeyId},
            {"secretAccessKey", key.secretAccessKey},
            {"sessionToken", orNull(key.sessionToken)},
            {"expiration", key.expiration ? QJsonValue(key.expiration->toString(Qt::ISODateWithMs))
                                          : QJsonValue()},
            {"accountId", key.accountId},
            {"arn", key.arn},
            {"userId", key.userId},
            {"isRoot", key.isRoot},
            {"roleArn", orNull(key.roleArn)}});
    }
    QJsonArray requestsJson;
    for (const auto& request : createAccountRequests) {
        requestsJson.append(QJsonObject{
            {"id", request.id},
            {"organizationId", request.organizationId},
            {"accountName", request.accountName},
            {"email", request.email},
            {"roleName", request.roleName},
            {"state", request.state},
            {"requestedTimestamp", request.requestedTimestamp.toString(Qt::ISODateWithMs)},
            {"completedTimestamp",
             request.completedTimestamp
                 ? QJsonValue(request.completedTimestamp->toString(Qt::ISODateWithMs))
                 : QJsonValue()},
            {"accountId", orNull(request.accountId)},
            {"failureReason", orNull(request.failureReason)},
            {"plan", planToJson(request.plan)}});
    }
    QJsonObject plansJson;
    for (const auto& [name, plan] : createAccountPlans) {
        plansJson.insert(name, planToJson(plan));
    }
    QJsonArray instancesJson;
    for (const auto& instance : ssoInstances) {
        QJsonArray assignmentsJson;
        for (const auto& assignment : instance.assignments) {
            assignmentsJson.append(QJsonObject{{"accountId", assignment.accountId},
                                               {"roleName", assignment.roleName}});
        }
        instancesJson.append(
            QJsonObject{{"startUrl", instance.startUrl},
                        {"region", instance.region},
                        {"assignments", assignmentsJson},
                        {"deviceCodeExpiresIn", instance.deviceCodeExpiresIn},
                        {"pollInterval", instance.pollInterval},
                        {"autoApproveAfterPolls", instance.autoApproveAfterPolls}});
    }
    QJsonArray devicesJson;
    for (const auto& device : deviceAuthorizations) {
        devicesJson.append(QJsonObject{{"userCode", device.userCode},
                                       {"deviceCode", device.deviceCode},
                                       {"clientId", device.clientId},
                                       {"startUrl", device.startUrl},
                                       {"state", toString(device.state)},
                                       {"tokenRequests", device.tokenRequests}});
    }
    return {{"accounts", accountsJson},
            {"organizations", organizationsJson},
            {"accessKeys", keysJson},
            {"createAccountRequests", requestsJson},
            {"defaultCreateAccountPlan", planToJson(defaultCreateAccountPlan)},
            {"createAccountPlans", plansJson},
            {"listAccountsPageSize", listAccountsPageSize},
            {"ssoInstances", instancesJson},
            {"deviceAuthorizations", devicesJson}};
}

FakeAWSState FakeAWSState::fromJson(const QJsonObject& json) {
    FakeAWSState state;
    for (const auto& item : objects(json, "accounts")) {
        const auto a = item.toObject();
        FakeAccount account;
        account.id = requiredString(a, "id", QStringLiteral("accounts[]"));
        account.name = optionalString(a, "name");
        account.email = optionalString(a, "email");
        account.status = statusFrom(optionalString(a, "status"));
        account.joinedMethod = optionalString(a, "joinedMethod", QStringLiteral("CREATED"));
        account.joinedTimestamp = optionalTime(a, "joinedTimestamp");
        account.organizationId = maybeString(a, "organizationId");
        account.alias = maybeString(a, "alias");
        for (const auto& r : objects(a, "roles")) {
            const auto o = r.toObject();
            FakeRole role;
            role.name = requiredString(o, "name", QStringLiteral("roles[]"));
            role.roleId = optionalString(o, "roleId", QStringLiteral("AROA") + role.name.toUpper());
            role.path = optionalString(o, "path", QStringLiteral("/"));
            role.assumeRolePolicyDocument = optionalString(o, "assumeRolePolicyDocument");
            role.createDate = optionalTime(o, "createDate");
            role.attachedPolicyArns = stringList(o, "attachedPolicyArns");
            role.description = maybeString(o, "description");
            role.maxSessionDuration = optionalInt(o, "maxSessionDuration", 3600);
            account.roles.push_back(role);
        }
        for (const auto& p : objects(a, "oidcProviders")) {
            const auto o = p.toObject();
            account.oidcProviders.push_back(
                {requiredString(o, "url", QStringLiteral("oidcProviders[]")),
                 stringList(o, "clientIds"), stringList(o, "thumbprints"),
                 optionalTime(o, "createDate")});
        }
        state.accounts.push_back(account);
    }
    for (const auto& item : objects(json, "organizations")) {
        const auto o = item.toObject();
        state.organizations.push_back(
            {requiredString(o, "id", QStringLiteral("organizations[]")),
             requiredString(o, "managementAccountId", QStringLiteral("organizations[]")),
             optionalString(o, "featureSet", QStringLiteral("ALL"))});
    }
    for (const auto& item : objects(json, "accessKeys")) {
        const auto k = item.toObject();
        FakeAccessKey key;
        key.accessKeyId = requiredString(k, "accessKeyId", QStringLiteral("accessKeys[]"));
        key.secretAccessKey = requiredString(k, "secretAccessKey", QStringLiteral("accessKeys[]"));
        key.sessionToken = maybeString(k, "sessionToken");
        if (const auto expiration = maybeString(k, "expiration")) {
            key.expiration = optionalTime(k, "expiration");
        }
        key.accountId = requiredString(k, "accountId", QStringLiteral("accessKeys[]"));
        key.isRoot = optionalBool(k, "isRoot", false);
        key.arn = optionalString(
            k, "arn", key.isRoot ? "arn:aws:iam::" + key.accountId + ":root" : QString());
        if (key.arn.isEmpty()) {
            malformed("accessKeys[].arn is required for keys that are not a root user's");
        }
        key.userId = optionalString(k, "userId", key.isRoot ? key.accountId : key.accessKeyId);
        key.roleArn = maybeString(k, "roleArn");
        state.accessKeys.push_back(key);
    }
    for (const auto& item : objects(json, "createAccountRequests")) {
        const auto r = item.toObject();
        FakeCreateAccountRequest request;
        request.id = requiredString(r, "id", QStringLiteral("createAccountRequests[]"));
        request.organizationId = optionalString(r, "organizationId");
        request.accountName = optionalString(r, "accountName");
        request.email = optionalString(r, "email");
        request.roleName =
            optionalString(r, "roleName", QStringLiteral("OrganizationAccountAccessRole"));
        request.state = optionalString(r, "state", QStringLiteral("IN_PROGRESS"));
        request.requestedTimestamp = optionalTime(r, "requestedTimestamp");
        if (maybeString(r, "completedTimestamp")) {
            request.completedTimestamp = optionalTime(r, "completedTimestamp");
        }
        request.accountId = maybeString(r, "accountId");
        request.failureReason = maybeString(r, "failureReason");
        request.plan = planFromJson(r.value(QLatin1String("plan")).toObject());
        state.createAccountRequests.push_back(request);
    }
    state.defaultCreateAccountPlan =
        planFromJson(json.value(QLatin1String("defaultCreateAccountPlan")).toObject());
    const auto plans = json.value(QLatin1String("createAccountPlans")).toObject();
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        state.createAccountPlans[it.key()] = planFromJson(it.value().toObject());
    }
    state.listAccountsPageSize = optionalInt(json, "listAccountsPageSize", 20);
    if (state.listAccountsPageSize < 1) {
        malformed(QStringLiteral("listAccountsPageSize must be at least 1"));
    }
    for (const auto& item : objects(json, "ssoInstances")) {
        const auto i = item.toObject();
        FakeSSOInstance instance;
        instance.startUrl = requiredString(i, "startUrl", QStringLiteral("ssoInstances[]"));
        instance.region = optionalString(i, "region", QStringLiteral("us-east-1"));
        for (const auto& s : objects(i, "assignments")) {
            const auto o = s.toObject();
            instance.assignments.push_back(
                {requiredString(o, "accountId", QStringLiteral("assignments[]")),
                 requiredString(o, "roleName", QStringLiteral("assignments[]"))});
        }
        instance.deviceCodeExpiresIn = optionalInt(i, "deviceCodeExpiresIn", 600);
        instance.pollInterval = optionalInt(i, "pollInterval", 1);
        instance.autoApproveAfterPolls = optionalInt(i, "autoApproveAfterPolls", -1);
        state.ssoInstances.push_back(instance);
    }
    for (const auto& item : objects(json, "deviceAuthorizations")) {
        const auto d = item.toObject();
        FakeDeviceAuthorization device;
        device.userCode = requiredString(d, "userCode", QStringLiteral("deviceAuthorizations[]"));
        device.deviceCode =
            requiredString(d, "deviceCode", QStringLiteral("deviceAuthorizations[]"));
        device.clientId = optionalString(d, "clientId");
        device.startUrl = optionalString(d, "startUrl");
        device.state = deviceStateFrom(optionalString(d, "state", QStringLiteral("pending")));
        device.tokenRequests = optionalInt(d, "tokenRequests", 0);
        device.issuedAt = QDateTime::currentDateTimeUtc();
        state.deviceAuthorizations.push_back(device);
    }
    return state;
}

} // namespace qf::fakes
